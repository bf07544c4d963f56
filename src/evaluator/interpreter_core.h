// The interpreter's shared core: what every one of its files reads.
//
// The interpreter is split by concern: the statement loop and the public
// entry points (interpreter.cpp, interpreter_statements.h), calls and
// their argument fetching on the lean path (interpreter_calls.*), infix
// operators and the expressions computed in place (interpreter_operators.*),
// the spec cache and call descriptors (interpreter_spec.cpp), the general
// call with refinements, apply and routines (interpreter_general.cpp),
// paths and refined calls (interpreter_paths.cpp), and the traced walk
// (interpreter_walk.cpp). This header holds what they share: the layout of
// a spec cache and its call descriptor, the code views and word lookups,
// the tables of value types, and the declarations of the routines one file
// calls in another. It is internal to the interpreter: no other module
// includes it.
//
// Two paths evaluate an expression. The lean path runs whenever tracing is
// off; the general path (walk_expression, call_any_function,
// fetch_arguments, eval_path) is the traced walk, and serves every case the
// lean path hands on: paths, refinements, apply, lit-word arguments,
// routines. Both raise the same errors in the same order, and open the same
// named frames in the same order; the lean path leaves out only frames no
// one can see: that of a simple expression (nothing in it can fail or
// call), and the anonymous frames of a paren and of the blocks run_block
// takes (branches, loop bodies, function bodies), whose values it pushes
// above the caller's cells instead. Fewer frames only let recursion go
// deeper. Where both paths do the same thing (a word, a paren, a set-word)
// they share one routine, made for each path by a template parameter.
//
// Invariants kept by every routine of the interpreter:
//  - with keep false, the caller has top == arguments, and the value ends
//    in the result slot with top just above it; with keep true it is pushed;
//  - after any evaluation, a pending non-local exit returns at once without
//    touching the stack or the frames (the raise already unwound them);
//  - code is read by index through the block's node; a buffer address is
//    kept only while nothing is evaluated (evaluation may grow, move or
//    change the block itself), and the block's end is read before each step;
//  - every hint a call takes from its function (the descriptor, the spec
//    cache) is read from the function value at the call, so `set`, `bind`
//    and redefinitions are seen at once;
//  - the depth guard is tested at calls, blocks and parens (a call's test
//    covers the body and the branch it runs at once, and the paren or body
//    that starts with it);
//  - `current` (the running block, for an error's near) is put back by
//    each block on its ordinary and pending ways out; a frame that catches
//    an error puts back its own, so no unwinding needs to.
#pragma once
#include "evaluator/interpreter.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "boot/system.h"
#include "evaluator/actions.h"
#include "evaluator/compiled.h"
#include "evaluator/natives.h"
#include "evaluator/stack.h"
#include "evaluator/trace.h"
#include "foundation/platform.h"
#include "foundation/raise.h"
#include "gui/event.h"
#include "values/block.h"
#include "values/context.h"
#include "values/error_ids.h"
#include "values/function.h"
#include "values/native.h"
#include "values/object.h"
#include "values/simple_types.h"
#include "values/symbol.h"
#include "values/typeset.h"
#include "values/word.h"
#include "values/words.h"

