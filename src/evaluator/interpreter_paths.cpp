// Paths, and calls with refinements.
//
// eval_path takes a path untraced through quick_path when its steps are
// plain, else walks it in walk_path, the general and traced walk, which
// raises what it meets in order and tells an owner of a change.
//
// Invariants: a quick path reads before it changes anything, so whatever
// it cannot take goes whole to walk_path; a set-path's value is the
// caller's result slot; an object's field set here is set as the object's
// path action sets it (marked, then its owner told).
#include "evaluator/interpreter_statements.h"
#include "foundation/hashtable.h"
#include "types/map.h"
#include "types/pair.h"
#include "values/series.h"

namespace kez::interpreter {

std::array<field_hint, 256> field_hints{};

namespace {

// Refined calls and quick paths ----------------------------------------------------
//
// Untraced, a call whose refinements are plain words of its path
// (`find/skip s x 2`), or a plain call of a function! with refinements,
// fetches straight into its frame: the required arguments as fetch_lean
// fetches them, then the refinement cells and locals of a function!, then
// each refinement's arguments in the path's order, with the general path's
// checks, errors and argument numbers. The refinements are looked up in
// the spec cache before anything is evaluated: a get-word or any other
// element, a refinement the spec lacks or that the path names twice send
// the call, untouched, to fetch_arguments, which raises what it meets in
// its order. A routine is called as a function! is, its body a C++
// routine. Lit-word or `return:` required arguments (no descriptor) go
// there as well. A path led by a word holding a function is such a call
// from its first step: a statement makes it without walking the path
// (function_path), and a function! whose descriptor holds its unused
// slots is called as a call by its word is (call_refined_function).
//
// A path read walks objects in place, and takes an event!, block!, map!
// or pair! step through the type's own path action with its cells on the
// stack, as eval_path does. Reading a value changes nothing, so anything
// else met before the first call or assignment (a paren, a field that is
// missing or unset, a type not listed) hands the whole path to eval_path,
// which walks it again from the start and raises what it meets in order.

// A path seldom names more refinements than this; more go the general way.
constexpr int32_t QUICK_REFINEMENTS = 8;
// Nor does a refinement take more arguments than this (refinement_use).
constexpr int32_t QUICK_ARGUMENTS = 8;

struct refinement_use {
  int32_t at;            // cache position
  int32_t ordinal;       // natives: the refinement's ordinal
  uint32_t slot;         // functions: the frame slot of its cell
  bool takes_arguments;  // an argument follows it in the spec
  // Functions: its arguments when each is evaluated (none a lit-word, a
  // get-word or `return:`), else -1.
  int8_t plain_args;
};

inline uint32_t arg_kind_of(const Cell* e) { return (e->header >> ARG_KIND_SHIFT) & 3; }

// The plans of the refined calls that name one refinement (`g/twice 1`),
// the commonest, by spec cache and symbol, so that a call made again
// finds its refinement without searching the spec. A spec cache is never
// changed once built (a function that needs another is given a new
// block), and a block's node is freed, and may then be taken by another,
// only by a collection, which empties the plans (clear_slot_hints).
struct alignas(32) plan_hint {
  node_t cache;
  uint32_t sym;
  refinement_use use;
  bool native;
  // The frame slot of a function!'s refinement that takes no argument,
  // else -1: all hinted_refinement_slot needs, read at once.
  int32_t lean_slot;
};
std::array<plan_hint, 64> plan_hints{};

inline __attribute__((always_inline)) plan_hint& plan_for(node_t cache, uint32_t sym) {
  return plan_hints[(cache ^ sym) & 63];
}

// The refinements named by the words of `refinements` (a path positioned at
// its first refinement), found in the cache as fetcher::find_refinement
// finds them; -1 when the general fetch must take the call.
inline __attribute__((always_inline)) int32_t plan_refinements(const Cell* cache, bool native,
                                                               const Cell* refinements,
                                                               refinement_use* uses) {
  if (!refinements) return 0;
  series_buffer* pb = GET_BUFFER(refinements);
  const Cell* el = cell_head(pb) + refinements->w1;
  const Cell* tail = reinterpret_cast<const Cell*>(pb->tail_ptr());
  if (el >= tail) return 0;
  if (tail - el > QUICK_REFINEMENTS) return -1;
  bool one = tail - el == 1 && TYPE_OF(el) == TYPE_WORD;
  uint32_t one_sym = el->w2;
  if (one) {
    const plan_hint& h = plan_for(cache->w2, one_sym);
    if (key_is(&h, cache->w2, el->w2) && h.native == native) [[likely]] {
      uses[0] = h.use;
      return 1;
    }
  }
  series_buffer* cb = GET_BUFFER(cache);
  const Cell* e = cell_head(cb);
  // The cache ends with its locals' count, which is no argument.
  int32_t count = int32_t(cb->used() / sizeof(Cell)) - 1;
  int32_t n = 0;
  for (; el < tail; el++) {
    if (TYPE_OF(el) != TYPE_WORD) return -1;
    // The same symbol, the commonest match, needs no canonical lookup.
    uint32_t sym = el->w2, canon = 0;
    int32_t ordinal = 0, at = -1;
    uint32_t slot = 0;
    for (int32_t i = 0; i < count; i++) {
      if (TYPE_OF(&e[i]) == TYPE_REFINEMENT) {
        ordinal++;
        if (e[i].w2 == sym) {
          at = i;
          break;
        }
        if (!canon) canon = symbol::resolve(sym);
        if (symbol::resolve(e[i].w2) == canon) {
          at = i;
          break;
        }
      } else if (arg_kind_of(&e[i]) == ARG_RETURN) {
        continue;
      }
      if (!native) slot++;
    }
    if (at < 0) return -1;
    for (int32_t u = 0; u < n; u++)
      if (uses[u].at == at) return -1;
    bool takes = false, plain = true;
    int32_t args = 0;
    for (int32_t i = at + 1; i < count && TYPE_OF(&e[i]) != TYPE_REFINEMENT; i++) {
      uint32_t kind = arg_kind_of(&e[i]);
      if (kind != ARG_RETURN) takes = true;
      if (kind == ARG_NORMAL) args++;
      else plain = false;
    }
    uses[n++] = {at, ordinal, slot, takes, int8_t(plain && args <= QUICK_ARGUMENTS ? args : -1)};
  }
  if (one)
    plan_for(cache->w2, one_sym) = {cache->w2, one_sym, uses[0], native,
                                    native || uses[0].takes_arguments ? -1
                                                                      : int32_t(uses[0].slot)};
  return n;
}

// The frame slot of the refinement of `fn` that `el` names, when `fn` is a
// function! with refinements, a call planned this one before
// (plan_refinements) and it takes no argument; else -1, and the call is
// planned as it is made. A plan of a function! is made only where its
// spec has the refinement, and a function! with refinements whose calls
// are planned has a refined descriptor (call_refined_function,
// call_refined_framed): a hint found says so of the cache it names.
inline __attribute__((always_inline)) int32_t hinted_refinement_slot(const Cell* fn,
                                                                     const Cell* el) {
  if (TYPE_OF(fn) != TYPE_FUNCTION || TYPE_OF(el) != TYPE_WORD) return -1;
  const Cell* cache = spec_cache_cell(fn);
  if (TYPE_OF(cache) != TYPE_BLOCK) return -1;
  const plan_hint& h = plan_for(cache->w2, el->w2);
  if (!key_is(&h, cache->w2, el->w2)) return -1;
  return h.lean_slot;
}

// The plan of a call of `fn` by the refinement `el` names alone, made
// before (plan_refinements) for a function! (NATIVE false) or for a native
// or an action (true), else nullptr; see hinted_refinement_slot.
template <bool NATIVE>
inline __attribute__((always_inline)) const plan_hint* planned_use(const Cell* fn,
                                                                  const Cell* el) {
  uint32_t t = TYPE_OF(fn);
  if ((NATIVE ? t != TYPE_NATIVE && t != TYPE_ACTION : t != TYPE_FUNCTION) ||
      TYPE_OF(el) != TYPE_WORD)
    return nullptr;
  const Cell* cache = spec_cache_cell(fn);
  if (TYPE_OF(cache) != TYPE_BLOCK) return nullptr;
  const plan_hint& h = plan_for(cache->w2, el->w2);
  if (!key_is(&h, cache->w2, el->w2) || h.native != NATIVE) return nullptr;
  return &h;
}
inline const plan_hint* function_plan(const Cell* fn, const Cell* el) {
  return planned_use<false>(fn, el);
}

// The number of the argument at cache position `at`, as the spec counts
// them (fetcher::number_at), for an error.
uint32_t argument_number(const Cell* cache, int32_t at) {
  const Cell* e = cell_head(GET_BUFFER(cache));
  uint32_t n = 0;
  for (int32_t i = 0; i < at; i++)
    if (TYPE_OF(&e[i]) == TYPE_REFINEMENT || arg_kind_of(&e[i]) != ARG_RETURN) n++;
  return n;
}

// A lit-word or get-word argument at `index` with no operator after it,
// pushed as eval_lean would give it; false, with nothing done, otherwise.
inline __attribute__((always_inline)) bool take_word_argument(const Cell* code, uint32_t index,
                                                              uint32_t end) {
  const Cell* at = code_at(code, index);
  uint32_t t = TYPE_OF(at);
  if (t != TYPE_LIT_WORD && t != TYPE_GET_WORD) return false;
  if (index + 1 < end) {
    const Cell* next = code_at(code, index + 1);
    if (TYPE_OF(next) == TYPE_WORD) {
      const Cell* op = bound_value(next);
      if (op && TYPE_OF(op) == TYPE_OP) return false;
    }
  }
  Cell w = *at;
  if (t == TYPE_LIT_WORD) {
    w.header = TYPE_WORD;
    stack::push(w);
  } else {
    Cell v = *word_value(&w);
    stack::push(v);
  }
  return true;
}

// The required arguments of a call opened by call_refined or access_any:
// a first argument that take_word_argument takes is checked at once, the
// others are fetched as fetch_lean fetches them.
inline __attribute__((always_inline)) uint32_t fetch_required(const Cell* fn, uint32_t d,
                                                              const Cell* code, uint32_t index,
                                                              uint32_t end, const Cell* name) {
  uint32_t first = 0;
  if ((d & DESC_ARITY_MASK) && !(d & (1u << DESC_GET_SHIFT))) {
    end = code_end(code, end);
    if (index < end && take_word_argument(code, index, end)) {
      index++;
      check_argument(fn, d, name, 0);
      first = 1;
    }
  }
  return fetch_lean(fn, d, code, index, end, name, first, false);
}

inline int32_t object_slot(node_t ctx, uint32_t sym);


// A datatype test (`object? face`, `none? :r`) of a value that needs no
// evaluation (a literal, a word holding a value, a get-word or lit-word of
// a bound word) with no operator after it: its answer pushed without the
// routine's frame, which nothing could observe, as nothing can fail or
// call code. False, with nothing done, for any other argument.
inline bool quick_type_test(const Cell* fn, const Cell* code, uint32_t& index, uint32_t end) {
  uint32_t tested = tested_type_of(fn);
  if (!tested) return false;
  end = code_end(code, end);
  if (index >= end) return false;
  const Cell* at = code_at(code, index);
  uint32_t t = TYPE_OF(at);
  if (t == TYPE_WORD) {
    const Cell* v = bound_value(at);
    if (!v || !WORD_VALUE_READY[TYPE_OF(v)]) return false;
    t = TYPE_OF(v);
  } else if (t == TYPE_GET_WORD) {
    const Cell* v = bound_value(at);
    if (!v) return false;
    t = TYPE_OF(v);
  } else if (t == TYPE_LIT_WORD) {
    t = TYPE_WORD;
  } else if (t == TYPE_PATH) {
    const Cell* v = path_value(at);
    if (!v) return false;
    t = TYPE_OF(v);
  } else if (!SELF_EVALUATING[t]) {
    return false;
  }
  if (index + 1 < end) {
    const Cell* next = at + 1;
    if (TYPE_OF(next) == TYPE_WORD) {
      const Cell* op = bound_value(next);
      if (!op || TYPE_OF(op) == TYPE_OP) return false;
    }
  }
  stack::push(make_logic(t + 1 == tested));
  index++;
  return true;
}

// The arguments of a refinement used in a call opened by call_refined
// (`use`), fetched in the spec's order with the general path's checks and
// argument numbers: a native's pushed, a function!'s stored in the slots
// after its refinement's. The index after them.
inline __attribute__((always_inline)) uint32_t fetch_refinement_arguments(const Cell* fn, const Cell* name,
                                                              const Cell* cache,
                                                              const refinement_use& use,
                                                              bool native, const Cell* code,
                                                              uint32_t index, uint32_t end) {
  uint32_t argpos = use.slot + 1;
  // The cache is read again for each argument: evaluating one can move it.
  for (int32_t i = use.at + 1;; i++) {
    series_buffer* cb = GET_BUFFER(cache);
    if (uint32_t(i + 1) >= cb->used() / sizeof(Cell)) break;
    Cell e = cell_head(cb)[i];
    if (TYPE_OF(&e) == TYPE_REFINEMENT) break;
    uint32_t kind = arg_kind_of(&e);
    if (kind == ARG_RETURN) continue;
    end = code_end(code, end);
    if (index >= end) {
      if (kind == ARG_LIT && typeset::has(&e, TYPE_UNSET)) stack::push(unset_value);
      else no_arg(fn, name, argument_number(cache, i));
    } else if (kind == ARG_NORMAL && take_word_argument(code, index, end)) {
      index++;
    } else if (uint32_t after = kind == ARG_NORMAL ? quick_expression(code_view(code), index,
                                                                       end, false, stack::top)
                                                    : 0) {
      stack::push_new();
      index = after;
    } else {
      index = fetch_one(kind, code, index, end, false);
      if (stack::pending()) return index;
    }
    Cell* got = stack::top - 1;
    if (!typeset::has(&e, TYPE_OF(got))) expect_arg(fn, name, got, argument_number(cache, i));
    if (!native) {
      stack::arguments()[argpos++] = *got;
      stack::top--;
    }
  }
  return index;
}

// The unused slots of a refined function! as its descriptor holds them
// (DESC_SLOTS_SHIFT): false for a refinement, none for the rest.
inline __attribute__((always_inline)) void push_unused_slots(uint32_t slots) {
  for (; slots > 1; slots >>= 1) stack::push(slots & 1 ? false_value : none_value);
}

// A refined call of a function! whose descriptor holds its unused slots,
// made as call_lean_from makes a call by its word: its required arguments
// fetched alike, its unused slots pushed from the descriptor, then each
// refinement used set true and its arguments fetched in the path's order.
// False, with nothing done, when call_refined_framed must take it.
inline __attribute__((always_inline)) bool call_refined_function(const Cell* fn_in,
                                                                 const Cell* code,
                                                                 uint32_t& index, uint32_t end,
                                                                 const Cell* refinements,
                                                                 const Cell* name) {
  const Cell* held = spec_cache_cell(fn_in);
  if (TYPE_OF(held) != TYPE_BLOCK) return false;
  uint32_t d = held->w3;
  uint32_t slots = (d >> DESC_SLOTS_SHIFT) & DESC_MAX_LOCALS;
  if (!refined_call(d) || !slots) return false;
  Cell cache = *held;
  refinement_use uses[QUICK_REFINEMENTS];
  int32_t n = plan_refinements(&cache, false, refinements, uses);
  if (n < 0) return false;
  depth_guard();
  Cell* base = stack::push(fn_in);
  const Cell* fn = base;
  open_call_frame(fn, name, base + 1);
  code_view view(code);
  index = fetch_lean_in<false, true, true, true>(view, fn, d, index, end, name, 0, false);
  if (stack::pending()) return true;
  push_unused_slots(slots);
  for (int32_t u = 0; u < n; u++) {
    stack::arguments()[uses[u].slot] = true_value;
    if (!uses[u].takes_arguments) continue;
    index = fetch_refinement_arguments(fn, name, &cache, uses[u], false, code, index, end);
    if (stack::pending()) return true;
  }
  // Its locals are in place: invoke pushes none.
  bool below = invoke<true>(fn, d & ~(uint32_t(DESC_MAX_LOCALS) << DESC_LOCALS_SHIFT), name);
  if (stack::pending()) return true;
  close_call(below);
  return true;
}

// The arguments of a refinement used in a planned call (`use`), each
// evaluated (its plain_args), fetched with the general path's checks,
// errors and argument numbers: a native's (NATIVE) left pushed, a
// function!'s stored in the slots after its refinement's. The index after
// them.
template <bool NATIVE>
inline __attribute__((always_inline)) uint32_t plain_refinement_arguments(
    const Cell* fn, const Cell* name, const Cell* cache, const refinement_use& use,
    const Cell* code, uint32_t index, uint32_t end) {
  for (int32_t i = 0; i < use.plain_args; i++) {
    int32_t at = use.at + 1 + i;
    end = code_end(code, end);
    if (index >= end) no_arg(fn, name, argument_number(cache, at));
    if (uint32_t after = quick_expression(code_view(code), index, end, false, stack::top)) {
      stack::push_new();
      index = after;
    } else {
      index = fetch_one(ARG_NORMAL, code, index, end, false);
      if (stack::pending()) return index;
    }
    Cell* got = stack::top - 1;
    if (!typeset::has(cell_head(GET_BUFFER(cache)) + at, TYPE_OF(got)))
      expect_arg(fn, name, got, argument_number(cache, at));
    if (!NATIVE) {
      stack::arguments()[use.slot + 1 + uint32_t(i)] = *got;
      stack::top--;
    }
  }
  return index;
}

// The frame of a call by one refinement planned before, of a native or
// an action (NATIVE) or a function!: the function value pushed below it,
// its spec cache read into `cache` (read again for each of the
// refinement's arguments: evaluating one can move it), its required
// arguments fetched as a call by its word fetches them. `base` is the
// function value's cell; the index after the required arguments.
template <bool NATIVE>
inline __attribute__((always_inline)) uint32_t open_planned_call(const Cell* fn_in,
                                                                 const Cell* code,
                                                                 uint32_t index, uint32_t end,
                                                                 const Cell* name, Cell* cache,
                                                                 Cell** base) {
  *cache = *spec_cache_cell(fn_in);
  uint32_t d = cache->w3;
  depth_guard();
  Cell* fn = stack::push(fn_in);
  *base = fn;
  if (NATIVE) stack::open_eval_native_frame(name, fn + 1);
  else stack::open_eval_function_frame(name, fn->w1, fn + 1);
  code_view view(code);
  // (A function!'s required arguments beside a refinement's are rarer:
  // fetched by the lighter loop, which leaves calls to eval_argument.)
  return fetch_lean_in<false, true, false, NATIVE, false>(view, fn, d, index, end, name, 0,
                                                           false);
}

// A call of the function! `fn_in` by one refinement, planned before
// (`use`), that takes arguments, each evaluated (`bump/by 2`): made as
// call_lean_from makes a call by a word, the refinement's slot set true
// once the unused ones are pushed (call_refined_kept), then its arguments
// fetched into the slots after it, with the general path's checks,
// errors and argument numbers. Its value pushed.
__attribute__((noinline)) uint32_t call_refined_arguments(const Cell* fn_in, const Cell* code,
                                                          uint32_t index, uint32_t end,
                                                          const Cell* name,
                                                          refinement_use use) {
  Cell cache;
  Cell* base;
  index = open_planned_call<false>(fn_in, code, index, end, name, &cache, &base);
  if (stack::pending()) return index;
  const Cell* fn = base;
  uint32_t d = cache.w3;
  if (uint32_t slots = (d >> DESC_SLOTS_SHIFT) & DESC_MAX_LOCALS) push_unused_slots(slots);
  else push_unused_refinements(&cache);
  stack::arguments()[use.slot] = true_value;
  index = plain_refinement_arguments<false>(fn, name, &cache, use, code, index, end);
  if (stack::pending()) return index;
  // Its locals are in place: invoke pushes none.
  bool below =
      invoke_function<true>(fn, d & ~(uint32_t(DESC_MAX_LOCALS) << DESC_LOCALS_SHIFT), name);
  if (stack::pending()) return index;
  close_call(below);
  return index;
}

// A call of the native or action `fn_in` by one refinement, planned before
// (`use`: `copy/part s 5`, `append/only b x`), untraced as it begins: its
// required arguments fetched as a call by its word fetches them
// (native_call), then the refinement's, with the general path's checks,
// errors and argument numbers. Its value pushed. (set and get, whose path
// calls access_any takes first, come here only from path_call.)
__attribute__((noinline)) uint32_t call_refined_native(const Cell* fn_in, const Cell* code,
                                                       uint32_t index, uint32_t end,
                                                       const Cell* name,
                                                       refinement_use use) {
  Cell cache;
  Cell* base;
  index = open_planned_call<true>(fn_in, code, index, end, name, &cache, &base);
  if (stack::pending()) return index;
  const Cell* fn = base;
  int32_t refs[32];
  std::fill(std::begin(refs), std::end(refs), -1);
  refs[use.ordinal - 1] = int32_t(stack::top - stack::arguments());
  if (use.plain_args > 0) {
    index = plain_refinement_arguments<true>(fn, name, &cache, use, code, index, end);
    if (stack::pending()) return index;
  } else if (use.takes_arguments) {
    index = fetch_refinement_arguments(fn, name, &cache, use, true, code, index, end);
    if (stack::pending()) return index;
  }
  // Tracing may have begun in the arguments: the general path's events.
  if (trace::on && trace::fire(trace::EV_CALL, code, int32_t(index), name, fn)) return index;
  if (TYPE_OF(fn) == TYPE_NATIVE) natives::table[fn->w1 - 1](false, refs);
  else actions::entries[fn->w1 - 1](refs);
  if (stack::pending()) return index;
  stack::pop_frame();
  if (trace::on) {
    Cell result = base[1];
    if (trace::fire(trace::EV_RETURN, code, int32_t(index), name, &result)) return index;
  }
  *base = base[1];
  stack::top = base + 1;
  return index;
}

// The native route above for a call by `fn` with the path's rest `el`
// (one element), when a call planned it before and the native takes its
// arguments plainly; 0 (nothing done) otherwise. `name` is a word.
inline __attribute__((always_inline)) uint32_t planned_native_call(const Cell* fn, const Cell* el,
                                                                   const Cell* code,
                                                                   uint32_t index, uint32_t end,
                                                                   const Cell* name) {
  const plan_hint* h = planned_use<true>(fn, el);
  // (`case` and `switch`, called by their words through call_branching,
  // take their refinements plainly.)
  if (!h || !(spec_cache_cell(fn)->w3 & (DESC_PLAIN | DESC_BRANCHING))) return 0;
  return call_refined_native(fn, code, index, end, name, h->use);
}

// planned_native_call for the native or action `fn` called by a path of
// two words, `first` its first (which names the call), but for set and
// get, whose path calls access_any takes.
inline __attribute__((always_inline)) uint32_t planned_native_path(const Cell* fn,
                                                                   const Cell* first,
                                                                   const Cell* code,
                                                                   uint32_t index, uint32_t end) {
  if (TYPE_OF(fn) == TYPE_NATIVE && (fn->w1 == natives::ID_SET || fn->w1 == natives::ID_GET))
    return 0;
  Cell name = *first;
  return planned_native_call(fn, first + 1, code, index, end, &name);
}

// call_refined once the call is known to need its frame.
inline __attribute__((always_inline)) bool call_refined_framed(const Cell* fn_in,
                                                               const Cell* code,
                                                               uint32_t& index, uint32_t end,
                                                               const Cell* refinements,
                                                               const Cell* name_in) {
  uint32_t type = TYPE_OF(fn_in);
  const Cell* held = spec_cache_cell(fn_in);
  if (TYPE_OF(held) != TYPE_BLOCK) return false;
  Cell cache = *held;
  uint32_t d = cache.w3;
  bool native = type == TYPE_NATIVE || type == TYPE_ACTION;
  // (`case` and `switch`, called by their words through call_branching,
  // take their refinements plainly.)
  if (!(d & (DESC_PLAIN | DESC_BRANCHING)) && (native || !refined_call(d))) return false;
  refinement_use uses[QUICK_REFINEMENTS];
  int32_t n = plan_refinements(&cache, native, refinements, uses);
  if (n < 0) return false;

  Cell fn = *fn_in;
  Cell name = name_in && TYPE_OF(name_in) == TYPE_WORD ? *name_in : words::anon_marker_word;
  depth_guard();
  Cell* base = stack::push(fn);
  if (native) stack::open_eval_native_frame(&name);
  else stack::open_eval_function_frame(&name, fn.w1);
  if (type == TYPE_FUNCTION) {
    // A function!'s required arguments are fetched as a call by its word
    // fetches them (call_lean_from).
    code_view view(code);
    index = fetch_lean_in<false, true, true, true>(view, &fn, d, index, end, &name, 0, false);
  } else {
    index = fetch_required(&fn, d, code, index, end, &name);
  }
  if (stack::pending()) return true;
  int32_t refs[32];
  if (native) {
    if (n) std::memcpy(refs, NO_REFINEMENTS, sizeof refs);
  } else if (uint32_t slots = type == TYPE_FUNCTION && refined_call(d)
                                  ? (d >> DESC_SLOTS_SHIFT) & DESC_MAX_LOCALS
                                  : 0) {
    push_unused_slots(slots);
  } else {
    // Refinement cells (false) and their arguments (none), then the locals;
    // the used ones are set below.
    push_unused_refinements(&cache);
  }
  for (int32_t u = 0; u < n; u++) {
    const refinement_use& use = uses[u];
    if (native) refs[use.ordinal - 1] = int32_t(stack::top - stack::arguments());
    else stack::arguments()[use.slot] = true_value;
    // A refinement without arguments (the commonest) has nothing to fetch.
    if (!use.takes_arguments) continue;
    index = fetch_refinement_arguments(&fn, &name, &cache, use, native, code, index, end);
    if (stack::pending()) return true;
  }
  if (native) {
    // Tracing may have begun in the arguments: the general path's events.
    if (trace::on && trace::fire(trace::EV_CALL, code, int32_t(index), &name, &fn)) return true;
    const int32_t* used = n ? refs : NO_REFINEMENTS;
    if (type == TYPE_NATIVE) natives::table[fn.w1 - 1](false, used);
    else actions::entries[fn.w1 - 1](used);
    if (stack::pending()) return true;
    stack::pop_frame();
    Cell result = base[1];
    if (trace::on && trace::fire(trace::EV_RETURN, code, int32_t(index), &name, &result))
      return true;
  } else if (type == TYPE_ROUTINE) {
    if (trace::on && trace::fire(trace::EV_CALL, code, int32_t(index), &name, &fn)) return true;
    run_routine(&fn);
    if (stack::pending()) return true;
    stack::pop_function_frame();
    Cell result = base[1];
    if (trace::on && trace::fire(trace::EV_RETURN, code, int32_t(index), &name, &result))
      return true;
  } else {
    // The locals are in place already. A body begun in place (invoke's
    // QUICK_BODY, as a call by a word begins it) gives its value over the
    // function value, the cell the call leaves it in.
    bool below =
        invoke<true>(base, d & ~(uint32_t(DESC_MAX_LOCALS) << DESC_LOCALS_SHIFT), &name);
    if (stack::pending()) return true;
    stack::pop_function_frame();
    if (below) {
      stack::top = base + 1;
      return true;
    }
  }
  *base = base[1];
  stack::top = base + 1;
  return true;
}

}  // namespace

bool call_refined(const Cell* fn_in, const Cell* code, uint32_t& index, uint32_t end,
                  const Cell* refinements, const Cell* name_in) {
  if (trace::on) return false;
  if (TYPE_OF(fn_in) == TYPE_ROUTINE && !refinements && quick_type_test(fn_in, code, index, end))
    return true;
  return call_refined_framed(fn_in, code, index, end, refinements, name_in);
}

namespace {

// A call of the function found in a path, with the path's rest as its
// refinements; its value placed as `keep` asks, the top at `start_top`
// before it. Only untraced paths call it, with a rest that rules out
// call_refined's datatype test: the framed call is made at once. The
// refinements are read before anything is evaluated, so the path need not
// be kept; the general call, which reads them as it goes, keeps it on the
// stack (as eval_path does).
uint32_t path_call(const Cell* fn, const Cell* code, uint32_t index, uint32_t end,
                   const Cell* rest, const Cell* name, bool keep, Cell* start_top) {
  // One refinement a call planned before is used as function_path_call
  // uses it: by the routine of a call by a word (call_refined_kept) when
  // it takes no argument, by call_refined_arguments when it takes
  // evaluated ones.
  series_buffer* rb = GET_BUFFER(rest);
  const Cell* el = cell_head(rb) + rest->w1;
  if (reinterpret_cast<const Cell*>(rb->tail_ptr()) - el == 1) {
    if (const plan_hint* h = function_plan(fn, el)) {
      if (h->lean_slot >= 0) {
        index = call_refined_kept(fn, code, index, end, name, uint32_t(h->lean_slot));
        if (!keep && !stack::pending()) place_result(stack::top - 1, false);
        return index;
      }
      if (h->use.plain_args > 0) {
        index = call_refined_arguments(fn, code, index, end, name, h->use);
        if (!keep && !stack::pending()) place_result(stack::top - 1, false);
        return index;
      }
    } else if (TYPE_OF(name) == TYPE_WORD) {
      if (uint32_t after = planned_native_call(fn, el, code, index, end, name)) {
        if (!keep && !stack::pending()) place_result(stack::top - 1, false);
        return after;
      }
    }
  }
  if ((TYPE_OF(fn) == TYPE_FUNCTION && call_refined_function(fn, code, index, end, rest, name)) ||
      call_refined_framed(fn, code, index, end, rest, name)) {
    if (!keep && !stack::pending()) place_result(stack::top - 1, false);
    return index;
  }
  stack::push(rest);
  Cell f = *fn;
  index = call_any_function(&f, code, index, end, true, rest, name, nullptr, 0, false);
  if (stack::pending()) return index;
  Cell r = *(stack::top - 1);
  stack::top = start_top;
  place_result(&r, keep);
  return index;
}

// A call by a path whose first word holds a function, `fn` (`g/twice 1`,
// `set/any 'x v`): the rest of the path are its refinements.
uint32_t call_by_path(const Cell* fn, const Cell* path, const Cell* first, uint32_t len,
                      const Cell* code, uint32_t index, uint32_t end, bool keep,
                      Cell* start_top);

// The types whose path steps quick_path takes through their action: reading
// them changes nothing and calls no code.
inline bool quick_step_type(uint32_t t) {
  return t == TYPE_EVENT || t == TYPE_BLOCK || t == TYPE_MAP || t == TYPE_PAIR || t == TYPE_STRING;
}

// The slots object paths found last, by word table and symbol: the objects
// made from one prototype share its table until one of them adds a word,
// so one entry serves them all. A table's node is freed, and may then be
// taken by another table, only by a collection, which empties the hints
// (clear_slot_hints, a mark callback); between collections a table is
// only ever appended to (a shared one is copied by the context that adds
// to it, and left as it was), so the slot a lookup found for a symbol
// stays the slot it finds. 256 entries hold the fields a program's inner
// loops read, at 4 KB. They are indexed by the low bits of table and
// symbol: both are handed out in sequence, so the fields of one table, and
// one field of a few tables, land apart.
//
// Only a context whose values are a heap block is noted, and contexts
// share a table only when their values are kept alike (context::create):
// a hit's values are then the block its record names, never on the stack
// nor missing.
struct alignas(16) slot_hint {
  node_t table;
  uint32_t sym;
  uint32_t slot;
};
std::array<slot_hint, 256> slot_hints{};

inline __attribute__((always_inline)) slot_hint& hint_for(node_t table, uint32_t sym) {
  return slot_hints[uint8_t(table ^ sym)];
}

// The table hints above serve the objects of one prototype, each missing
// in the field hints (interpreter_core.h), which paths read first, the
// first time it is read.

// Field `sym` of context `ctx`, whose record is `rec`, noted at slot `k`
// in the field hints, when the context is an object's (or the global one)
// and its values a heap block.
inline __attribute__((always_inline)) void note_field(node_t ctx, uint32_t sym, const Cell* rec,
                                                      uint32_t k) {
  uint32_t kind = (rec->header & CONTEXT_KIND_MASK) >> CONTEXT_KIND_SHIFT;
  if (kind == CONTEXT_OBJECT || kind == CONTEXT_GLOBAL)
    field_hint_for(ctx, sym) = {ctx, sym, rec->w2, k,
                                uint32_t(sizeof(series_buffer) + k * sizeof(Cell)),
                                k < context::MARK_BITS ? 1u << k : 0};
}

// The slot of symbol `sym` in the context (context::find_word), or -1,
// noted in both hints where its values are a heap block: the lookup the
// table hints do not hold.
__attribute__((noinline)) int32_t slot_looked_up(node_t ctx, uint32_t sym) {
  int32_t k = context::find_word(ctx, sym, true);
  if (k < 0) return k;
  const Cell* rec = context::record(ctx);
  if (!(rec->header & CONTEXT_ON_STACK) && rec->w2) {
    hint_for(rec->w1, sym) = {rec->w1, sym, uint32_t(k)};
    note_field(ctx, sym, rec, uint32_t(k));
  }
  return k;
}

// The table hint for field `sym` of context `ctx` (whose record goes to
// `rec`) when it holds the field and the context's values are a heap
// block, the field then noted in the field hints; else nullptr. It makes
// no call.
inline __attribute__((always_inline)) const slot_hint* table_hint(node_t ctx, uint32_t sym,
                                                                  const Cell** rec_out) {
  const Cell* rec = *rec_out = context::record(ctx);
  const slot_hint& th = hint_for(rec->w1, sym);
  if (!key_is(&th, rec->w1, sym) || (rec->header & CONTEXT_ON_STACK) || !rec->w2)
      [[unlikely]]
    return nullptr;
  note_field(ctx, sym, rec, th.slot);
  return &th;
}

// The slot of field `sym` of context `ctx` when the table hints hold it,
// else nullptr (table_hint).
inline __attribute__((always_inline)) Cell* table_slot(node_t ctx, uint32_t sym) {
  const Cell* rec;
  const slot_hint* th = table_hint(ctx, sym, &rec);
  return th ? found_slot(cells_of(memory::buffer(rec->w2))) + th->slot : nullptr;
}

// The slot of symbol `sym` in the context, or -1, noted in the hints. Out
// of line: its callers' hits, taken in place, then need no saved
// registers; and a hit here (an object of a prototype whose field another
// of its objects was read by) makes no call either.
__attribute__((noinline)) int32_t object_slot_missed(node_t ctx, uint32_t sym) {
  const Cell* rec;
  const slot_hint* th = table_hint(ctx, sym, &rec);
  return th ? int32_t(th->slot) : slot_looked_up(ctx, sym);
}

// The slot of field `sym` of context `ctx` looked up in its words, else
// nullptr: the table hints do not hold it.
__attribute__((noinline)) Cell* field_looked_up(node_t ctx, uint32_t sym) {
  int32_t k = slot_looked_up(ctx, sym);
  if (k < 0) return nullptr;
  Cell* vals = values_of(ctx);
  return vals ? vals + k : nullptr;
}

// object_slot_missed's slot itself, else nullptr: a field read over the
// many objects of one prototype, which the field hints cannot hold at
// once, meets it at each object.
__attribute__((noinline)) Cell* field_slot_missed(node_t ctx, uint32_t sym) {
  if (Cell* slot = table_slot(ctx, sym)) [[likely]]
    return slot;
  return field_looked_up(ctx, sym);
}

// The slot of symbol `sym` in object context `ctx`, or -1.
inline __attribute__((always_inline)) int32_t object_slot(node_t ctx, uint32_t sym) {
  if (const field_hint* h = hint_of(ctx, sym)) [[likely]]
    return int32_t(h->slot);
  return object_slot_missed(ctx, sym);
}

// What eval_path's first step has for the value stepped from: the owner
// of the first word's context, unless global or an object.
Cell first_owner(const Cell* first) {
  node_t fctx = first->w1;
  if (fctx && fctx != context::global_node && TYPE_OF(context::owner(fctx)) != TYPE_OBJECT)
    return *context::owner(fctx);
  return none_value;
}

// Step `i` of `path` (from its `head`) through the path action of type `t`
// for a read, its cells pushed as eval_path's step pushes them: the answer
// (the caller resets the top). `parent` is the value `value` was reached
// from.
inline __attribute__((always_inline)) Cell* action_step(uint32_t t, const Cell& value,
                                                        const Cell& el, const Cell& path,
                                                        uint32_t head, uint32_t i,
                                                        const Cell& parent, const Cell& first,
                                                        bool get, bool last) {
  Cell* cells = stack::push(value);
  Cell* element = stack::push(el);
  Cell* out = stack::push(none_value);
  Cell* prev = stack::push(i > 1 ? cell_head(GET_BUFFER(&path))[head + i - 1] : none_value);
  Cell* grand = stack::push(i > 1 ? parent : first_owner(&first));
  path_step step{cells, element, nullptr, &path, i > 1 ? prev : nullptr, grand,
                 int32_t(i), false, get, false, last};
  actions::peek_eval_path(t)(step, out);
  return out;
}

// eval_path, untraced, for the paths described above: the index after the
// path, or NOT_QUICK, with nothing done, when eval_path must take it.
constexpr uint32_t NOT_QUICK = ~uint32_t(0);

// `set/any` and `get/any`, the way code keeps and reads a value that may be
// unset: the call as call_refined makes it (the path kept, the frame, the
// arguments fetched and checked in order), but a word's value is stored or
// read in place of the native's own call. NOT_QUICK, with
// nothing done, unless the native's spec has the path's refinement first
// and taking no argument, as set's and get's do; a target other than a
// word, or tracing begun in the arguments, calls the native itself.
__attribute__((noinline)) uint32_t access_any(const Cell* fn_in, const Cell* code,
                                              uint32_t index, uint32_t end, const Cell* rest,
                                              const Cell* name_in, bool keep, Cell* start_top) {
  const Cell* held = spec_cache_cell(fn_in);
  if (TYPE_OF(held) != TYPE_BLOCK) return NOT_QUICK;
  Cell cache = *held;
  uint32_t d = cache.w3;
  uint32_t arity = d & DESC_ARITY_MASK;
  bool is_set = fn_in->w1 == natives::ID_SET;
  if (!(d & DESC_PLAIN) || arity != (is_set ? 2u : 1u)) return NOT_QUICK;
  series_buffer* cb = GET_BUFFER(&cache);
  uint32_t count = cb->used() / sizeof(Cell);
  if (arity + 2 > count) return NOT_QUICK;
  const Cell* e = cell_head(cb);
  const Cell* ref = &e[arity];
  if (TYPE_OF(ref) != TYPE_REFINEMENT || ref->w3 != 1) return NOT_QUICK;
  const Cell* after_ref = &e[arity + 1];
  if (arity + 2 < count && TYPE_OF(after_ref) != TYPE_REFINEMENT &&
      arg_kind_of(after_ref) != ARG_RETURN)
    return NOT_QUICK;
  const Cell* el = cell_head(GET_BUFFER(rest)) + rest->w1;
  if (TYPE_OF(el) != TYPE_WORD ||
      (el->w2 != ref->w2 && symbol::resolve(el->w2) != symbol::resolve(ref->w2)))
    return NOT_QUICK;

  Cell fn = *fn_in;
  Cell name = *name_in;
  stack::push(rest);
  depth_guard();
  Cell* base = stack::push(fn);
  stack::open_eval_native_frame(&name);
  index = fetch_required(&fn, d, code, index, end, &name);
  if (stack::pending()) return index;
  Cell* args = stack::arguments();
  if (trace::on || TYPE_OF(args) != TYPE_WORD) [[unlikely]] {
    int32_t refs[32];
    std::memcpy(refs, NO_REFINEMENTS, sizeof refs);
    refs[0] = int32_t(stack::top - args);
    if (trace::on && trace::fire(trace::EV_CALL, code, int32_t(index), &name, &fn)) return index;
    natives::table[fn.w1 - 1](false, refs);
    if (stack::pending()) return index;
    stack::pop_frame();
    Cell result = base[1];
    if (trace::on && trace::fire(trace::EV_RETURN, code, int32_t(index), &name, &result))
      return index;
  } else {
    Cell target = args[0];
    if (is_set) {
      Cell value = args[1];
      set_word(&target, &value);
      args[0] = value;
    } else {
      args[0] = *word_value(&target);
    }
    stack::top = args + 1;
    stack::pop_frame();
  }
  Cell r = base[1];
  stack::top = start_top;
  place_result(&r, keep);
  return index;
}
uint32_t call_by_path(const Cell* fn, const Cell* path, const Cell* first, uint32_t len,
                      const Cell* code, uint32_t index, uint32_t end, bool keep,
                      Cell* start_top) {
  Cell rest = *path;
  rest.w1++;
  if (len == 2 && TYPE_OF(fn) == TYPE_NATIVE &&
      (fn->w1 == natives::ID_SET || fn->w1 == natives::ID_GET)) {
    uint32_t after = access_any(fn, code, index, end, &rest, first, keep, start_top);
    if (after != NOT_QUICK) return after;
  }
  return path_call(fn, code, index, end, &rest, first, keep, start_top);
}

inline __attribute__((always_inline)) uint32_t quick_path(const Cell* path_in, const Cell* code,
                                                          uint32_t index, uint32_t end, bool set,
                                                          bool get, bool keep) {
  Cell path = *path_in;
  series_buffer* pb = GET_BUFFER(&path);
  uint32_t head = path.w1, len = pb->used() / sizeof(Cell);
  if (head + 2 > len) return NOT_QUICK;
  len -= head;
  Cell first = cell_head(pb)[head];
  if (TYPE_OF(&first) != TYPE_WORD) return NOT_QUICK;
  Cell value = *word_value(&first);
  Cell* start_top = stack::top;
  if (is_function_type(TYPE_OF(&value))) {
    if (set || get) return NOT_QUICK;
    return call_by_path(&value, &path, &first, len, code, index, end, keep, start_top);
  }
  // `parent` is the value stepped from (first_owner at the first step).
  // Once a step
  // goes through an action, which may allocate, `hold` keeps the value
  // reached on the stack.
  Cell parent = none_value;
  Cell* hold = nullptr;
  for (uint32_t i = 1; i < len; i++) {
    Cell el = cell_head(GET_BUFFER(&path))[head + i];
    if (TYPE_OF(&el) == TYPE_GET_WORD) el = *word_value(&el);
    else if (TYPE_OF(&el) != TYPE_WORD && TYPE_OF(&el) != TYPE_INTEGER) break;
    if (TYPE_OF(&el) == TYPE_UNSET) break;
    bool last = i == len - 1;
    uint32_t ct = TYPE_OF(&value);
    uint32_t et = TYPE_OF(&el);
    if (ct == TYPE_OBJECT && (et == TYPE_WORD || et == TYPE_SET_WORD || et == TYPE_GET_WORD ||
                              et == TYPE_LIT_WORD)) {
      int32_t k = object_slot(value.w1, el.w2);
      if (k < 0) break;
      if (last && set) {
        // What the object's path action does with the slot found here: the
        // field marked set, then its owner told, the object and the value
        // kept on the stack meanwhile.
        Cell new_value = *stack::arguments();
        stack::push(value);
        stack::push(new_value);
        Cell w = *context::word_at(value.w1, uint32_t(k));
        Cell old = values_of(value.w1)[k];
        context::set_in(&w, &new_value, value.w1, false);
        if (value.w3) object::fire_on_set(&value, &w, &old, &new_value);
        stack::top = start_top;
        *stack::arguments() = new_value;
        if (keep) stack::push(new_value);
        return index;
      }
      const Cell* slot = values_of(value.w1) + k;
      if (TYPE_OF(slot) == TYPE_UNSET && !get) break;
      parent = value;
      value = *slot;
    } else if (ct == TYPE_EVENT && !set && et == TYPE_WORD && event::is_type_field(&el)) {
      // An event's type, the field dispatch code reads most, is a word of
      // the event cell itself: no path action, nothing allocated.
      parent = value;
      value = event::type_to_word(&value);
    } else if (!set && quick_step_type(ct)) {
      if (!hold) hold = stack::push(value);
      Cell out = *action_step(ct, value, el, path, head, i, parent, first, get, last);
      parent = value;
      value = out;
      *hold = value;
      stack::top = hold + 1;
    } else {
      break;
    }
    if (!set && !get && is_function_type(TYPE_OF(&value))) {
      Cell rest = path;
      rest.w1 += i + 1;
      Cell name = cell_head(GET_BUFFER(&path))[head + i];
      if (TYPE_OF(&name) != TYPE_WORD) name = words::anon_marker_word;
      stack::top = start_top;
      return path_call(&value, code, index, end, &rest, &name, keep, start_top);
    }
    if (last) {
      stack::top = start_top;
      if (set) return NOT_QUICK;  // not reached: a set's last step is an object's
      place_result(&value, keep);
      return index;
    }
  }
  stack::top = start_top;
  return NOT_QUICK;
}

// eval_path's general and traced walk.
__attribute__((noinline)) uint32_t walk_path(const Cell* path_in, const Cell* code,
                                             uint32_t index, uint32_t end, bool set, bool get,
                                             bool keep) {
  Cell path = *path_in;
  Cell* start_top = stack::top;
  // In set mode the value to assign is the current result slot.
  Cell new_value = set ? *stack::arguments() : unset_value;
  int32_t len = block::rs_length(&path);
  if (len <= 0) fire(err::SCRIPT, err::script::EMPTY_PATH, &path);
  if (trace::on && (trace::fire(trace::EV_ENTER, &path, int32_t(path.w1), nullptr, nullptr) ||
                    trace::fire(trace::EV_FETCH, &path, int32_t(path.w1), nullptr,
                                block::rs_head(&path))))
    return index;
  Cell first = block::rs_head(&path)[0];
  if (TYPE_OF(&first) != TYPE_WORD) fire(err::SCRIPT, err::script::WORD_FIRST, &path);
  Cell value = *context::get(&first);
  uint32_t vt = TYPE_OF(&value);
  if (is_function_type(vt)) {
    if (set) fire(err::SCRIPT, err::script::INVALID_PATH_SET, &path);
    if (get) fire(err::SCRIPT, err::script::INVALID_PATH_GET, &path);
    Cell refinements = path;
    refinements.w1++;
    stack::push(path);  // keeps the path alive during the call
    index = call_any_function(&value, code, index, end, true, &refinements, &first, nullptr, 0,
                              false);
    if (stack::pending()) return index;
    Cell r = *(stack::top - 1);
    stack::top = start_top;
    place_result(&r, keep);
    return index;
  }
  if (vt == TYPE_UNSET) fire(err::SCRIPT, err::script::UNSET_PATH, &path, &first);
  // Work cells on the stack: the path (kept alive), the parent and the value.
  Cell* cells = stack::push(path);
  Cell* parent = stack::push(none_value);
  Cell* current_value = stack::push(value);
  Cell* element = stack::push(none_value);
  Cell* out = stack::push(none_value);
  Cell* set_value = stack::push(new_value);
  Cell* prev = stack::push(none_value);
  Cell* key = stack::push(none_value);  // the resolved previous element
  node_t fctx = first.w1;
  if (fctx && fctx != context::global_node) {
    Cell own = *context::owner(fctx);
    if (TYPE_OF(&own) != TYPE_OBJECT) *parent = own;
  }
  for (int32_t i = 1; i < len; i++) {
    Cell el = block::rs_head(&path)[i];
    if (TYPE_OF(&el) == TYPE_GET_WORD) {
      el = *context::get(&el);
    } else if (TYPE_OF(&el) == TYPE_PAREN) {
      stack::open_eval_native_frame(&words::body_marker_word);
      eval_block(&el, true);
      if (stack::pending()) return index;
      el = *stack::arguments();
      stack::pop_frame();
      stack::top = key + 1;
    }
    if (TYPE_OF(&el) == TYPE_UNSET) fire(err::SCRIPT, err::script::INVALID_PATH, &path, &el);
    if (i > 1) *prev = block::rs_head(&path)[i - 1];
    *element = el;
    bool last = i == len - 1;
    uint32_t ct = TYPE_OF(current_value);
    auto fn = actions::peek_eval_path(ct);
    if (!fn) {
      Cell type = make_datatype(ct);
      fire(err::SCRIPT, err::script::BAD_PATH_TYPE, &path, &type, element);
    }
    bool notify = false;
    if (last && set) {
      uint32_t pt = TYPE_OF(current_value);
      notify = (pt == TYPE_OBJECT && current_value->w3) || block::is_block_type(pt);
    }
    path_step step{current_value,
                   element,
                   last && set ? set_value : nullptr,
                   &path,
                   i > 1 ? prev : nullptr,
                   parent,
                   i,
                   false,
                   get,
                   notify,
                   last};
    Cell prev_value = *current_value;
    fn(step, out);
    // A value held in the cell itself (pair!, tuple!, date! ...) was set in
    // a copy: store it back where it came from, through the container's
    // own path setter so that its owner is told.
    if (last && set && std::memcmp(&prev_value, current_value, sizeof(Cell)) != 0) {
      if (i == 1) {
        word::set(&first, current_value);
      } else if (auto up = actions::peek_eval_path(TYPE_OF(parent))) {
        uint32_t ut = TYPE_OF(parent);
        bool tell = (ut == TYPE_OBJECT && parent->w3) || block::is_block_type(ut);
        Cell* scratch = stack::push(none_value);
        path_step back{parent, key, current_value, &path, nullptr, nullptr, i - 1, false, false,
                       tell, false};
        up(back, scratch);
      }
    }
    *key = el;
    *parent = prev_value;
    *current_value = *out;
    if (!set && !get && is_function_type(TYPE_OF(current_value))) {
      // A function met in the path is called with the rest as refinements.
      Cell fnv = *current_value;
      Cell rest = path;
      rest.w1 += uint32_t(i + 1);
      Cell fname = block::rs_head(&path)[i];
      if (TYPE_OF(&fname) != TYPE_WORD) fname = words::anon_marker_word;
      *cells = rest;
      index = call_any_function(&fnv, code, index, end, true, &rest, &fname, parent, 0, false);
      if (stack::pending()) return index;
      Cell r = *(stack::top - 1);
      stack::top = start_top;
      place_result(&r, keep);
      return index;
    }
  }
  Cell r = set ? *set_value : *current_value;
  if (trace::on && trace::fire(trace::EV_EXIT, &path, int32_t(path.w1) + len, nullptr, &r))
    return index;
  stack::top = start_top;
  if (set) {
    *stack::arguments() = r;
    if (keep) stack::push(r);
  } else {
    place_result(&r, keep);
  }
  return index;
}

}  // namespace

namespace {

// The walks below come in two kinds. The LEAF kind makes no call: it
// takes only the fields the hints hold and blocks' values, and hands any
// other step to the walk that looks fields up, which goes on from there
// and answers nullptr only where the path is not plain. Making no call, a
// leaf walk keeps everything in the registers a call may clobber, and
// saves none on its way in and out: the hot reads and writes are leaf
// walks.

// A cell copied as one 16-byte move.
inline __attribute__((always_inline)) void put_cell(Cell* to, const Cell* from) {
  using words = uint32_t __attribute__((vector_size(16)));
  words v;
  std::memcpy(&v, from, sizeof(Cell));
  std::memcpy(to, &v, sizeof(Cell));
}

// The slot of symbol `sym` in object context `ctx`, or -1, with the
// context's values in `vals`.
inline int32_t field_index(node_t ctx, uint32_t sym, Cell** vals) {
  if (const field_hint* h = hint_of(ctx, sym)) [[likely]] {
    *vals = cells_of(memory::buffer(h->values));
    return int32_t(h->slot);
  }
  int32_t k = object_slot_missed(ctx, sym);
  *vals = values_of(ctx);
  return *vals ? k : -1;
}

// The slot of field `el` (a word) in object `obj`, else nullptr: for LEAF,
// nullptr also where the hints do not hold it.
template <bool LEAF>
inline __attribute__((always_inline)) Cell* field_slot(const Cell* obj, const Cell* el) {
  node_t ctx = obj->w1;
  uint32_t sym = el->w2;
  if (const field_hint* h = hint_of(ctx, sym)) [[likely]]
    return hinted_slot(h);
  if (LEAF) return nullptr;
  return field_slot_missed(ctx, sym);
}

// Keys a plain map step looks up: hashing and comparing them allocates
// nothing and calls no code.
inline bool plain_key_type(uint32_t t) {
  return (t >= TYPE_WORD && t <= TYPE_GET_WORD) || t == TYPE_INTEGER || t == TYPE_CHAR ||
         t == TYPE_STRING;
}

// The selector a path element stands for: a get-word's value (nullptr,
// or the global guard cell, which no step takes, when its word has none),
// else the element.
inline __attribute__((always_inline)) const Cell* selector(const Cell* el) {
  if (TYPE_OF(el) == TYPE_GET_WORD) [[unlikely]]
    return global_first_value(el);
  return el;
}

// A block's value after the word `w` (`b/name` in a table of names and
// values), as block!'s path selects it: the slot, or none.
__attribute__((noinline)) Cell* word_selected(const Cell* b, const Cell* w) {
  // (find_word only reads the block.)
  return const_cast<Cell*>(block::find_word(const_cast<Cell*>(b), w, false));
}

// One plain step from the value `v` by the selector `el` (no get-word): an
// object's field by a word, a block's value by a positive integer within
// its length from its position (READ: a block's value after a word, too),
// a map's live value by a key. The slot reached, or nullptr for any other
// step (the general walk takes it, and raises what it meets). It changes
// nothing and allocates nothing. READ (a walk that only reads what it
// reaches): a key the map does not hold gives none, as the general walk
// reads it, rather than that walk hashing it again (counting with
// `any [m/:k 0]` meets it at every new key).
template <bool LEAF, bool READ = false>
inline __attribute__((always_inline)) Cell* select_step(const Cell* v, const Cell* el) {
  uint32_t et = TYPE_OF(el);
  uint32_t t = TYPE_OF(v);
  if (t == TYPE_OBJECT) return et == TYPE_WORD ? field_slot<LEAF>(v, el) : nullptr;
  if (t == TYPE_BLOCK) {
    if (et == TYPE_INTEGER) return block_slot(v, el);
    return READ && et == TYPE_WORD ? word_selected(v, el) : nullptr;
  }
  if (!LEAF && t == TYPE_MAP) {
    Cell* slot;
    // A word key, the commonest, straight from the table.
    if (et >= TYPE_WORD && et <= TYPE_GET_WORD) slot = hashtable::word_key_value(v->w3, el->w2);
    else if (plain_key_type(et)) slot = map::live_value(v, el);
    else return nullptr;
    // (A reader never writes through what it reached.)
    if (READ && !slot) return const_cast<Cell*>(&none_value);
    return slot;
  }
  return nullptr;
}

Cell* paren_step(const Cell* v, const Cell* paren);

// select_step by a path element, a get-word selecting by its word's value
// as the general walk has it, and a paren that is one simple expression by
// its value (paren_step). A set-path's steps are taken so once its value
// is made, which is when the general walk evaluates its parens.
template <bool LEAF, bool READ = false>
inline __attribute__((always_inline)) Cell* plain_step(const Cell* v, const Cell* el) {
  const Cell* key = selector(el);
  if (!key) return nullptr;
  Cell* slot = select_step<LEAF, READ>(v, key);
  if (!slot && TYPE_OF(el) == TYPE_PAREN) [[unlikely]]
    return paren_step(v, el);
  return slot;
}

// The object a word `self` bound to a context with no slot of that name
// stands for, else nullptr.
__attribute__((noinline)) const Cell* self_value(const Cell* w) {
  return w->w3 == context::NO_INDEX ? context::self_owner(w, w->w1) : nullptr;
}

// The value of a path's first element `el`, when it is a word with a value
// slot, or, with SELF, `self` in an object's code (taken only by the walks
// that read and set fields: in the others the test costs more than it
// gives). A word without a value gives the global guard cell (unset!),
// which no step takes.
template <bool SELF = false>
inline __attribute__((always_inline)) const Cell* head_value(const Cell* el) {
  if (TYPE_OF(el) != TYPE_WORD) return nullptr;
  const Cell* v = global_first_value(el);
  if (SELF && !v) [[unlikely]] return self_value(el);
  return v;
}
// head_value of a path that has a second element, with `first` its first
// element and `last` its last.
template <bool SELF = false>
inline __attribute__((always_inline)) const Cell* path_head(const Cell* path, const Cell** first,
                                                            const Cell** last) {
  series_buffer* pb = GET_BUFFER(path);
  const Cell* el = cell_head(pb) + path->w1;
  const Cell* end = reinterpret_cast<const Cell*>(pb->tail_ptr()) - 1;
  if (el >= end) return nullptr;
  *first = el;
  *last = end;
  return head_value<SELF>(el);
}

// The step of a path read from `v` by a paren (`b/(i + 1)`), when the
// paren is one simple expression: its value selects as a get-word's does.
// Nothing in such a paren can fail, be seen or allocate, so reading it
// here, and again on the general walk should a later step fail, is the
// same as the walk's one evaluation. nullptr for any other paren (the
// general walk evaluates it), and under tracing. (Its own routine: the
// value's cell, whose address is taken, would cost walk_rest a stack
// guard at every walk.)
__attribute__((noinline)) Cell* paren_step(const Cell* v, const Cell* paren) {
  if (trace::on) return nullptr;
  code_view view(paren);
  uint32_t index = paren->w1, end = view.count;
  Cell key;
  if (index >= end || simple_nested(view, index, end, &key) != end) return nullptr;
  return select_step<false>(v, &key);
}

}  // namespace

// A read's coordinates are computed into these in turn; eight are more
// than any reader holds at once.
constexpr uint32_t LEAF_CELLS = 8;
Cell leaf_cells[LEAF_CELLS];
uint32_t next_leaf = 0;

namespace {
// leaf_value's char of a string, as string!'s path picks it: none outside
// the string.
__attribute__((noinline)) const Cell* text_leaf(const Cell* s, const Cell* key) {
  if (TYPE_OF(key) != TYPE_INTEGER) return nullptr;
  Cell* out = &leaf_cells[next_leaf++ % LEAF_CELLS];
  *out = *s;
  series::pick(out, get_integer(key), key);
  return out;
}
}  // namespace

// (Flattened: a coordinate's read keeps the axis test in place.)
__attribute__((noinline, flatten)) const Cell* leaf_value(const Cell* v, const Cell* el) {
  if (!has_leaf(TYPE_OF(v))) return nullptr;
  const Cell* key = selector(el);
  if (!key) return nullptr;
  if (TYPE_OF(v) == TYPE_STRING) return text_leaf(v, key);
  int32_t axis = TYPE_OF(key) == TYPE_INTEGER ? get_integer(key) : pair::axis_of(key);
  if (axis != 1 && axis != 2) return nullptr;
  Cell* out = &leaf_cells[next_leaf++ % LEAF_CELLS];
  *out = make_integer(axis == 1 ? pair::x(v) : pair::y(v));
  return out;
}

namespace {

// The rest of a plain path's walk, from the value `v` by its element `el`
// on to `last`, looking fields up: what the leaf walk hands on. READY:
// only a value taken as it is (path_value), which may end in a pair's
// coordinate or a string's char (leaf_value). Each step is plain_step's,
// by a paren that is one simple expression too.
template <bool READY>
__attribute__((noinline)) const Cell* walk_rest(const Cell* v, const Cell* el, const Cell* last) {
  while (true) {
    if (READY && el == last && has_leaf(TYPE_OF(v))) return leaf_value(v, el);
    v = plain_step<false, true>(v, el);
    if (!v) return nullptr;
    if (el == last) break;
    el++;
  }
  if (READY) return word_value_ready(TYPE_OF(v)) ? v : nullptr;
  return v;
}

// The leaf walk of a plain path from `v`, its first word's value, `el`
// being that word, on to its last element `last`: an object's field the
// hints hold, a block's value by an integer within its length. Its ways
// out are its caller's: `reached` with the slot it reached, `look_up` with
// the value and element of a step it does not take from an object, block
// or map (the walk that looks fields up goes on from there), `not_plain`
// with the value and element of a step from anything else.
template <typename Reached, typename LookUp, typename NotPlain>
inline __attribute__((always_inline)) auto leaf_walk(const Cell* v, const Cell* el,
                                                     const Cell* last, Reached reached,
                                                     LookUp look_up, NotPlain not_plain) {
  do {
    el++;
    uint32_t t = TYPE_OF(v);
    if (t == TYPE_OBJECT) {
      if (TYPE_OF(el) == TYPE_WORD) {
        if (const field_hint* h = hint_of(v->w1, el->w2)) [[likely]] {
          v = hinted_slot(h);
          continue;
        }
      }
    } else if (t == TYPE_BLOCK) {
      if (TYPE_OF(el) == TYPE_INTEGER) {
        if (const Cell* slot = block_slot(v, el)) [[likely]] {
          v = slot;
          continue;
        }
      }
    } else if (t != TYPE_MAP) {
      return not_plain(v, el);
    }
    return look_up(v, el);
  } while (el != last);
  return reached(v);
}

// A read's step from `v`, no object, block or map, by its element `el`: a
// pair's coordinate or a string's char when `el` is the path's `last`,
// else nullptr.
inline __attribute__((always_inline)) const Cell* end_step(const Cell* v, const Cell* el,
                                                           const Cell* last) {
  return el == last ? leaf_value(v, el) : nullptr;
}

// walk_rest from a step from an object (`v`) the leaf walk left, taking
// first a field the field hints miss: with no call where the table hints
// hold it, the read of one field over the many objects of one prototype.
template <bool READY>
__attribute__((noinline)) const Cell* field_rest(const Cell* v, const Cell* el, const Cell* last) {
  if (TYPE_OF(el) == TYPE_WORD) {
    Cell* slot = table_slot(v->w1, el->w2);
    // (An object with words of its own is looked up once, not again on
    // the walk; one without the field is left to the walk, which raises.)
    if (!slot) [[unlikely]]
      slot = field_looked_up(v->w1, el->w2);
    if (slot) {
      if (el != last) return walk_rest<READY>(slot, el + 1, last);
      if (READY) return word_value_ready(TYPE_OF(slot)) ? slot : nullptr;
      return slot;
    }
  }
  return walk_rest<READY>(v, el, last);
}

// walk_plain's walk from `v`, the value of the path's first word `el`, on
// to its last element `last`.
template <bool READY>
inline __attribute__((always_inline)) const Cell* walk_from(const Cell* v, const Cell* el,
                                                            const Cell* last) {
  return leaf_walk(
      v, el, last,
      [](const Cell* reached) __attribute__((always_inline)) -> const Cell* {
        if (READY) return word_value_ready(TYPE_OF(reached)) ? reached : nullptr;
        return reached;
      },
      [last](const Cell* from, const Cell* at) __attribute__((always_inline)) {
        if (TYPE_OF(from) == TYPE_OBJECT) return field_rest<READY>(from, at, last);
        return walk_rest<READY>(from, at, last);
      },
      [last](const Cell* from, const Cell* at) __attribute__((always_inline)) -> const Cell* {
        return READY ? end_step(from, at, last) : nullptr;
      });
}

// The slot a plain path reaches (path_slot), `last` set to its last
// element; nullptr for any other path. READY: only a value taken as it is
// (path_value). The leaf walk takes an object's field the hints hold and
// a block's value; any other step from an object, block or map goes to
// walk_rest. A step from anything else (a function, the commonest: a
// refined call) is taken by neither, and ends the walk at once.
template <bool READY>
inline __attribute__((always_inline)) const Cell* walk_plain(const Cell* path,
                                                             const Cell** last_out) {
  const Cell *el, *last;
  const Cell* v = path_head<true>(path, &el, &last);
  if (!v) return nullptr;
  if (!READY) *last_out = last;
  return walk_from<READY>(v, el, last);
}

}  // namespace

const Cell* path_slot(const Cell* path, const Cell** last) {
  return walk_plain<false>(path, last);
}

const Cell* path_value(const Cell* path) { return walk_plain<true>(path, nullptr); }

const Cell* kept_path_value(const Cell* path, node_t ctx, Cell* vals) {
  series_buffer* pb = GET_BUFFER(path);
  const Cell* el = cell_head(pb) + path->w1;
  const Cell* last = reinterpret_cast<const Cell*>(pb->tail_ptr()) - 1;
  if (el >= last || TYPE_OF(el) != TYPE_WORD) return nullptr;
  const Cell* v = kept_word_value(el, ctx, vals);
  return v ? walk_from<true>(v, el, last) : nullptr;
}

__attribute__((noinline)) const Cell* near_value(const Cell* path) {
  return near_path_value(path);
}

const Cell* partial_method = nullptr;

namespace {

// method_path_value's walk from `v`, the value of the path's first word
// `el`, on to its last element `last`.
inline __attribute__((always_inline)) const Cell* method_walk(const Cell* v, const Cell* el,
                                                              const Cell* last) {
  return leaf_walk(
      v, el, last,
      [last](const Cell* reached) __attribute__((always_inline)) -> const Cell* {
        uint32_t t = TYPE_OF(reached);
        if (word_value_ready(t)) return reached;
        if (is_function_type(t) && TYPE_OF(last) == TYPE_WORD) partial_method = reached;
        return nullptr;
      },
      [last](const Cell* from, const Cell* at) __attribute__((always_inline)) {
        return walk_rest<true>(from, at, last);
      },
      [last](const Cell* from, const Cell* at) __attribute__((always_inline)) {
        return end_step(from, at, last);
      });
}

}  // namespace

// The leaf walk, as path_value_at's; a step it hands on (a field the
// hints do not hold yet, a map's key) is walked as path_value walks it,
// for a value alone: a function reached there is left to the general
// route.
__attribute__((noinline)) const Cell* method_path_value(const Cell* path) {
  partial_method = nullptr;
  const Cell *el, *last;
  const Cell* v = path_head(path, &el, &last);
  if (!v) return nullptr;
  return method_walk(v, el, last);
}

const Cell* method_path_at(const Cell* first, const Cell* tail, const Cell* v) {
  partial_method = nullptr;
  const Cell* last = tail - 1;
  if (!v && (first >= last || !(v = head_value(first)))) return nullptr;
  return method_walk(v, first, last);
}

const Cell* path_value_at(const Cell* first, const Cell* tail, const Cell* v) {
  const Cell* last = tail - 1;
  if (!v && (first >= last || !(v = head_value(first)))) return nullptr;
  return walk_from<true>(v, first, last);
}

namespace {

// rest_of_operands for a value that is no number (`s = "quit"`, `c =
// #"a"`) whose right operand it does not take: a comparison made as a
// condition's try makes it, so that a body or a branch that is one such
// comparison needs no operator frame either. 0 for any other (a right
// operand that is a call). Out of line: the larger try would weigh on
// the numbers' operators, where rest_of_operands is inlined.
__attribute__((noinline)) uint32_t compared_rest(const code_view& view, uint32_t stop,
                                                 uint32_t end, Cell* out) {
  return quick_infix<false, false, true, true>(view, stop, end, out);
}

// operand_rest, its path read in place, the code through `view`, `end`
// read from it.
inline __attribute__((always_inline)) uint32_t rest_of_operands(const code_view& view,
                                                                uint32_t stop, uint32_t end,
                                                                Cell* out) {
  if (stop + 1 >= end) return 0;
  const Cell* r = view.at(stop + 1);
  uint32_t lt = TYPE_OF(out);
  uint32_t rt = TYPE_OF(r);
  // A value that is no number may be compared (compared_rest).
  bool compared = (COMPARED_IN_PLACE >> (lt & 63)) & 1;
  if (rt != TYPE_WORD &&
      ((rt != TYPE_PATH && rt != TYPE_PAREN) || (lt != TYPE_INTEGER && lt != TYPE_FLOAT)))
    return compared ? compared_rest(view, stop, end, out) : 0;
  // The try stopped at a word holding an op!, looked up as it looked it up.
  const Cell* op = view.value_of(view.at(stop));
  if (!op || TYPE_OF(op) != TYPE_OP) return 0;
  uint32_t after;
  if (rt == TYPE_WORD) {
    // A call computed in place (`n <= length? b`).
    if (!(after = operand_in_place(op, out, view, stop + 1, end)))
      return compared ? compared_rest(view, stop, end, out) : 0;
  } else {
    // (A paren's value is held for its depth: read at once.)
    r = rt == TYPE_PATH ? near_path_value(r) : paren_value(r);
    if (!r || !number_op(op, out, lt, r)) return 0;
    after = stop + 2;
  }
  return quick_infix<false, false, true>(view, after, end, out);
}
inline __attribute__((always_inline)) uint32_t rest_of_operands(const Cell* code, uint32_t stop,
                                                                uint32_t end, Cell* out) {
  code_view view(code);
  return rest_of_operands(view, stop, view.end(end), out);
}

}  // namespace

__attribute__((noinline)) uint32_t operand_rest(const Cell* code, uint32_t stop, uint32_t end,
                                                Cell* out) {
  return rest_of_operands(code, stop, end, out);
}

__attribute__((noinline)) uint32_t stopped_argument(const Cell* code, uint32_t stop,
                                                    uint32_t end) {
  if (trace::on) return 0;
  code_view view(code);
  end = view.end(end);
  Cell* left = stack::top;
  if (stop + 1 < end && rest_operand(view.at(stop + 1))) {
    Cell so_far = *left;
    if (uint32_t after = rest_of_operands(view, stop, end, left)) {
      stack::push_new();
      return after;
    }
    *left = so_far;
  }
  // Any other operator goes on from the value so far, as the general route
  // would after reading it again.
  stack::push_new();
  return infix_tail(code, stop, end, left).next;
}

__attribute__((noinline)) uint32_t expression_rest(const Cell* code, uint32_t index,
                                                   uint32_t end, Cell* out) {
  code_view view(code);
  uint32_t after = quick_expression<true, false, true>(view, index, end, false, out);
  if (!after && partial_stop && partial_stop + 1 < end && rest_operand(view.at(partial_stop + 1)))
    after = rest_of_operands(code, partial_stop, end, out);
  return after;
}

__attribute__((noinline)) uint32_t operand_assignment(const Cell* code, const Cell* word,
                                                      uint32_t stop, uint32_t end,
                                                      const Cell* partial, bool keep) {
  Cell* slot = direct_slot(word);
  if (!slot) return 0;
  // Computed in the cell at the top, as a block's quick try computes: the
  // stack keeps its top below its limit, and nothing here allocates.
  Cell* v = stack::top;
  *v = *partial;
  uint32_t after = rest_of_operands(code, stop, end, v);
  if (!after) return 0;
  // Nothing was evaluated: the slot found stays the word's.
  context::slot_written(word->w1, word->w3);  // a watched global word moves the epoch
  *slot = *v;
  if (keep) stack::push_new();
  else place_result(v, false);
  return after;
}

void clear_slot_hints() {
  slot_hints = {};
  field_hints = {};
  plan_hints = {};
}

namespace {

// An on-set record's entry for a handler that is absent (object.h).
constexpr uint32_t NO_ON_SET_HANDLER = 0xFFFF0000u;

// set_plain_path's set, after the leaf walk's (set_path_in_place) where
// that did not take it.
inline __attribute__((always_inline)) bool set_plain(const Cell* path, const Cell* value) {
  const Cell *el, *last;
  const Cell* v = path_head<true>(path, &el, &last);
  if (!v) return false;
  while (++el != last) {
    v = plain_step<false>(v, el);
    if (!v) return false;
  }
  uint32_t t = TYPE_OF(v);
  if (t == TYPE_OBJECT) {
    if (TYPE_OF(el) != TYPE_WORD) return false;
    node_t ctx = v->w1;
    Cell* vals;
    int32_t k = field_index(ctx, el->w2, &vals);
    if (k < 0) return false;
    // An object with an `on-change*` handler tells it: the general way.
    if (v->w3 && object::handler_record(v, 0) < NO_ON_SET_HANDLER) return false;
    context::mark_field(ctx, uint32_t(k));
    context::slot_written(ctx, uint32_t(k));  // system/words/x: a watched word moves the epoch
    put_cell(vals + k, value);
    return true;
  }
  // A block's or map's value: the value must be one (the general walk
  // raises), and a block owned by a face tells its owner, the general way.
  if (TYPE_OF(value) == TYPE_UNSET) return false;
  if (t == TYPE_BLOCK) {
    if (GET_BUFFER(v)->flags & SERIES_OWNED) return false;
  } else if (t != TYPE_MAP) {
    return false;
  }
  // A block's value within its length, or a map's live value: setting it
  // is storing the cell (a map's new key takes the general way, which
  // stores the key as keys are kept).
  Cell* slot = plain_step<false>(v, el);
  if (!slot) return false;
  put_cell(slot, value);
  return true;
}

// set_path_in_place's set when the leaf walk did not take it.
__attribute__((noinline)) uint32_t set_path_looked_up(const Cell* path, uint32_t after,
                                                      const Cell* value) {
  return set_plain(path, value) ? after : 0;
}

// set_plain's last step into a map (a value, never unset), for the leaf
// walk.
__attribute__((noinline)) uint32_t set_map_value(const Cell* map, const Cell* el, uint32_t after,
                                                 const Cell* value) {
  Cell* slot = plain_step<false>(map, el);
  if (!slot) return 0;
  put_cell(slot, value);
  return after;
}

// The leaf walk's set (see walk_plain), of a path of two elements: an
// object's field the hints hold when the object has no handler records,
// or a block's value within its length when no face owns the block. True
// when done; else `target` is the first word's value when the path has
// two elements (nullptr otherwise), and `el` its second element. Its steps
// would keep more values than the registers a call may clobber hold.
inline __attribute__((always_inline)) bool set_leaf(const Cell* path, const Cell* value,
                                                    const Cell** target_out,
                                                    const Cell** el_out) {
  // Two elements, the first a word with a value slot: one compare tells
  // the length.
  series_buffer* pb = GET_BUFFER(path);
  const Cell* el = cell_head(pb) + path->w1;
  const Cell* target = nullptr;
  if (reinterpret_cast<const Cell*>(pb->tail_ptr()) == el + 2) target = head_value(el++);
  *target_out = target;
  if (!target) return false;
  *el_out = el;
  uint32_t t = TYPE_OF(target);
  if (t == TYPE_OBJECT) {
    if (TYPE_OF(el) == TYPE_WORD && !target->w3) {
      node_t ctx = target->w1;
      if (const field_hint* h = hint_of(ctx, el->w2)) [[likely]] {
        uint32_t k = h->slot;
        // mark_field, with the bit the hint holds.
        Cell* r = context::record(ctx);
        if (!(r->header & context::CONTEXT_MARK_SERIES)) [[likely]]
          r->w3 |= h->mark;
        else
          context::mark_field(ctx, k);
        context::slot_written(ctx, k);  // system/words/x: a watched word moves the epoch
        put_cell(hinted_slot(h), value);
        return true;
      }
    }
  } else if (t == TYPE_BLOCK) {
    if (!(GET_BUFFER(target)->flags & SERIES_OWNED) && TYPE_OF(el) == TYPE_INTEGER) {
      if (Cell* slot = block_slot(target, el)) {
        put_cell(slot, value);
        return true;
      }
    }
  }
  return false;
}

// set_path_in_place for a value that is a simple expression of more than
// one cell, or a plain path (quick_expression, whose right operands may be
// plain paths too), set by the leaf walk, else by the walk that looks
// fields up.
__attribute__((noinline)) uint32_t set_path_expression(const Cell* code, const Cell* at,
                                                       uint32_t index, uint32_t end, Cell* out) {
  // A literal lead with an operator after it is rare here (set_path_in_place
  // takes a literal alone): a path (`o/x: o/x + 1`) is tested first.
  field_view view;
  view.code = code;
  view.refresh();
  uint32_t after = quick_expression<true, false, true, true>(view, index + 1, end, false, out);
  // A call as an operator's right operand (`m/:k: 1 + any [m/:k 0]`) is
  // taken as a set-word's value takes it.
  if (!after && partial_stop && partial_stop + 1 < end && rest_operand(view.at(partial_stop + 1)))
    after = operand_rest(code, partial_stop, end, out);
  partial_stop = 0;
  if (!after || TYPE_OF(out) == TYPE_UNSET) return 0;
  const Cell *target, *el;
  if (set_leaf(at, out, &target, &el)) [[likely]]
    return after;
  // Out of line: set_plain's lookup keeps the values found in memory, which
  // would cost every set made here a stack guard.
  return set_path_looked_up(at, after, out);
}

}  // namespace

bool set_plain_path(const Cell* path, const Cell* value) { return set_plain(path, value); }

// A map's step goes to set_map_value alone, any other step the leaf walk
// does not take to set_path_looked_up.
uint32_t set_path_in_place(const Cell* code, const Cell* at, uint32_t index, uint32_t end,
                           Cell* out) {
  uint32_t after = index + 2;
  if (after > end) return 0;
  // The value: a literal taken as it is, or a word's value.
  const Cell* v = at + 1;
  bool ready;
  if (TYPE_OF(v) == TYPE_WORD) {
    v = global_first_value(v);
    ready = v && WORD_VALUE_READY[TYPE_OF(v)];
  } else {
    ready = SELF_EVALUATING[TYPE_OF(v)];
  }
  if (!ready) return set_path_expression(code, at, index, end, out);
  if (after < end && TYPE_OF(at + 2) == TYPE_WORD) {
    const Cell* op = global_first_value(at + 2);
    if (op && TYPE_OF(op) == TYPE_OP) return set_path_expression(code, at, index, end, out);
  }
  put_cell(out, v);
  const Cell *target, *el;
  if (set_leaf(at, out, &target, &el)) [[likely]]
    return after;
  if (target && TYPE_OF(target) == TYPE_MAP) return set_map_value(target, el, after, out);
  return set_path_looked_up(at, after, out);
}

namespace {

// A call by a path whose first word holds a function (`g/big 1 2`), made
// untraced as eval_path makes it, without its walk: the index after the
// call, its value placed as `keep` asks. `fn` is a value slot, read before
// anything is evaluated: every call copies the function first.
__attribute__((noinline)) uint32_t planned_path_call(const Cell* fn, const Cell* path,
                                                     const Cell* code, uint32_t index,
                                                     uint32_t end, bool keep) {
  Cell held = *path;
  series_buffer* pb = GET_BUFFER(&held);
  const Cell* first = cell_head(pb) + held.w1;
  Cell name = *first;
  if (TYPE_OF(fn) == TYPE_FUNCTION) {
    // A function!'s call, the commonest, is made here.
    Cell rest = held;
    rest.w1++;
    if (call_refined_function(fn, code, index, end, &rest, &name)) {
      if (!keep && !stack::pending()) place_result(stack::top - 1, false);
      return index;
    }
  }
  uint32_t len = uint32_t(reinterpret_cast<const Cell*>(pb->tail_ptr()) - first);
  return call_by_path(fn, &held, &name, len, code, index, end, keep, stack::top);
}

// The ways a path statement leaves path_statement by, each out of line and
// reached by a tail call: path_statement's own hot ways then save no
// registers. (noipa: inlined into one another, or given a caller's
// constants, they would weigh on those ways again.)
#if defined(__clang__)
#define OUT_OF_LINE __attribute__((noinline))  // the sanitizer builds: speed is not measured there
#else
#define OUT_OF_LINE __attribute__((noipa))
#endif

// Any path the plain walk does not take: the general walk, which raises
// what it meets.
OUT_OF_LINE uint32_t general_path_statement(const Cell* code, const Cell* at,
                                                       uint32_t next, uint32_t end, bool keep) {
  Cell path = *at;
  return eval_path(&path, code, next, end, false, false, keep, false);
}

// A call of the function a plain path ends on (`o/inc 2`), as a word
// holding it is called, named by the path's last word, as the general walk
// names it.
OUT_OF_LINE uint32_t path_method_call(const Cell* fn, const Cell* last,
                                                 const Cell* code, uint32_t next, uint32_t end,
                                                 bool keep) {
  Cell name = *last;
  return call_lean(fn, code, next, end, keep, &name);
}

// path_statement's end: the value `v` a plain path reached (`last` its last
// element) placed, or the function there called.
inline __attribute__((always_inline)) uint32_t path_statement_end(const Cell* v,
                                                                  const Cell* last,
                                                                  const Cell* code,
                                                                  const Cell* at, uint32_t next,
                                                                  uint32_t end, bool keep) {
  uint32_t t = TYPE_OF(v);
  if (WORD_VALUE_READY[t]) {
    place_result(v, keep);
    return next;
  }
  if (is_function_type(t) && TYPE_OF(last) == TYPE_WORD)
    return path_method_call(v, last, code, next, end, keep);
  return general_path_statement(code, at, next, end, keep);
}

// A plain path whose leaf walk met a step it does not take (a field the
// hints do not hold, a map): walked again, looking fields up.
OUT_OF_LINE uint32_t path_statement_looked_up(const Cell* code, const Cell* at, uint32_t next,
                                              uint32_t end, bool keep) {
  const Cell* last;
  if (const Cell* v = walk_plain<false>(at, &last))
    return path_statement_end(v, last, code, at, next, end, keep);
  return general_path_statement(code, at, next, end, keep);
}

// A plain path that path_statement does not read itself, from `v`, the
// value of its first word (a word with a value, path_head's): the leaf
// walk, then the walk that looks fields up, else the general walk. (Its
// elements are found again from the path: passed on, they would take the
// call past the registers a tail call has.)
OUT_OF_LINE uint32_t path_statement_walked(const Cell* code, const Cell* at, uint32_t next,
                                           uint32_t end, bool keep, const Cell* v) {
  series_buffer* pb = GET_BUFFER(at);
  const Cell* el = cell_head(pb) + at->w1;
  const Cell* last = reinterpret_cast<const Cell*>(pb->tail_ptr()) - 1;
  return leaf_walk(
      v, el, last,
      [&](const Cell* reached) __attribute__((always_inline)) {
        return path_statement_end(reached, last, code, at, next, end, keep);
      },
      [&](const Cell*, const Cell*) __attribute__((always_inline)) {
        return path_statement_looked_up(code, at, next, end, keep);
      },
      [&](const Cell*, const Cell*) __attribute__((always_inline)) {
        return general_path_statement(code, at, next, end, keep);
      });
}

}  // namespace

// A statement that starts with a path: the value of a plain path, or a
// call of the function it ends on; a call by a path led by a function
// (function_path_call), told by the first word's value, read once; any
// other path by the general walk. A path of two elements whose step
// near_step takes (`o/x`, `b/2`) is read here; every other way leaves by a
// tail call, so that this one keeps its few values in the registers a call
// may clobber. Out of line: in the statement loop, inlined everywhere, it
// would weigh on every other statement.
__attribute__((noinline)) uint32_t path_statement(const Cell* code, const Cell* at,
                                                  uint32_t next, uint32_t end, bool keep) {
  const Cell *el, *last;
  const Cell* v = path_head(at, &el, &last);
  if (!v) [[unlikely]]
    return general_path_statement(code, at, next, end, keep);
  if (is_function_type(TYPE_OF(v))) {
    if (trace::on) [[unlikely]]
      return general_path_statement(code, at, next, end, keep);
    return function_path_call(v, at, code, next, end, keep);
  }
  if (el + 1 == last) {
    if (const Cell* s = near_step(v, last)) [[likely]] {
      if (!word_value_ready(TYPE_OF(s))) [[unlikely]]
        return path_statement_end(s, last, code, at, next, end, keep);
      // Placed as place_result places it; a push that would reach the
      // stack's limit goes the walk's way, which pushes it and raises.
      Cell* slot = keep ? stack::top : stack::arguments();
      if (slot + 1 >= stack::CELLS_LIMIT) [[unlikely]]
        return path_statement_walked(code, at, next, end, keep, v);
      put_cell(slot, s);
      stack::top = slot + 1;
      return next;
    }
  }
  // A map's step, which the leaf walk hands on at once.
  if (TYPE_OF(v) == TYPE_MAP) return path_statement_looked_up(code, at, next, end, keep);
  return path_statement_walked(code, at, next, end, keep, v);
}

// A call by a path whose first word holds a function (`g/twice 1`),
// untraced. One of two words whose function! has the refinement the second
// names at a frame slot a call planned before (function_plan) is made by
// the routine of a call by a word, which sets the slot
// (call_refined_kept), or, when the refinement takes evaluated arguments,
// by call_refined_arguments, named by the first word as planned_path_call
// names it; any other goes to planned_path_call. Its own routine, reached by a
// tail call or from the statement loop, so that path_statement's hot ways
// hold no more than they did.
__attribute__((noinline)) uint32_t function_path_call(const Cell* fn, const Cell* path,
                                                      const Cell* code, uint32_t index,
                                                      uint32_t end, bool keep) {
  // (From path_reach: a path its walk ends on a step it cannot take, led
  // by no function.)
  if (!is_function_type(TYPE_OF(fn))) [[unlikely]]
    return general_path_statement(code, path, index, end, keep);
  series_buffer* pb = GET_BUFFER(path);
  const Cell* first = cell_head(pb) + path->w1;
  if (reinterpret_cast<const Cell*>(pb->tail_ptr()) - first == 2) {
    if (const plan_hint* h = function_plan(fn, first + 1)) {
      Cell name = *first;
      if (h->lean_slot >= 0) {
        index = call_refined_kept(fn, code, index, end, &name, uint32_t(h->lean_slot));
      } else if (h->use.plain_args > 0) {
        index = call_refined_arguments(fn, code, index, end, &name, h->use);
      } else {
        return planned_path_call(fn, path, code, index, end, keep);
      }
      if (!keep && !stack::pending()) place_result(stack::top - 1, false);
      return index;
    }
    if (uint32_t after = planned_native_path(fn, first, code, index, end)) {
      if (!keep && !stack::pending()) place_result(stack::top - 1, false);
      return after;
    }
  }
  return planned_path_call(fn, path, code, index, end, keep);
}

// The statement loop's own way with a path (direct_expression), a leaf:
// what a plain path reaches, when its value is taken as it is (no name)
// or is a function its last word names (`o/inc 2`); or the function! a
// path of two words leads with, its refinement found where a call planned
// it before (`g/twice 1`, as function_path_call finds it), named by the
// first word; a function reached part-way, a method with refinements, to
// refined_method_call (METHOD_CALL); any other path led by a function,
// and a walk that meets a step from any other value it cannot step from,
// go to function_path_call (LEAD_CALL); a step the hints do not hold (a
// field not read before, a map's key) to path_looked_up_from
// (LOOKED_UP). nullptr, with nothing done, for anything else (a value
// reached that is neither taken as it is nor called), which
// path_statement takes. Untraced, as that loop is.
namespace {

inline __attribute__((always_inline)) const Cell* reach(const Cell* path, path_target* target) {
  const Cell *el, *last;
  const Cell* v = path_head(path, &el, &last);
  if (!v) [[unlikely]]
    return nullptr;
  uint32_t t = TYPE_OF(v);
  // A path led by a function is a call by it, which no walk steps into.
  if (t == TYPE_FUNCTION && last == el + 1) {
    int32_t slot = hinted_refinement_slot(v, last);
    if (slot >= 0) [[likely]] {
      target->name = el;
      target->used = slot;
      return v;
    }
  }
  if (is_function_type(t)) {
    target->name = el;
    target->used = LEAD_CALL;
    return v;
  }
  return leaf_walk(
      v, el, last,
      [&](const Cell* reached) __attribute__((always_inline)) -> const Cell* {
        uint32_t t = TYPE_OF(reached);
        if (WORD_VALUE_READY[t]) {
          target->name = nullptr;
          return reached;
        }
        if (!is_function_type(t) || TYPE_OF(last) != TYPE_WORD) return nullptr;
        target->name = last;
        target->used = NO_SLOT;
        return reached;
      },
      [&](const Cell* from, const Cell* at) __attribute__((always_inline)) -> const Cell* {
        // A field the hints do not hold, a map's key: looked up from
        // there (path_looked_up_from), not walked again.
        target->name = at;
        target->used = LOOKED_UP;
        target->value = from;
        return from;
      },
      [&](const Cell* from, const Cell* at) __attribute__((always_inline)) -> const Cell* {
        // A step from anything else: from a function a field or a block's
        // value holds, a method called with the rest of the path as its
        // refinements (`o/bump/by 2`); else (no plain path) the general
        // walk takes it, which function_path_call hands it to.
        if (is_function_type(TYPE_OF(from))) {
          target->name = at - 1;
          target->used = METHOD_CALL;
          target->value = from;
          return from;
        }
        target->name = el;
        target->used = LEAD_CALL;
        return v;
      });
}

}  // namespace

const Cell* path_reach(const Cell* path, path_target* target) { return reach(path, target); }

__attribute__((noinline)) const Cell* path_reach_apart(const Cell* path, path_target* target) {
  return reach(path, target);
}

namespace {

// The rest of the walk of the path `at` from the value the element
// `target->name` reached (LOOKED_UP), looking fields and keys up, then as
// path_statement ends.
OUT_OF_LINE uint32_t path_looked_up_from(const path_target* target, const Cell* at,
                                         const Cell* code, uint32_t next, uint32_t end,
                                         bool keep) {
  const Cell* last = reinterpret_cast<const Cell*>(GET_BUFFER(at)->tail_ptr()) - 1;
  if (const Cell* v = walk_rest<false>(target->value, target->name, last))
    return path_statement_end(v, last, code, at, next, end, keep);
  return general_path_statement(code, at, next, end, keep);
}

// The call of the function found part-way along the path `at`
// (METHOD_CALL), `target->value`, reached by the element `target->name`.
OUT_OF_LINE uint32_t refined_method_call(const path_target* target, const Cell* at,
                                         const Cell* code, uint32_t index, uint32_t end,
                                         bool keep) {
  // Called as the general walk calls a function it meets part-way: the
  // rest of the path its refinements, named by the element that reached it.
  const Cell* named = target->name;
  Cell f = *target->value;
  Cell rest = *at;
  rest.w1 = uint32_t(named + 1 - cell_head(GET_BUFFER(at)));
  Cell name = TYPE_OF(named) == TYPE_WORD ? *named : words::anon_marker_word;
  return path_call(&f, code, index, end, &rest, &name, keep, stack::top);
}

}  // namespace

// Both ways leave by a tail call with the arguments as they came: this
// routine saves no registers.
__attribute__((noinline)) uint32_t path_aside(const path_target* target, const Cell* at,
                                              const Cell* code, uint32_t next, uint32_t end,
                                              bool keep) {
  if (target->used == METHOD_CALL) return refined_method_call(target, at, code, next, end, keep);
  return path_looked_up_from(target, at, code, next, end, keep);
}

uint32_t path_expression(const Cell* code, const Cell* at, uint32_t next, uint32_t end,
                         bool keep) {
  return reached_path<true>(code, at, next, end, keep);
}

namespace {

// path_argument for any path but its two commonest calls, as a path
// statement is taken (reach taken in place: what it finds stays in
// registers, with no target kept in memory between the read and the call
// it makes).
OUT_OF_LINE uint32_t reached_argument(const Cell* code, uint32_t index, uint32_t end,
                                      bool infix) {
  if (trace::on) [[unlikely]]
    return eval_lean(code, index, end, infix, true);
  const Cell* at = code_at(code, index);
  path_target target;
  const Cell* v = reach(at, &target);
  uint32_t next = reached_value(code, at, v, target, index + 1, end, true);
  return argument_tail(code, next, end, infix);
}

// path_argument's call of the function! `fn` with the refinement at frame
// slot `used_infix >> 1`, named by the path's first word `first`; then the
// infix operators after its value unless `used_infix & 1` (an operator's
// operand). (The parameters come in path_argument's order, which then
// moves fewer registers.)
OUT_OF_LINE uint32_t refined_argument(const Cell* code, uint32_t next, uint32_t end,
                                      uint32_t used_infix, const Cell* fn, const Cell* first) {
  // (Copied before anything is evaluated, as the name is everywhere.)
  Cell name = *first;
  next = call_refined_kept(fn, code, next, end, &name, used_infix >> 1);
  return argument_tail(code, next, end, used_infix & 1);
}

// path_argument's call of the native or action `fn` by a path of two words
// (`take/last s`, `first` its first word), when a call planned its
// refinement before (planned_native_call, as function_path_call takes it);
// then the infix operators after its value unless `infix`. Any other path
// goes to reached_argument.
OUT_OF_LINE uint32_t native_path_argument(const Cell* code, uint32_t index, uint32_t end,
                                          bool infix, const Cell* fn, const Cell* first) {
  if (uint32_t after = planned_native_path(fn, first, code, index + 1, end))
    return argument_tail(code, after, end, infix);
  return reached_argument(code, index, end, infix);
}

// path_argument's call of the function `fn` a plain path ends on, named by
// its last word `last`; then the infix operators after its value unless
// `infix`.
OUT_OF_LINE uint32_t method_argument(const Cell* code, uint32_t next, uint32_t end, bool infix,
                                     const Cell* fn, const Cell* last) {
  Cell name = *last;
  next = call_lean_kept(fn, code, next, end, &name);
  return argument_tail(code, next, end, infix);
}

}  // namespace

// A path argument's two commonest calls are found here as reach finds
// them, and handed on by a tail call: a call by a path of two words whose
// first word holds a function! with the refinement the second names at a
// frame slot a call planned before (`g/twice 1`), to refined_argument; a
// call of the function a plain path ends on (`o/inc 2`), to
// method_argument. Any other path goes to reached_argument. None of them
// pays another's machine frame.
uint32_t path_argument(const Cell* code, uint32_t index, uint32_t end, bool infix) {
  if (!trace::on) [[likely]] {
    const Cell *el, *last;
    if (const Cell* v = path_head(code_at(code, index), &el, &last)) {
      if (TYPE_OF(v) == TYPE_FUNCTION) {
        int32_t slot;
        if (last == el + 1 && (slot = hinted_refinement_slot(v, last)) >= 0) [[likely]]
          return refined_argument(code, index + 1, end, uint32_t(slot) << 1 | infix, v, el);
      } else if (TYPE_OF(v) == TYPE_NATIVE || TYPE_OF(v) == TYPE_ACTION) {
        if (last == el + 1) return native_path_argument(code, index, end, infix, v, el);
      } else if (const Cell* fn = leaf_walk(
                     v, el, last,
                     [](const Cell* reached) __attribute__((always_inline)) { return reached; },
                     [](const Cell*, const Cell*) __attribute__((always_inline)) -> const Cell* {
                       return nullptr;
                     },
                     [](const Cell*, const Cell*) __attribute__((always_inline)) -> const Cell* {
                       return nullptr;
                     })) {
        if (is_function_type(TYPE_OF(fn)) && TYPE_OF(last) == TYPE_WORD)
          return method_argument(code, index + 1, end, infix, fn, last);
      }
    }
  }
  return reached_argument(code, index, end, infix);
}

uint32_t eval_path(const Cell* path_in, const Cell* code, uint32_t index, uint32_t end, bool set,
                   bool get, bool keep, bool option) {
  (void)option;
  if (!trace::on) {
    uint32_t after = quick_path(path_in, code, index, end, set, get, keep);
    if (after != NOT_QUICK) return after;
  }
  return walk_path(path_in, code, index, end, set, get, keep);
}

}  // namespace kez::interpreter
