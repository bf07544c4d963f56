// Compiled bodies of the boot library's conversion shortcuts (`to-integer`,
// `to-string`, ...): each body is `to <type>! :value`, which the compiled
// body runs as the Kez body does, through the `to` action's entry in a
// frame named `to` with the Kez body as the block being evaluated; its
// errors then name what the Kez body's name. It saves the evaluation of the
// body, not the conversion.
#include "boot/compiled_bodies.h"
#include "evaluator/actions.h"
#include "evaluator/stack.h"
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

constexpr compiled::entry BODIES[] = {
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
