// Compiled bodies of the boot library's conversion shortcuts (`to-integer`,
// `to-string`, ...): each body is `to <type>! :value`, which the compiled
// body runs as the Kez body does, through the `to` action's entry in a
// frame named `to` with the Kez body as the block being evaluated; its
// errors then name what the Kez body's name. It saves the evaluation of the
// body, not the conversion.
//
// And `load` of a string! or binary! with no refinement: its Kez body's
// path there is `transcode source`, and the value alone when it gives one.
#include "boot/compiled_bodies.h"
#include "evaluator/actions.h"
#include "evaluator/natives.h"
#include "evaluator/stack.h"
#include "values/block.h"
#include "values/context.h"
#include "values/function.h"
#include "values/series.h"
#include "values/symbol.h"
#include "values/word.h"

namespace kez::boot {

namespace {

// The global words to-<type>'s Kez body reads: `to` and the datatype's word.
constexpr const char* to_words(uint32_t type) {
  switch (type) {
    case TYPE_BINARY: return "to binary!";
    case TYPE_BLOCK: return "to block!";
    case TYPE_CHAR: return "to char!";
    case TYPE_DATE: return "to date!";
    case TYPE_EMAIL: return "to email!";
    case TYPE_FILE: return "to file!";
    case TYPE_FLOAT: return "to float!";
    case TYPE_GET_WORD: return "to get-word!";
    case TYPE_INTEGER: return "to integer!";
    case TYPE_ISSUE: return "to issue!";
    case TYPE_LIT_WORD: return "to lit-word!";
    case TYPE_LOGIC: return "to logic!";
    case TYPE_MONEY: return "to money!";
    case TYPE_PAIR: return "to pair!";
    case TYPE_PAREN: return "to paren!";
    case TYPE_PATH: return "to path!";
    case TYPE_PERCENT: return "to percent!";
    case TYPE_REFINEMENT: return "to refinement!";
    case TYPE_SET_WORD: return "to set-word!";
    case TYPE_STRING: return "to string!";
    case TYPE_TAG: return "to tag!";
    case TYPE_TIME: return "to time!";
    case TYPE_TUPLE: return "to tuple!";
    case TYPE_URL: return "to url!";
    case TYPE_WORD: return "to word!";
    default: return "to";
  }
}

// Each body declines when `to` or its datatype's word holds another value,
// and the Kez body calls or reads that value.
template <uint32_t TYPE>
compiled::stock_words to_stock{to_words(TYPE)};

// to-<type>: func [value] [to <type>! :value]
template <uint32_t TYPE>
bool to_body(const Cell* fn, Cell* frame) {
  if (!to_stock<TYPE>.intact()) return false;
  static const Cell to_word = word::make_global(symbol::make("to"));
  Cell value = *frame;
  Cell* args = stack::push(make_datatype(TYPE));
  stack::push(value);
  if (call_as_body(fn, 0, to_word, args, [] { actions::entries[ACT_to - 1](NO_REFINEMENTS); }))
    *frame = *args;
  return true;
}

// The global words load's Kez body reads on its way to `transcode source`
// for a string! or binary! with no refinement (`system/words/all` is the
// global `all` while system/words is the global context).
compiled::stock_words load_stock{
    "if system all unless make block! switch type? case true transcode = length? first"};

// The cells of a block from its head, and their count.
inline const Cell* cells_of(const Cell* b, uint32_t& n) {
  series_buffer* buf = GET_BUFFER(b);
  n = buf->used() / sizeof(Cell);
  return cell_head(buf);
}

// The block [transcode source] of load's Kez body (the one after `true` in
// the block after its `case`), looked up at each call: where it lay in the
// last body it was found in is tried first. Unset when the body is not
// laid out so.
Cell transcode_branch(const Cell* fn) {
  static const uint32_t case_sym = symbol::make("case");
  static const uint32_t true_sym = symbol::make("true");
  static const uint32_t transcode_sym = symbol::make("transcode");
  static uint32_t case_at = 0, true_at = 0;
  const Cell none{TYPE_UNSET, 0, 0, 0};
  uint32_t n, k;
  const Cell* body = cells_of(function::more(fn) + function::MORE_BODY, n);
  if (case_at + 1 >= n || TYPE_OF(body + case_at) != TYPE_WORD || body[case_at].w2 != case_sym) {
    case_at = position_in_body(fn, case_sym);
    if (case_at == 0 || case_at + 1 >= n) return none;
  }
  if (TYPE_OF(body + case_at + 1) != TYPE_BLOCK) return none;
  const Cell* cases = cells_of(body + case_at + 1, k);
  if (true_at + 1 >= k || TYPE_OF(cases + true_at) != TYPE_WORD ||
      cases[true_at].w2 != true_sym) {
    true_at = 0;
    while (true_at + 1 < k &&
           (TYPE_OF(cases + true_at) != TYPE_WORD || cases[true_at].w2 != true_sym))
      true_at++;
    if (true_at + 1 >= k) return none;
  }
  const Cell* branch = cases + true_at + 1;
  if (TYPE_OF(branch) != TYPE_BLOCK || branch->w1 != 0) return none;
  const Cell* call = cells_of(branch, k);
  if (k != 2 || TYPE_OF(call) != TYPE_WORD || call->w2 != transcode_sym) return none;
  return *branch;
}

inline bool unused(const Cell* flag) { return TYPE_OF(flag) == TYPE_LOGIC && !flag->w1; }

// system/words is the global context and system/lexer/pre-load none: the
// Kez body's paths through them lead where the compiled body goes.
bool system_as_started() {
  static const uint32_t system_sym = symbol::make("system");
  static const uint32_t words_sym = symbol::make("words");
  static const uint32_t lexer_sym = symbol::make("lexer");
  static const uint32_t pre_load_sym = symbol::make("pre-load");
  const Cell* system = context::get_global_value(system_sym);
  if (!system || TYPE_OF(system) != TYPE_OBJECT) return false;
  const Cell* words = context::symbol_value(words_sym, system->w1);
  if (!words || TYPE_OF(words) != TYPE_OBJECT || words->w1 != context::global_node) return false;
  const Cell* lexer = context::symbol_value(lexer_sym, system->w1);
  if (!lexer || TYPE_OF(lexer) != TYPE_OBJECT) return false;
  const Cell* pre_load = context::symbol_value(pre_load_sym, lexer->w1);
  return pre_load && TYPE_OF(pre_load) == TYPE_NONE;
}

// load: func [source /header /all /trap /next position /part length /into
// out /as type /local codec suffix name mime pre-load err]
// A string! or binary! source with no refinement: transcode is called as
// the Kez body calls it (its frame, its `near`, so its syntax errors are
// the Kez body's), and one value comes out of its block. Anything else
// (another source, a refinement, a pre-load hook, a word redefined) is the
// Kez body's.
bool load_body(const Cell* fn, Cell* frame) {
  uint32_t t = TYPE_OF(frame);
  if (t != TYPE_STRING && t != TYPE_BINARY) return false;
  constexpr uint32_t FLAGS[] = {1, 2, 3, 4, 6, 8, 10};  // header all trap next part into as
  for (uint32_t f : FLAGS)
    if (!unused(frame + f)) return false;
  if (!load_stock.intact() || !system_as_started()) return false;
  Cell branch = transcode_branch(fn);
  if (TYPE_OF(&branch) != TYPE_BLOCK) return false;
  static const Cell transcode_word = word::make_global(symbol::make("transcode"));
  Cell* base = stack::top;
  Cell* args = stack::push(*frame);
  if (!call_in_block(branch, transcode_word, args,
                     [] { natives::transcode_star(false, NO_REFINEMENTS); }))
    return true;
  Cell out = *args;
  stack::top = base;
  // unless all [if 1 = length? out [out: first out]]
  if (TYPE_OF(&out) == TYPE_BLOCK && block::rs_length(&out) == 1)
    out = cell_head(GET_BUFFER(&out))[out.w1];
  *frame = out;
  return true;
}

constexpr compiled::entry BODIES[] = {
    {"load", "source header all trap next position part length into out as type", load_body},
    {"to-binary", "value", to_body<TYPE_BINARY>},
    {"to-block", "value", to_body<TYPE_BLOCK>},
    {"to-char", "value", to_body<TYPE_CHAR>},
    {"to-date", "value", to_body<TYPE_DATE>},
    {"to-email", "value", to_body<TYPE_EMAIL>},
    {"to-file", "value", to_body<TYPE_FILE>},
    {"to-float", "value", to_body<TYPE_FLOAT>},
    {"to-get-word", "value", to_body<TYPE_GET_WORD>},
    {"to-integer", "value", to_body<TYPE_INTEGER>},
    {"to-issue", "value", to_body<TYPE_ISSUE>},
    {"to-lit-word", "value", to_body<TYPE_LIT_WORD>},
    {"to-logic", "value", to_body<TYPE_LOGIC>},
    {"to-money", "value", to_body<TYPE_MONEY>},
    {"to-pair", "value", to_body<TYPE_PAIR>},
    {"to-paren", "value", to_body<TYPE_PAREN>},
    {"to-path", "value", to_body<TYPE_PATH>},
    {"to-percent", "value", to_body<TYPE_PERCENT>},
    {"to-refinement", "value", to_body<TYPE_REFINEMENT>},
    {"to-set-word", "value", to_body<TYPE_SET_WORD>},
    {"to-string", "value", to_body<TYPE_STRING>},
    {"to-tag", "value", to_body<TYPE_TAG>},
    {"to-time", "value", to_body<TYPE_TIME>},
    {"to-tuple", "value", to_body<TYPE_TUPLE>},
    {"to-url", "value", to_body<TYPE_URL>},
    {"to-word", "value", to_body<TYPE_WORD>},
};

}  // namespace

std::span<const compiled::entry> convert_bodies() { return BODIES; }

}  // namespace kez::boot
