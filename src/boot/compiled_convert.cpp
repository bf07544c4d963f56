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

// to-<type>: func [value] [to <type>! :value]
template <uint32_t TYPE>
bool to_body(const Cell* fn, Cell* frame) {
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