namespace kez::interpreter {

// Argument kinds, kept in bits 20-21 of a spec cache typeset.
enum arg_kind : uint32_t { ARG_NORMAL = 0, ARG_GET = 1, ARG_LIT = 2, ARG_RETURN = 3 };
constexpr uint32_t ARG_KIND_SHIFT = 20;

inline Cell* code_at(const Cell* code, uint32_t index) {
  return cell_head(GET_BUFFER(code)) + index;
}
inline uint32_t code_end(const Cell* code, uint32_t end) {
  uint32_t n = GET_BUFFER(code)->used() / sizeof(Cell);
  return end < n ? end : n;
}

inline bool is_function_type(uint32_t t) {
  return t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_FUNCTION || t == TYPE_ROUTINE;
}


inline __attribute__((always_inline)) void place_result(const Cell* value, bool keep) {
  if (keep) {
    move_cell(stack::push_new(), value);
  } else {
    Cell* slot = stack::arguments();
    move_cell(slot, value);
    stack::top = slot + 1;
  }
}

// Call descriptors --------------------------------------------------------------
//
// A call descriptor sums up what a call by a plain word needs of a spec: the
// arity, which arguments need their typeset tested (the others only refuse
// unset!), which are get-word arguments, and a function's count of local
// slots. It is built with the spec cache and kept in the cache block cell's
// spare word, so reading it costs no more than reading the cache. A
// descriptor without DESC_PLAIN sends every call to the general path:
// lit-word arguments, a `return:` among the arguments, more than
// DESC_MAX_ARITY arguments. A function! with refinements, and a routine!,
// have a descriptor of their required arguments with neither DESC_PLAIN
// nor DESC_BRANCHING (refined_call): call_refined takes their calls, but
// a function! called by its word alone is called as a plain one
// (call_lean_from), and its DESC_QUICK_BODY serves that call.
// `either`, `if`, `unless`, `case` and `switch` have DESC_BRANCHING
// instead: a call by a word takes them by their own path (call_branching),
// a refined `case` or `switch` takes a plain native's, and every other call
// takes the general one. DESC_INTEGERS says that every argument takes an
// integer!, the commonest value by far, which then needs no typeset test.
// DESC_LOGIC_FIRST says that the first argument takes a logic! (the
// condition of `either` and `if`), which then needs no typeset test.
// DESC_QUICK_BODY says that a function's body, as it was when the
// descriptor was made, was one or three values, led with a word holding
// `either` or `if` and ended with a block, led with `if` or `unless`, or
// was `case` on a block: only then does a call try to
// begin it in place (run_body_lean), which checks everything again. The body may change
// since; the hint then only costs the try, or misses a shortcut. A native
// or action, which has no locals, keeps in their bits the operator an op!
// wrapping it would compute in place (quick_kind): a prefix call of two
// numbers (`add n 1`) is then computed as the operator computes it.
// A native or action of one argument, and a routine testing a datatype,
// keep instead, in DESC_UNARY_SHIFT's bits, what the evaluator computes in
// place of their call (unary_kind): `not x`, `even? n`, `next s`,
// `string? x` are then answered as the function answers them, with no
// frame, where nothing in them can fail. A native or action of two
// arguments keeps U_BY_ID there when some of its calls are computed so
// (`pick b i`, `max a b`: see quick_pair), and `poke`, of three, keeps it
// for its calls as statements (series_statement). (A routine's descriptor has no
// other use for those bits.)
// A function! with refinements keeps there instead the slots that follow
// its required arguments when none of its refinements is used (its
// refinements false, their arguments none, then its locals), when there
// are at most DESC_MAX_SLOTS of them: one bit each, set for false, below a
// last set bit that marks their end; 0 when there are more.

enum : uint32_t {
  DESC_PLAIN = 1u << 31,
  DESC_BRANCHING = 1u << 30,
  DESC_LOGIC_FIRST = 1u << 29,
  DESC_INTEGERS = 1u << 28,
  DESC_QUICK_BODY = 1u << 27,
  DESC_ARITY_MASK = 0xF,
  DESC_CHECK_SHIFT = 4,    // 8 bits: the argument's typeset must be tested
  DESC_GET_SHIFT = 12,     // 8 bits: a get-word argument, taken as it is
  DESC_LOCALS_SHIFT = 20,  // 7 bits: a function's local slots
  DESC_QUICK_SHIFT = 20,   // 4 bits: a native's or action's quick kind
  DESC_SLOTS_SHIFT = 20,   // 7 bits: a refined function!'s unused slots
  DESC_UNARY_SHIFT = 24,   // 4 bits: a one-argument native's, action's or routine's unary kind
  DESC_MAX_SLOTS = 6,
  DESC_MAX_ARITY = 8,
  DESC_MAX_LOCALS = 127,
};

// A function! with refinements or a routine! (its descriptor is never 0).
inline bool refined_call(uint32_t d) {
  return d && !(d & (DESC_PLAIN | DESC_BRANCHING));
}

// The more series (w3) of the start-up's own `either` and `if`, by which
// they are known (0, the null node, until describe notes them). The
// branching paths take a call's arguments as these two specs have them,
// and their conditions as logic! with no typeset test, so a native made at
// the same table position from another spec is not one of them: it is
// called as any native, as its spec says.
extern node_t either_more, if_more;

// `either` and `if`, which call_branching takes.
inline bool branching(const Cell* fn) {
  return TYPE_OF(fn) == TYPE_NATIVE && (fn->w3 == either_more || fn->w3 == if_more);
}

// The same for the start-up's own `unless`, `return` and `exit`, which some
// paths take in place (0 until each is noted, which no native's is).
extern node_t unless_more, return_more, exit_more, case_more, switch_more;
inline bool genuine(const Cell* fn, node_t more) {
  return TYPE_OF(fn) == TYPE_NATIVE && fn->w3 == more;
}
// `either` and `if`, and the start-up's `unless`, `case` and `switch`:
// all that call_branching takes, which a statement calls at once.
inline bool branching_or_choosing(const Cell* fn) {
  return TYPE_OF(fn) == TYPE_NATIVE && (fn->w3 == either_more || fn->w3 == if_more ||
                                        fn->w3 == unless_more || fn->w3 == case_more ||
                                        fn->w3 == switch_more);
}
// The canonical symbol of the start-up's switch refinement (`default`).
extern uint32_t switch_default;

// The first of the two words of a path that is two words (`switch/default`),
// the second after it; else nullptr.
inline const Cell* two_word_path(const Cell* path) {
  if (TYPE_OF(path) != TYPE_PATH) return nullptr;
  series_buffer* pb = GET_BUFFER(path);
  const Cell* first = cell_head(pb) + path->w1;
  if (reinterpret_cast<const Cell*>(pb->tail_ptr()) - first != 2) return nullptr;
  return TYPE_OF(first) == TYPE_WORD && TYPE_OF(first + 1) == TYPE_WORD ? first : nullptr;
}

// A return or exit that landed on the call's frame ends there: its value is
// in the result slot already.
inline void take_return(const stack::call_frame* frame) {
  if ((stack::raise_code == RAISE_RETURN || stack::raise_code == RAISE_EXIT) &&
      stack::top_frame() == frame) {
    stack::raise_code = 0;
  }
}

// The code block's cells, read through its node once, and again only after
// an evaluation: nothing else allocates, so nothing else can move them.
struct code_view {
  const Cell* code;
  const Cell* cells;  // the buffer's head cell
  uint32_t count;     // its cells
  code_view() : code(nullptr), cells(nullptr), count(0) {}
  explicit code_view(const Cell* c) : code(c) { refresh(c); }
  // `code` is a copy of `source`, which holds the same block until anything
  // is evaluated: the buffer is found through the source, so that the
  // lookup need not wait for the copy's store to reach the load (a field
  // read back from a 16-byte copy just made costs several cycles).
  code_view(const Cell* c, const Cell* source) : code(c) { refresh(source); }
  void refresh() { refresh(code); }
  void refresh(const Cell* source) {
    series_buffer* b = GET_BUFFER(source);
    cells = cell_head(b);
    count = b->used() / sizeof(Cell);
  }
  const Cell* at(uint32_t i) const { return cells + i; }
  uint32_t end(uint32_t e) const { return e < count ? e : count; }
  inline Cell* value_of(const Cell* w) const;  // bound_value
};

// A view that also keeps the values of the last context a word was looked
// up in through it (the one a loop body's words mostly share), under the
// same rule: a context's values move, or go to or from the stack, only
// when something is evaluated or allocated. Only contexts that are no
// object's are kept, so a set-word may write straight to a slot found
// there. Loop bodies use it: elsewhere the cache costs more than it saves.
// A loop keeps the context in a context_cache from one run of its blocks to
// the next, as long as nothing between them evaluates or allocates.
constexpr node_t NO_CONTEXT = ~node_t(0);
struct context_cache {
  node_t ctx = NO_CONTEXT;
  Cell* vals = nullptr;
};
struct cached_view : code_view {
  mutable node_t ctx = NO_CONTEXT;  // the context whose values are `vals`
  mutable Cell* vals = nullptr;
  cached_view() = default;
  cached_view(const Cell* c, const context_cache& cache)
      : code_view(c), ctx(cache.ctx), vals(cache.vals) {}
  // Hands the context back, when nothing was evaluated since it was found.
  void keep_in(context_cache* cache) const {
    cache->ctx = ctx;
    cache->vals = vals;
  }
  void refresh() {
    code_view::refresh();
    ctx = NO_CONTEXT;
  }
  inline Cell* value_of(const Cell* w) const;
};

// A view that reads through a cache's context without filling it.
struct warm_view : code_view {
  node_t ctx;
  Cell* vals;
  __attribute__((always_inline)) warm_view(const Cell* c, const context_cache& cache)
      : code_view(c), ctx(cache.ctx), vals(cache.vals) {}
  inline Cell* value_of(const Cell* w) const;
};

// Views over a condition: a prefix call of one argument there (`not tail?
// s`, `even? n`) is computed in place when its argument is a plain value
// (see quick_prefix_in). The warm one reads a condition a loop tests at
// each run (its own, or that of an `either` or `if` whose value sets a word
// of its body) through the loop's context; the other reads the condition of
// `either` and `if` called by their words.
struct test_view : warm_view {
  static constexpr bool TESTS = true;
  using warm_view::warm_view;
};
struct test_code_view : code_view {
  static constexpr bool TESTS = true;
  using code_view::code_view;
};

// A warm view over a function body running in its own context: the words
// it does not find there are nearly all global ones, looked up next.
struct body_view : warm_view {
  // Always inline: made at the head of every body begun in place and its
  // chosen branch, where a call would cost more than the few loads it makes.
  __attribute__((always_inline)) body_view(const Cell* c, const context_cache& cache)
      : warm_view(c, cache) {}
  inline Cell* value_of(const Cell* w) const;
};

// A view over code of a function body that runs in its call's frame, its
// context's values pointed at the frame's cells (the statements after a
// guard, lead_guard), and over the parens in it: the function's own words
// (its arguments, mostly) are read from the frame, as a body view reads
// them, and every other word as a code view reads it. It holds while the
// body runs: a call of the same function points the context at its own
// frame only until it returns (an error unwinding it puts the context
// back too), a word rebound (`bind` of running code) is bound to another
// context, and a paren is only ever read through the view of the code
// that holds it. (In either's branch and in a chosen block of `case` or
// `switch` the same view costs the routines that run them more than its
// lookups save.)
struct frame_view : code_view {
  node_t ctx;  // the running function's context
  Cell* vals;  // its frame's cells
  __attribute__((always_inline)) frame_view(const Cell* c, const Cell* source,
                                            const context_cache& own)
      : code_view(c, source), ctx(own.ctx), vals(own.vals) {}
  __attribute__((always_inline)) frame_view(const code_view& cells, const context_cache& own)
      : code_view(cells), ctx(own.ctx), vals(own.vals) {}
  context_cache own() const { return {ctx, vals}; }
  inline Cell* value_of(const Cell* w) const;
};

// A view over a block within the code that `outer` reads (a paren; with
// no outer view, a code view): a frame view's stays one.
inline __attribute__((always_inline)) code_view view_within(const code_view*, const Cell* c,
                                                            const Cell* source) {
  return code_view(c, source);
}
inline __attribute__((always_inline)) frame_view view_within(const frame_view* outer,
                                                             const Cell* c, const Cell* source) {
  return frame_view(c, source, outer->own());
}
inline __attribute__((always_inline)) frame_view view_within(const context_cache* own,
                                                             const Cell* c, const Cell* source) {
  return frame_view(c, source, *own);
}

uint32_t eval_lean(const Cell* code, uint32_t index, uint32_t end, bool no_infix, bool keep);
// Where infix_tail stopped, and the block's end it read last (after its
// last evaluation, so still current for the caller).
struct infix_stop {
  uint32_t next, end;
};
infix_stop infix_tail(const Cell* code, uint32_t next, uint32_t end, Cell* left);

// Every refinement of a native unused (-1); defined with the lean path.
extern const int32_t NO_REFINEMENTS[32];

inline void depth_guard() {
  // Deep recursion ends in the language's own error, never in a crash.
  if (platform::stack_exhausted()) [[unlikely]]
    fire(err::INTERNAL, err::internal::STACK_OVERFLOW);
}

// The spec cache cell of a function value (an op! shares its function's):
// a block once built.
inline const Cell* spec_cache_cell(const Cell* fn) {
  return cells_of(memory::buffer(fn->w3)) + function::MORE_SPEC_CACHE;
}

// Routines of the interpreter's files that the others call ------------------------

// The spec cache (interpreter_spec.cpp).
Cell spec_cache_of(const Cell* fn);
Cell argument_word(const Cell* fn, uint32_t n);
[[noreturn]] void expect_arg(const Cell* fn, const Cell* name, const Cell* value, uint32_t n);
[[noreturn]] void no_arg(const Cell* fn, const Cell* name, uint32_t n);

// The general call (interpreter_general.cpp).
uint32_t fetch_one(uint32_t kind, const Cell* code, uint32_t index, uint32_t end, bool no_infix);
void run_body(const Cell* fn, node_t ctx, const Cell* name);
void run_routine(const Cell* fn);


// The descriptor of a function value, building its spec cache if need be.
inline uint32_t descriptor_of(const Cell* fn) {
  const Cell* cache = spec_cache_cell(fn);
  if (TYPE_OF(cache) == TYPE_BLOCK) [[likely]]
    return cache->w3;
  return spec_cache_of(fn).w3;
}

// The descriptor of a function value whose spec cache is built, else 0,
// which sends a call the general way, where the cache gets built. It
// allocates nothing, so code views stay current across it.
inline uint32_t built_descriptor(const Cell* fn) {
  const Cell* cache = spec_cache_cell(fn);
  return TYPE_OF(cache) == TYPE_BLOCK ? cache->w3 : 0;
}

// A value slot found in a values array that exists: never null. Saying so
// lets the caller's test of a lookup for null fold away on these ways.
inline __attribute__((always_inline)) Cell* found_slot(Cell* slot) {
  if (!slot) __builtin_unreachable();
  return slot;
}

// The values of a context: on the stack while a function runs (nullptr
// when none runs), else its values block. Both kinds say none with 0, so
// one test serves both.
inline __attribute__((always_inline)) Cell* values_of(node_t ctx) {
  const Cell* r = context::record(ctx);
  uint32_t values = r->w2;
  if (!values) return nullptr;
  if (r->header & CONTEXT_ON_STACK) return found_slot(stack::stack_values(values));
  return found_slot(cells_of(memory::buffer(values)));
}

// The value cell of a bound word whose context has values, else nullptr.
inline __attribute__((always_inline)) Cell* bound_value(const Cell* w) {
  if (!w->w1 || w->w3 == context::NO_INDEX) return nullptr;
  Cell* vals = values_of(w->w1);
  return vals ? vals + w->w3 : nullptr;
}

// The lookups below serve readers that go on only with a value of some type
// (or a slot they only read): they may answer the global guard cell
// (context::global_slot) instead of nullptr, which such a reader turns away
// the same way. A reader that tells no value from an unset! one looks up
// through bound_value or word_value.

// bound_value with the global context's words first: they are most of the
// words a function body reads, and their values are one load away.
inline __attribute__((always_inline)) Cell* global_first_value(const Cell* w) {
  if (w->w1 == context::global_node) return found_slot(context::global_slot(w->w3));
  return bound_value(w);
}

inline __attribute__((always_inline)) Cell* code_view::value_of(const Cell* w) const {
  return global_first_value(w);
}
// The values of a context that is no object's, else nullptr.
Cell* plain_values(node_t ctx);
// A slot in the values of a view's context, which is no object's: a
// function's, where every word has its index, or the global one, where the
// index is taken as global_slot takes it.
inline __attribute__((always_inline)) Cell* plain_slot(Cell* vals, uint32_t index) {
  return found_slot(vals + int32_t(index));
}
inline __attribute__((always_inline)) Cell* cached_view::value_of(const Cell* w) const {
  if (w->w1 == ctx) return plain_slot(vals, w->w3);
  // A function's loop reads its own words and global ones (its operators
  // and calls) in turn: a global one, an add away, takes the cache only
  // while it is empty, and so leaves it to the function's context.
  if (w->w1 == context::global_node) {
    if (ctx == NO_CONTEXT) {
      ctx = context::global_node;
      vals = context::global_values();
    }
    return found_slot(context::global_slot(w->w3));
  }
  if (!w->w1 || w->w3 == context::NO_INDEX) return nullptr;
  if (Cell* v = plain_values(w->w1)) {
    ctx = w->w1;
    vals = v;
    return v + w->w3;
  }
  return bound_value(w);
}

// A word's value slot read through a context a loop keeps (`ctx`, its
// values `vals`), else as global_first_value reads it.
inline __attribute__((always_inline)) Cell* kept_word_value(const Cell* w, node_t ctx, Cell* vals) {
  if (w->w1 == ctx) return plain_slot(vals, w->w3);
  return global_first_value(w);
}

inline __attribute__((always_inline)) Cell* warm_view::value_of(const Cell* w) const {
  return kept_word_value(w, ctx, vals);
}

inline __attribute__((always_inline)) Cell* frame_view::value_of(const Cell* w) const {
  // The running function's context: every word bound to it has its index.
  if (w->w1 == ctx) return found_slot(vals + w->w3);
  return global_first_value(w);
}

// bound_value kept out of line, for the words a body view seldom meets.
Cell* bound_value_cold(const Cell* w);

inline __attribute__((always_inline)) Cell* body_view::value_of(const Cell* w) const {
  // The running function's context: every word bound to it has its index.
  if (w->w1 == ctx) return found_slot(vals + w->w3);
  if (w->w1 == context::global_node) return found_slot(context::global_slot(w->w3));
  return bound_value_cold(w);
}

// The slot of the value a plain path reaches, read in place: each step an
// object's field selected by a word, a block's value by a positive integer
// within its length, or a map's live value by a key (a get-word selecting
// by its word's value), from the first word's value. nullptr for any other
// path, which the general walk takes (and raises what it meets); else
// `last` is the path's last element. Reading it changes nothing and
// allocates nothing.
const Cell* path_slot(const Cell* path, const Cell** last);
// The value a plain path reaches when taking it needs no evaluation, as
// simple_value takes a word's: path_slot's value when it is taken as it is
// (nothing to call, not unset), else nullptr.
const Cell* path_value(const Cell* path);
// path_value with its first word read as a warm view reads words, through
// the context a loop keeps (`ctx`, its values `vals`): a function's own
// word needs no lookup of its frame, nor a global one of the global values.
const Cell* kept_path_value(const Cell* path, node_t ctx, Cell* vals);
// The value a plain path's read ends in when its last step is from a pair
// (`p/x`, `size/2`, `p/:axis`) or a string by an integer (`s/2`, `s/:i`):
// the coordinate, an integer!, or the char (none outside the string), made
// in a cell of a small ring, since neither has a slot of its own. A reader
// copies a value before it reads a few more, so a cell is not taken again
// while its value is still read. nullptr for any other value or selector
// (the general walk raises on it, or reads it).
const Cell* leaf_value(const Cell* v, const Cell* el);
inline bool has_leaf(uint32_t t) {
  return (uint64_t(1) << TYPE_PAIR | uint64_t(1) << TYPE_STRING) >> (t & 63) & 1;
}

// The slots object paths found last, by context and symbol (kept by
// interpreter_paths.cpp, which notes them as it looks fields up): a hit
// names the values block as well, so that a field is reached without
// reading the context's record. Only an object's context (or the global
// one, an object's too) is noted: its values block is made with it and
// kept for its life, grown in place, so the node noted stays its values'
// node. A context's node is freed, and may then be taken by another, only
// by a collection, which empties the hints (clear_slot_hints).
struct alignas(32) field_hint {
  node_t ctx;
  uint32_t sym;
  node_t values;
  uint32_t slot;
  uint32_t offset;  // the slot's byte offset from its values buffer's start
  uint32_t mark;    // the slot's bit among a record's own marks (mark_field), if it has one
};
extern std::array<field_hint, 256> field_hints;

inline __attribute__((always_inline)) field_hint& field_hint_for(node_t ctx, uint32_t sym) {
  return field_hints[uint8_t(ctx ^ sym)];
}

// Whether the first two words of a hint, its key, are (`a`, `b`): one
// compare of 64 bits.
inline __attribute__((always_inline)) bool key_is(const void* hint, uint32_t a, uint32_t b) {
  uint64_t key;
  std::memcpy(&key, hint, sizeof key);
  return key == (uint64_t(b) << 32 | a);
}

// The hint for field `sym` of context `ctx`, when the hints hold it, else
// nullptr.
inline __attribute__((always_inline)) const field_hint* hint_of(node_t ctx, uint32_t sym) {
  const field_hint& h = field_hint_for(ctx, sym);
  if (key_is(&h, ctx, sym)) [[likely]]
    return &h;
  return nullptr;
}

// The slot a field hint `h` names.
inline __attribute__((always_inline)) Cell* hinted_slot(const field_hint* h) {
  return found_slot(reinterpret_cast<Cell*>(reinterpret_cast<uint8_t*>(memory::buffer(h->values)) +
                                           h->offset));
}

// The value of block `v` at positive integer `el` within its length from
// its position, else nullptr.
inline __attribute__((always_inline)) Cell* block_slot(const Cell* v, const Cell* el) {
  series_buffer* b = GET_BUFFER(v);
  // An integer below 1 wraps to 2^31 or more, which no buffer's length
  // reaches: summed in 64 bits, one test refuses it and a position past the
  // tail alike. The test is of the slot's offset in the data, by which it
  // is reached.
  uint64_t at = (uint64_t(v->w1) + (uint32_t(get_integer(el)) - 1u)) * sizeof(Cell) + b->head;
  if (at >= b->tail) return nullptr;
  return reinterpret_cast<Cell*>(b->data() + at);
}

// The step from `v`, the value of a path's first word, by its second
// element `el`, when it is the commonest plain one: an object's field
// that the hints hold, or a block's value within its length. Its slot, or
// nullptr for any other step.
inline __attribute__((always_inline)) const Cell* near_step(const Cell* v, const Cell* el) {
  uint32_t t = TYPE_OF(v);
  if (t == TYPE_OBJECT) {
    if (TYPE_OF(el) != TYPE_WORD) return nullptr;
    const field_hint* h = hint_of(v->w1, el->w2);
    return h ? hinted_slot(h) : nullptr;
  }
  return t == TYPE_BLOCK && TYPE_OF(el) == TYPE_INTEGER ? block_slot(v, el) : nullptr;
}

// path_value of a path whose elements run from `first` to before `tail`,
// walked from `v` when that is the value its first word was read to have
// (nullptr: the word is read here).
const Cell* path_value_at(const Cell* first, const Cell* tail, const Cell* v);
// path_value as a view reads it. A body begun in place (body_view) reads
// its function's words from the frame its context is not yet pointed at
// (run_body_lean), while a path's words, its first and its get-words, are
// looked up through their contexts: own_path_value reads it with the
// context pointed at that frame for the while. Every other view reads
// words where their contexts say.
const Cell* own_path_value(const Cell* path, node_t ctx, Cell* vals);
inline __attribute__((always_inline)) const Cell* path_value_in(const code_view&,
                                                                const Cell* path);
inline __attribute__((always_inline)) const Cell* path_value_in(const cached_view&,
                                                                const Cell* path);
// A loop's block that is one simple expression, a branch and a condition
// (warm_view) read it with its first word taken from the loop's context.
inline __attribute__((always_inline)) const Cell* path_value_in(const warm_view& view,
                                                                const Cell* path) {
  return kept_path_value(path, view.ctx, view.vals);
}
inline __attribute__((always_inline)) const Cell* path_value_in(const body_view& view,
                                                                const Cell* path) {
  return own_path_value(path, view.ctx, view.vals);
}
// Sets what a plain path reaches (path_slot's steps to its last) as the
// general walk sets it, where that is storing the value: an object's field
// when the object has no handler to tell (marked set), a block's value
// within its length when no face owns the block, a map's live value. True
// when done, false with nothing done (the general walk then takes it).
bool set_plain_path(const Cell* path, const Cell* value);
// A set-path statement at `index` of `code` (`at` its cell, `end` within
// the block) whose value is a simple expression (quick_expression, with
// plain paths as right operands), set by set_plain_path: the index after
// it, with the value in `out`; 0, with nothing changed, for any other (the
// general route takes it). Nothing is evaluated or allocated.
uint32_t set_path_in_place(const Cell* code, const Cell* at, uint32_t index, uint32_t end,
                           Cell* out);
// Forgets the object slots that paths found and the refinements refined
// calls found (a collection may free a context's or a spec cache's node
// for another to take): called as each collection marks.
void clear_slot_hints();

// The types of the values a condition of the start-up's `either`, `if` or
// `unless` takes as they are, with no test: every one but unset! (which
// `either` refuses) and the runtime's own (symbol!, context!, triple!,
// series!), which any-type! leaves out. Their specs are checked to take
// them all as they are noted.
constexpr uint64_t CONDITION_TYPES =
    ((uint64_t(1) << TYPE_COUNT) - 2) &
    ~(uint64_t(1) << TYPE_UNSET | uint64_t(1) << TYPE_SYMBOL | uint64_t(1) << TYPE_CONTEXT |
      uint64_t(1) << TYPE_TRIPLE | uint64_t(1) << TYPE_SERIES);
// Whether a condition's value is of CONDITION_TYPES.
inline bool condition_taken(const Cell& cond) {
  return (CONDITION_TYPES >> (TYPE_OF(&cond) & 63)) & 1;
}

// Types whose value is the value itself, with nothing to evaluate.
constexpr auto SELF_EVALUATING = [] {
  std::array<bool, 256> t{};
  for (uint32_t i = 1; i < TYPE_COUNT; i++) t[i] = true;
  for (uint32_t i : {TYPE_WORD, TYPE_SET_WORD, TYPE_GET_WORD, TYPE_LIT_WORD, TYPE_PAREN, TYPE_PATH,
                     TYPE_LIT_PATH, TYPE_SET_PATH, TYPE_GET_PATH, TYPE_NATIVE, TYPE_ACTION,
                     TYPE_OP, TYPE_FUNCTION, TYPE_ROUTINE, TYPE_ISSUE})
    t[i] = false;
  return t;
}();
// Types a word's value may have and be taken as it is: all but a function
// (the word calls it) and unset! (the word raises). A word's value is
// never evaluated again: one holding a word, a path or a paren gives it
// as it is, as symbolic code keeps words in words.
constexpr auto WORD_VALUE_READY = [] {
  std::array<bool, 256> t{};
  for (uint32_t i = 1; i < TYPE_COUNT; i++) t[i] = true;
  for (uint32_t i : {TYPE_UNSET, TYPE_NATIVE, TYPE_ACTION, TYPE_OP, TYPE_FUNCTION, TYPE_ROUTINE})
    t[i] = false;
  return t;
}();

// WORD_VALUE_READY as one bit per type, tested without a table's address
// (every type fits in a machine word).
static_assert(TYPE_COUNT <= 64, "a type's bit must fit in a type mask");
constexpr uint64_t type_mask(const std::array<bool, 256>& table) {
  uint64_t m = 0;
  for (uint32_t i = 0; i < TYPE_COUNT; i++)
    if (table[i]) m |= uint64_t(1) << i;
  return m;
}
constexpr uint64_t WORD_VALUE_READY_MASK = type_mask(WORD_VALUE_READY);
// (A shift's count is taken modulo 64 by the machine: the `& 63` costs nothing.)
inline __attribute__((always_inline)) bool word_value_ready(uint32_t t) {
  return (WORD_VALUE_READY_MASK >> (t & 63)) & 1;
}

// The types a plain path's walk steps from.
constexpr uint64_t STEPPED_FROM_MASK =
    uint64_t(1) << TYPE_OBJECT | uint64_t(1) << TYPE_BLOCK | uint64_t(1) << TYPE_MAP;

// Beside a set-word's value that a quick try could not take because it
// begins with a plain path reaching a function, its last element a word
// (`x: o/inc 2`, a method's call), that function's slot, else nullptr:
// the set-word then makes the call without reading the path again. Set by
// every try of a set-word's value (quick_assignment) that stops at its
// path, read by the set-word's route (assignment) while nothing has been
// evaluated since.
extern const Cell* partial_method;
// path_value, noting in partial_method the function the path reaches as
// described there: a plain path's walk, out of line.
const Cell* method_path_value(const Cell* path);
// method_path_value of a path whose elements run from `first` to before
// `tail`, walked from `v` as path_value_at walks.
const Cell* method_path_at(const Cell* first, const Cell* tail, const Cell* v);

// path_value, read in place when the path is the commonest plain one:
// two elements, the first a global word (or, through a loop body's view,
// a word of the view's context), the second a step near_step takes. Any
// other path is walked (path_value_at), from what was read, to what
// path_value would reach. A read made anywhere (an argument, an operand, a
// value) starts here, and only what this leaves pays the walk's call.
// METHOD: a set-word's value, whose try notes the function a path reaches
// in partial_method (method_path_value walking any other). `head` gives
// the first word's slot where the read may take it in place, else nullptr.
template <bool METHOD = false, typename Head>
inline __attribute__((always_inline)) const Cell* near_path_from(const Cell* path, Head head) {
  series_buffer* pb = GET_BUFFER(path);
  const Cell* first = reinterpret_cast<const Cell*>(pb->head_ptr()) + path->w1;
  const Cell* tail = reinterpret_cast<const Cell*>(pb->tail_ptr());
  const Cell* v = nullptr;
  if (tail == first + 2 && TYPE_OF(first) == TYPE_WORD && (v = head(first))) [[likely]] {
    if (const Cell* s = near_step(v, first + 1)) [[likely]] {
      if (!METHOD) return word_value_ready(TYPE_OF(s)) ? s : nullptr;
      if (word_value_ready(TYPE_OF(s))) return s;
      partial_method = is_function_type(TYPE_OF(s)) && TYPE_OF(first + 1) == TYPE_WORD ? s
                                                                                       : nullptr;
      return nullptr;
    }
    // No walk steps from anything else: a path led by a function (a
    // refined call, `g/twice 1`) is not walked again to find so.
    if (!((STEPPED_FROM_MASK >> (TYPE_OF(v) & 63)) & 1)) {
      if (METHOD) partial_method = nullptr;
      return leaf_value(v, first + 1);
    }
  }
  // The walk goes on from the value read here: a word of a function's
  // context would cost a lookup of its frame to be read again.
  return METHOD ? method_path_at(first, tail, v) : path_value_at(first, tail, v);
}
template <bool METHOD = false>
inline __attribute__((always_inline)) const Cell* near_path_value(const Cell* path) {
  return near_path_from<METHOD>(path, [](const Cell* w) __attribute__((always_inline)) {
    return w->w1 == context::global_node ? found_slot(context::global_slot(w->w3)) : nullptr;
  });
}
// near_path_value through a loop body's view, whose context (a function's
// own, or the global one) gives the first word's slot as well.
template <bool METHOD = false>
inline __attribute__((always_inline)) const Cell* near_path_value(const cached_view& view,
                                                                  const Cell* path) {
  return near_path_from<METHOD>(path, [&view](const Cell* w) __attribute__((always_inline)) {
    if (w->w1 == view.ctx) return plain_slot(view.vals, w->w3);
    return w->w1 == context::global_node ? found_slot(context::global_slot(w->w3)) : nullptr;
  });
}

// near_path_value kept out of line, where a view reads a path among the
// call machinery's hot routines (an argument, a right operand): inlined
// there, its larger read would weigh on every call.
const Cell* near_value(const Cell* path);
inline __attribute__((always_inline)) const Cell* path_value_in(const code_view&,
                                                                const Cell* path) {
  return near_value(path);
}
// A loop body's statements (cached_view), a prefix call computed in place
// and a set-path's value (field_view) read it in place: there it weighs on
// nothing else.
inline __attribute__((always_inline)) const Cell* path_value_in(const cached_view& view,
                                                                const Cell* path) {
  return near_path_value(view, path);
}
struct field_view : code_view {};
inline __attribute__((always_inline)) const Cell* path_value_in(const field_view&,
                                                                const Cell* path) {
  return near_path_value(path);
}
// path_value_in for a set-word's value (quick_assignment), noting in
// partial_method the function a path reaches: in place in a loop body's
// statements, out of line elsewhere, as path_value_in reads.
inline __attribute__((always_inline)) const Cell* method_value_in(const cached_view& view,
                                                                  const Cell* path) {
  return near_path_value<true>(view, path);
}
inline __attribute__((always_inline)) const Cell* method_value_in(const code_view&,
                                                                  const Cell* path) {
  return method_path_value(path);
}

// The word a lit-word code cell gives, held in a cell of its own until the
// next call: to be read at once.
const Cell* lit_word_value(const Cell* at);

// The value of the code cell `at` when taking it needs no evaluation: a
// self-evaluating value, or a word holding one (a word without a value
// raises, on the general path), or, with LIT, a lit-word's word
// (lit_word_value: only the routines that run a block chosen by a call of
// either, if, switch or case ask for it, since its test weighs on a
// recursion's leaf in a body begun in place). nullptr otherwise.
template <bool LIT = false, typename View>
inline __attribute__((always_inline)) const Cell* simple_value(const View& view,
                                                              const Cell* at) {
  // A word first: the commonest simple value where a call's argument or a
  // condition begins.
  uint32_t t = TYPE_OF(at);
  if (t == TYPE_WORD) {
    const Cell* v = view.value_of(at);
    return v && WORD_VALUE_READY[TYPE_OF(v)] ? v : nullptr;
  }
  if (SELF_EVALUATING[t]) return at;
  if (LIT && t == TYPE_LIT_WORD) return lit_word_value(at);
  return t == TYPE_PATH ? path_value_in(view, at) : nullptr;
}

// The slot a set-word writes directly (no object to tell), else nullptr:
// the general setter handles objects and unbound words.
inline Cell* direct_slot(const Cell* word) {
  if (word->w3 == context::NO_INDEX) return nullptr;
  // A global word's slot, the commonest, is at a fixed place: its
  // context's record need not be read.
  if (word->w1 == context::global_node) return context::global_slot(word->w3);
  if (!word->w1) return nullptr;
  const Cell* record = context::record(word->w1);
  uint32_t kind = (record->header & CONTEXT_KIND_MASK) >> CONTEXT_KIND_SHIFT;
  if (kind == CONTEXT_OBJECT) return nullptr;
  Cell* vals = values_of(word->w1);
  return vals ? vals + word->w3 : nullptr;
}

inline void set_word(Cell* word, const Cell* value) {
  // A global word's slot, the commonest, is told first and written with no
  // more tests; direct_slot then finds no global one.
  if (word->w1 == context::global_node && word->w3 != context::NO_INDEX) {
    context::global_written(word->w3);  // a watched global word moves the epoch
    *context::global_slot(word->w3) = *value;
  } else if (Cell* slot = direct_slot(word)) {
    *slot = *value;
  } else {
    word::set(word, value);
  }
}

// A word's value: through its cached slot, else the general lookup (which
// raises for an unbound word, and answers a `self` without an index).
inline const Cell* word_value(const Cell* w) {
  const Cell* v = w->w1 == context::global_node && w->w3 != context::NO_INDEX
                      ? context::global_values() + w->w3
                      : bound_value(w);
  return v ? v : context::get(w);
}

uint32_t eval_value(const Cell* code, const Cell* value, uint32_t index, uint32_t next,
                    uint32_t end, bool keep, bool literal_functions, Cell* start_top);
uint32_t walk_expression(const Cell* code, uint32_t index, uint32_t end, bool no_infix,
                         bool keep, bool literal_functions);

// A call with refinements taken without the fetcher (defined with the
// paths, below); false, with nothing done, when fetch_arguments must take it.
bool call_refined(const Cell* fn_in, const Cell* code, uint32_t& index, uint32_t end,
                  const Cell* refinements, const Cell* name_in);

bool run_body_framed(const Cell* fn, const Cell* name);
// Pushes the slots of a function!'s refinements, none of them used (false,
// their arguments none), then its locals, after its required arguments;
// `cache` is its spec cache cell.
void push_unused_refinements(const Cell* cache);
bool guard_runs(const Cell* fn, const Cell* name, uint32_t block);
bool lead_guard(const Cell* fn, const Cell* name, uint32_t block);
bool lead_case(const Cell* fn, const Cell* name, const Cell* cases, const Cell* lead);
bool lead_switch(const Cell* fn, const Cell* name);
bool return_body(const Cell* fn, const Cell* name);
uint32_t exit_in_place(const Cell* fn, const Cell* code, uint32_t index, uint32_t end);

// The lean path's routines, declared here since they call one another
// across its files ----------------------------------------------------------------

// Calls (interpreter_calls.*).
inline void open_call_frame(const Cell* fn, const Cell* name, Cell* first);
inline void pop_call_frame();
inline void check_argument(const Cell* fn, uint32_t d, const Cell* name, uint32_t n);
template <bool QUICK_BODY = false>
inline bool invoke(const Cell* fn, uint32_t d, const Cell* name);
template <bool INLINE_CALL = false, bool CHECKED = true, bool RELOAD = INLINE_CALL,
          bool WORD_CALLS = false, bool WORD_IN_PLACE = false, typename View = code_view>
inline uint32_t fetch_lean_in(View& view, const Cell* fn, uint32_t d, uint32_t index,
                              uint32_t end, const Cell* name, uint32_t first, bool infix);
void run_paren(const Cell* paren, bool keep);
uint32_t open_branching(const Cell* fn_in, const Cell* code, uint32_t index, uint32_t end,
                        const Cell* name, Cell** base_out, uint32_t taken, const Cell* cond,
                        bool retry);
bool body_branch(const Cell* name, const Cell* body_in, const Cell* lead, const Cell* lead_value,
                 const Cell& cond, const Cell* branches);
// A chosen branch of a body's lead `either` or `if` that is one simple
// expression of more than one value (`[n + 1]`, `[a/y > c/y]`): its value
// in `out`, computed with no frame as the body's own would be
// (run_body_lean), the function's words read from `own`; false, with
// nothing done, for any other (body_branch runs it).
bool branch_in_place(const Cell* branch, const context_cache& own, Cell* out);
// A call by a word of a native or action with a unary kind (`fn`), its
// argument at `index`, computed in place by quick_prefix, its value pushed:
// the index after it, or 0 with nothing done (interpreter_operators.cpp).
uint32_t unary_call(const Cell* fn, const Cell* code, uint32_t index, uint32_t end);
// The same for a call that changes its series, of `poke` (three
// arguments) or `append` (two), as a statement: never inside an
// expression's try, which may be left. 0 with nothing done for any other
// native or action.
uint32_t series_statement(const Cell* fn, const Cell* code, uint32_t index, uint32_t end);
// series_statement's `append` (`fn`) when neither argument needs a try,
// as its caller has seen (append_way_of): the series a word holding a
// block or a string, the value a literal or a word's value taken as it is,
// no operator after it.
uint32_t plain_append(const Cell* fn, const Cell* code, uint32_t index);
uint32_t call_other(const Cell* fn_in, const Cell* code, uint32_t index, uint32_t end,
                    const Cell* name, uint32_t d);
// For a native or action with lit-word arguments (foreach's, repeat's
// word), which has no descriptor: the one its call by a word is made with
// (call_other), its get-word bits naming those arguments and no other bit
// but the arity and the typeset tests, as its spec cache keeps it. 0 for
// any other function, one whose cache is not built yet, and one with a
// get-word argument, a `return:`, or a lit-word one that takes unset!.
uint32_t lit_native_descriptor(const Cell* fn);

// Operators (interpreter_operators.*).
uint32_t call_infix(const Cell* op_cell, const Cell* code, uint32_t index, uint32_t end,
                    const Cell* name);

// Statements (interpreter.cpp).
uint32_t assignment(const Cell* code, uint32_t index, uint32_t end, bool keep,
                    const Cell* partial);
// assignment's commonest way, a set-word whose value is a call of the
// function! `fn` by a word (`y: f x`), which the statement loop takes
// straight.
uint32_t function_assignment(const Cell* code, uint32_t index, uint32_t end, bool keep,
                             const Cell* fn);
// The same for a call of the function! `fn` that the path `value` (the
// code cell after the set-word) reaches, which the try noted in
// partial_method (`x: o/inc 2`).
uint32_t method_assignment(const Cell* code, uint32_t index, uint32_t end, bool keep,
                           const Cell* fn, const Cell* value);
// The same for a call of `either` or `if` (`fn`, which branching passed).
uint32_t branch_assignment(const Cell* code, uint32_t index, uint32_t end, bool keep,
                           const Cell* fn);
uint32_t held_branch_assignment(const Cell* code, uint32_t index, uint32_t end, bool keep,
                                const Cell* fn, context_cache* held, Cell* out);
uint32_t path_assignment(const Cell* code, uint32_t index, uint32_t end, bool keep);
// A statement that starts with a path (interpreter_paths.cpp): the index
// after it, its value placed as `keep` asks.
uint32_t path_statement(const Cell* code, const Cell* at, uint32_t next, uint32_t end,
                        bool keep);
// What a path statement reaches with nothing evaluated (path_reach): the
// word that names the call it makes (nullptr: the value is taken as it
// is), and the frame slot of the refinement that call uses, or NO_SLOT,
// or LEAD_CALL for a path function_path_call takes: a call by a path led
// by a function, or a path the general walk must take; or LOOKED_UP for a
// plain path with a step the hints do not hold (a map's, say), looked up
// from the value returned by the element `name`; or METHOD_CALL for a
// function reached part-way (a method with refinements: `o/bump/by 2`),
// `name` the element that reached it; path_aside takes these two, from
// `value`, the value returned.
struct path_target {
  const Cell* name;
  int32_t used;
  const Cell* value;
};
constexpr int32_t NO_SLOT = -1, LEAD_CALL = -2, LOOKED_UP = -3, METHOD_CALL = -4;
const Cell* path_reach(const Cell* path, path_target* target);
// path_reach for a path eval_lean meets (path_expression): its own copy,
// so that the loop's stays the one caller of its own, which is then taken
// in place there. (path_argument and its routines read a path in place.)
const Cell* path_reach_apart(const Cell* path, path_target* target);
// What path_reach found for the path `at` (`target`, LOOKED_UP or
// METHOD_CALL): the index after it, its value placed as `keep` asks.
uint32_t path_aside(const path_target* target, const Cell* at, const Cell* code, uint32_t next,
                    uint32_t end, bool keep);
// A path where an expression starts (untraced), taken as the statement
// loop takes a path statement (reached_path): the index after it, its
// value placed as `keep` asks. An argument, an operand or a set-word's
// value that is a path call (`add 1 g/twice 1`) is then made as the
// statement is, not through eval_path's walk.
uint32_t path_expression(const Cell* code, const Cell* at, uint32_t next, uint32_t end,
                         bool keep);
// An argument (an operator's right operand when `infix`) or a set-word's
// value that is the path at `index`, pushed as eval_lean pushes it, with
// the infix operators after it unless `infix`, without eval_lean's
// dispatch: the index after it.
uint32_t path_argument(const Cell* code, uint32_t index, uint32_t end, bool infix);
// A call by a path whose first word holds the function `fn` (else the
// path by the general walk), untraced: the index after it, its value
// placed as `keep` asks.
uint32_t function_path_call(const Cell* fn, const Cell* path, const Cell* code, uint32_t index,
                            uint32_t end, bool keep);

}  // namespace kez::interpreter
