// Compiled bodies of the JSON functions: `load-json` and `to-json` (and so
// the json codec, which calls them), through the one-pass decoder and
// encoder of json.h, which decline whatever they leave to the Kez bodies.
#include "boot/compiled_bodies.h"
#include "boot/json.h"

namespace kez::boot {

namespace {

// load-json: func [input [string!]]
bool load_json_body(const Cell*, Cell* frame) {
  return TYPE_OF(frame) == TYPE_STRING && json::decode(frame, frame);
}

// to-json: func [data /pretty indent /ascii /local result]
// `indent` is none! without /pretty, as the Kez body reads it.
bool to_json_body(const Cell*, Cell* frame) {
  const Cell* indent = frame + 2;
  if (TYPE_OF(indent) != TYPE_NONE && TYPE_OF(indent) != TYPE_STRING) return false;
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
