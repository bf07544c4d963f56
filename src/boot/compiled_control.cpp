// Compiled bodies of the boot library's small control helpers: `quote` and
// `also`, whose Kez bodies give an argument as it is (`get/any 'value`), and
// `attempt`, whose Kez body tries its block and gives none for an error.
//
// `attempt` calls the try native as its Kez body calls it: in a frame named
// `try`, the Kez body as the block being evaluated, with /all for /safer.
// An exit that try lets through (a break, a throw) goes on as it would from
// the Kez body.
#include "boot/compiled_bodies.h"
#include "evaluator/natives.h"
#include "evaluator/stack.h"
#include "values/symbol.h"
#include "values/word.h"

namespace kez::boot {

namespace {

// The global words each Kez body calls: a body declines when any holds
// another value, and the Kez body calls that value.
compiled::stock_words get_stock{"get"};
compiled::stock_words attempt_stock{"either unless error? set try get"};

// quote: func [:value [any-type!]] [get/any 'value]
// also: func [value1 [any-type!] value2 [any-type!]] [get/any 'value1]
// The value is the first cell already.
bool first_argument_body(const Cell*, Cell*) { return get_stock.intact(); }

// try/all's refinements: /all used, /keep not.
constexpr int32_t TRY_ALL[8] = {1, -1, -1, -1, -1, -1, -1, -1};

// attempt: func [code [block!] /safer] [
//     either safer [unless error? set/any 'code try/all code [get/any 'code]]
//         [unless error? set/any 'code try code [get/any 'code]]]
bool attempt_body(const Cell* fn, Cell* frame) {
  if (TYPE_OF(frame) != TYPE_BLOCK || !attempt_stock.intact()) return false;
  static const Cell try_word = word::make_global(symbol::make("try"));
  bool safer = TYPE_OF(frame + 1) == TYPE_LOGIC && frame[1].w1;
  Cell* base = stack::top;
  Cell* args = stack::push(*frame);
  bool done = safer ? call_as_body(fn, 0, try_word, args,
                                   [] { natives::try_star(false, TRY_ALL); })
                    : call_as_body(fn, 0, try_word, args,
                                   [] { natives::try_star(false, NO_REFINEMENTS); });
  if (!done) return true;
  *frame = TYPE_OF(args) == TYPE_ERROR ? none_value : *args;
  stack::top = base;
  return true;
}

constexpr compiled::entry BODIES[] = {
    {"quote", "value", first_argument_body},
    {"also", "value1 value2", first_argument_body},
    {"attempt", "code safer", attempt_body},
};

}  // namespace

std::span<const compiled::entry> control_bodies() { return BODIES; }

}  // namespace kez::boot
