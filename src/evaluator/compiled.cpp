// Compiled bodies: the table the interpreter runs them from, and the start-up
// step that gives them to the boot functions (see compiled.h).
//
// What must stay true: a function's MORE_CODE holds a body's position only
// while that function's Kez body is the one the body was written from (the
// boot function itself, its op!, its aliases: they share the more series;
// a function a compiled body makes as its Kez body would, from that body's
// own blocks, as collect's keep); a new function (a redefinition) starts
// without one, a copy in an object keeps
// it only while its copied body's words reach what the original's reach (or
// the copy's own object and context in place of the original's), and
// `forget` takes it away once the Kez body is handed out. A body reads only
// the frame cells its entry names, which attach checks against the spec. The
// values stock_words notes are taken before any user code has run, and
// every write that may change a watched global word (context::
// global_written) moves the epoch before the next check can run: a set
// found intact at the epoch it remembers is intact still.
#include "evaluator/compiled.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "evaluator/interpreter.h"
#include "foundation/collector.h"
#include "foundation/output.h"
#include "foundation/print.h"
#include "foundation/runtime.h"
#include "values/block.h"
#include "values/context.h"
#include "values/symbol.h"
#include "values/word.h"

namespace kez::compiled {

// Position 0 is unused: MORE_CODE counts from 1, as routines do.
constexpr uint32_t MAX_BODIES = 256;
slot table[MAX_BODIES + 1];

namespace {

std::vector<entry> registered;
// The positions given so far.
uint32_t filled = 0;

// Every stock_words set, in the order of their construction.
std::vector<stock_words*>& stock_sets() {
  static std::vector<stock_words*> sets;
  return sets;
}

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

// The value a name gives: a global word, or a path of one through objects'
// fields and blocks of name-value pairs (a/b/c); null when a step finds
// nothing. Every step's symbol is interned before any value is read.
const Cell* value_of_name(std::string_view name) {
  // The names are short paths: their steps stay on the stack, interned from
  // the name itself (start-up looks up every registered name).
  constexpr size_t MAX_STEPS = 8;
  uint32_t steps[MAX_STEPS];
  size_t count = 0;
  while (true) {
    size_t cut = name.find('/');
    std::string_view step = name.substr(0, cut);
    if (count == MAX_STEPS || step.empty()) return nullptr;
    steps[count++] = symbol::make_alt(step.data(), uint32_t(step.size()));
    if (cut == std::string_view::npos) break;
    name = name.substr(cut + 1);
  }
  Cell w = word::make_global(steps[0]);
  const Cell* value = word::get_value_or_null(&w);
  for (size_t k = 1; value && k < count; k++) {
    uint32_t sym = symbol::resolve(steps[k]);
    if (TYPE_OF(value) == TYPE_OBJECT) {
      int32_t i = context::find_word(value->w1, sym, true);
      value = i < 0 ? nullptr : context::values(value->w1) + i;
    } else if (TYPE_OF(value) == TYPE_BLOCK) {
      Cell pairs = *value;
      const Cell* cells = block::rs_head(&pairs);
      int32_t n = block::rs_length(&pairs);
      const Cell* found = nullptr;
      for (int32_t i = 0; i + 1 < n && !found; i += 2)
        if (TYPE_OF(cells + i) == TYPE_WORD && symbol::resolve(cells[i].w2) == sym)
          found = cells + i + 1;
      value = found;
    } else {
      value = nullptr;
    }
  }
  return value;
}

}  // namespace

void add(std::span<const entry> entries) {
  for (const entry& e : entries) registered.push_back(e);
  if (registered.size() > MAX_BODIES) runtime::runtime_error(101, KEZ_ERROR_LOCATION());
}

uint32_t add_made(body_fn fn, uint32_t cells) {
  if (filled >= MAX_BODIES) runtime::runtime_error(101, KEZ_ERROR_LOCATION());
  table[++filled] = slot{fn, cells, nullptr, false};
  return filled;
}

stock_words::stock_words(const char* names) : names_(names) { stock_sets().push_back(this); }

void stock_words::note() {
  std::string_view names = names_;
  while (!names.empty()) {
    size_t cut = names.find(' ');
    std::string name(names.substr(0, cut));
    names = cut == std::string_view::npos ? std::string_view() : names.substr(cut + 1);
    if (name.empty()) continue;
    if (count_ == MAX_WORDS) runtime::runtime_error(101, KEZ_ERROR_LOCATION());
    Cell w = word::make_global(symbol::make(name.c_str()));
    index_[count_] = w.w3;
    value_[count_] = *context::global_slot(w.w3);
    collector::add_root(&value_[count_]);
    context::watch(w.w3);
    count_++;
  }
}

bool stock_words::recheck() const {
  for (uint32_t i = 0; i < count_; i++)
    if (!same_cell(context::global_slot(index_[i]), &value_[i])) return false;
  seen_ = context::stock_epoch;
  return true;
}

void attach() {
  for (stock_words* set : stock_sets()) set->note();
  for (const entry& e : registered) {
    const Cell* value = value_of_name(e.name);
    if (!value || TYPE_OF(value) != TYPE_FUNCTION) mismatch(e, "no boot function has its name");
    Cell fn = *value;
    uint32_t position = ++filled;
    table[position] = slot{e.fn, check_words(e, &fn), e.integers, e.alone};
    Cell* more = function::more(&fn);
    more[function::MORE_CODE] = make_integer(int32_t(position));
    // Calls read their hints from the spec cache, which a call during the
    // boot may have built before the function had its body: built again
    // at its next call, they take the body into account.
    more[function::MORE_SPEC_CACHE] = make_unset();
  }
}

namespace {

// The contexts a copy's words may move between: the object's and the
// function's own.
struct rebinding {
  node_t from, to, old_fn, new_fn;
};

// Nesting deeper than this in a body is not followed: its copy keeps no
// compiled body (none of the bodies written in C++ nests so deep).
constexpr int MAX_COPY_DEPTH = 32;

bool bound_alike(const Cell* original_in, const Cell* copy_in, const rebinding& r, int depth) {
  if (depth > MAX_COPY_DEPTH) return false;
  Cell original = *original_in, copy = *copy_in;
  int32_t n = block::rs_length(&original);
  if (n != block::rs_length(&copy)) return false;
  const Cell* a = block::rs_head(&original);
  const Cell* b = block::rs_head(&copy);
  for (int32_t i = 0; i < n; i++) {
    uint32_t t = TYPE_OF(a + i);
    if (t != TYPE_OF(b + i)) return false;
    if (word::is_any_word(t)) {
      node_t x = a[i].w1, y = b[i].w1;
      bool alike = (x == y && a[i].w3 == b[i].w3) || (x == r.from && y == r.to) ||
                   (x == r.old_fn && y == r.new_fn && a[i].w3 == b[i].w3);
      if (!alike) return false;
    } else if (block::is_block_type(t)) {
      if (a[i].w2 == b[i].w2) continue;  // shared, not copied
      if (!bound_alike(a + i, b + i, r, depth + 1)) return false;
    }
  }
  return true;
}

}  // namespace

Cell code_for_copy(const Cell* fn, const Cell* copy, node_t fctx, node_t from, node_t to) {
  const Cell* code = function::more(fn) + function::MORE_CODE;
  if (TYPE_OF(code) != TYPE_INTEGER) return make_unset();
  const Cell* body = function::more(fn) + function::MORE_BODY;
  if (TYPE_OF(body) != TYPE_BLOCK || TYPE_OF(copy) != TYPE_BLOCK) return make_unset();
  rebinding r{from, to, fn->w1, fctx};
  return bound_alike(body, copy, r, 0) ? *code : make_unset();
}

void run_in_frame(const Cell* fn, const Cell& block) {
  Cell body = block;
  stack::call_frame* own = stack::top_frame();
  node_t ctx = fn->w1;
  {
    stack::body_guard guard{ctx, stack::point_values(own, ctx), own};
    own->header |= stack::FRAME_RETURN_TARGET;
    interpreter::run_block(&body, false);
  }
  if ((stack::raise_code == RAISE_RETURN || stack::raise_code == RAISE_EXIT) &&
      stack::top_frame() == own)
    stack::raise_code = 0;
}

void forget(const Cell* fn) {
  uint32_t t = TYPE_OF(fn);
  if (t == TYPE_OP) t = (fn->header >> OP_TYPE_SHIFT) & 0xFF;
  if (t != TYPE_FUNCTION) return;
  Cell* code = function::more(fn) + function::MORE_CODE;
  if (TYPE_OF(code) == TYPE_INTEGER) *code = make_unset();
}

}  // namespace kez::compiled
