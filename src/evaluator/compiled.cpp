// Compiled bodies: the table the interpreter runs them from, and the start-up
// step that gives them to the boot functions (see compiled.h).
//
// What must stay true: a function's MORE_CODE holds a body's position only
// while that function's Kez body is the one the body was written from (the
// boot function itself, its op!, its aliases: they share the more series); a
// new function (a redefinition, a copy in an object) starts without one, and
// `forget` takes it away once the Kez body is handed out. A body reads only
// the frame cells its entry names, which attach checks against the spec.
#include "evaluator/compiled.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/output.h"
#include "foundation/print.h"
#include "foundation/runtime.h"
#include "values/context.h"
#include "values/symbol.h"
#include "values/word.h"

namespace kez::compiled {

// Position 0 is unused: MORE_CODE counts from 1, as routines do.
constexpr uint32_t MAX_BODIES = 256;
slot table[MAX_BODIES + 1];

namespace {

std::vector<entry> registered;

[[noreturn]] void mismatch(const entry& e, const char* what) {
  output::to_error_stream to_errors;
  print_line("*** Boot Error: compiled body of ", e.name);
  print_line("*** ", what);
  runtime::exit_process(1);
}

// The count of words `e` names, when `fn`'s spec has them in that order; else
// stops start-up.
uint32_t check_words(const entry& e, const Cell* fn) {
  node_t ctx = fn->w1;
  uint32_t size = context::size(ctx);
  uint32_t n = 0;
  std::string_view words = e.words;
  while (!words.empty()) {
    size_t cut = words.find(' ');
    std::string_view w = words.substr(0, cut);
    words = cut == std::string_view::npos ? std::string_view() : words.substr(cut + 1);
    if (w.empty()) continue;
    if (n >= size || w != symbol::to_cstr(context::word_at(ctx, n)->w2))
      mismatch(e, "its spec's words differ from those the body reads");
    n++;
  }
  return n;
}

}  // namespace

void add(std::span<const entry> entries) {
  for (const entry& e : entries) registered.push_back(e);
  if (registered.size() > MAX_BODIES) runtime::runtime_error(101, KEZ_ERROR_LOCATION());
}

void attach() {
  uint32_t position = 0;
  for (const entry& e : registered) {
    Cell w = word::make_global(symbol::make(e.name));
    const Cell* value = word::get_value_or_null(&w);
    if (!value || TYPE_OF(value) != TYPE_FUNCTION) mismatch(e, "no boot function has its name");
    Cell fn = *value;
    position++;
    table[position] = slot{e.fn, check_words(e, &fn), e.integers};
    Cell* more = function::more(&fn);
    more[function::MORE_CODE] = make_integer(int32_t(position));
    // Calls read their hints from the spec cache, which a call during the
    // boot may have built before the function had its body: built again
    // at its next call, they take the body into account.
    more[function::MORE_SPEC_CACHE] = make_unset();
  }
}

void forget(const Cell* fn) {
  uint32_t t = TYPE_OF(fn);
  if (t == TYPE_OP) t = (fn->header >> OP_TYPE_SHIFT) & 0xFF;
  if (t != TYPE_FUNCTION) return;
  Cell* code = function::more(fn) + function::MORE_CODE;
  if (TYPE_OF(code) == TYPE_INTEGER) *code = make_unset();
}

}  // namespace kez::compiled
