// Compiled bodies of the JSON functions: `load-json` and `to-json` (and so
// the json codec, which calls them), through the one-pass decoder and
// encoder of json.h, which decline whatever they leave to the Kez bodies.
#include "boot/compiled_bodies.h"
#include "boot/json.h"

namespace kez::boot {

namespace {

// The global words the Kez bodies call, and read, where the compiled
// halves give a value (not where they decline), with those of the boot
// functions they call in turn and of the helpers of their objects: a body
// declines when any holds another value, and the Kez body calls that
// value. Each half in two sets (a set holds at most 32).
compiled::stock_words load_json_stock{
    "clear make map! copy parse pick either insert append take change back first block! "
    "select put"};
compiled::stock_words load_json_rule_stock{
    "all not error? try to word! form == logic? same? string! transcode + true false none"};
compiled::stock_words to_json_stock{
    "make string! either charset bitset! complement clear append + select case string? "
    "any-word? form mold switch type? pick to float! find block! any-block? any-string?"};
compiled::stock_words to_json_item_stock{
    "words-of if empty? zero? length? foreach unless not newline true false none take parse "
    "integer! <= to-hex - shift-right and"};

// load-json: func [input [string!]]
bool load_json_body(const Cell*, Cell* frame) {
  return TYPE_OF(frame) == TYPE_STRING && load_json_stock.intact() &&
         load_json_rule_stock.intact() && json::decode(frame, frame);
}

// to-json: func [data /pretty indent /ascii /local result]
// `indent` is none! without /pretty, as the Kez body reads it.
bool to_json_body(const Cell*, Cell* frame) {
  const Cell* indent = frame + 2;
  if ((TYPE_OF(indent) != TYPE_NONE && TYPE_OF(indent) != TYPE_STRING) ||
      !to_json_stock.intact() || !to_json_item_stock.intact())
    return false;
  bool ascii = TYPE_OF(frame + 3) == TYPE_LOGIC && frame[3].w1;
  return json::encode(frame, indent, ascii, frame);
}

constexpr compiled::entry BODIES[] = {
    {"load-json", "input", load_json_body},
    {"to-json", "data pretty indent ascii", to_json_body},
};

}  // namespace

std::span<const compiled::entry> json_bodies() { return BODIES; }

}  // namespace kez::boot
