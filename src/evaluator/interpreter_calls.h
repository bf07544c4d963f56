// Calls on the lean path: argument fetching, the branching natives, and
// the bodies begun in place.
//
// Calls by a word whose call descriptor is plain fetch their arguments
// straight into the frame (fetch_lean_in); a native's or action's call has
// a routine of its own (call_native_kept), which needs nothing a
// function!'s body does and makes an argument that is a call in place.
// `either` and `if` take their condition and branch blocks straight into
// their frame (call_branching_as); a call made in place from a paren begins the
// function's body itself when the body is one simple expression or leads
// with `either` or `if` (run_body_lean), so the leaf of a recursion costs no
// C++ call. An untraced call of a function! with a compiled body
// (compiled.h) offers it the frame first (run_body_framed). Every call the
// lean path cannot make as simply (refinements, lit-word arguments, no spec
// cache yet) goes to call_other, then the general routines.
//
// Invariants: the function value stays on the stack below its frame while
// it runs, and the call reads it there; a call's depth guard covers its
// body and the branch the body runs; the same frames are opened, named the
// same, as by the general path.
#pragma once
#include "evaluator/interpreter_operators.h"

namespace kez::interpreter {

// Tests argument n (the top cell) against its typeset.
inline __attribute__((always_inline)) void check_argument(const Cell* fn, uint32_t d,
                                                          const Cell* name, uint32_t n) {
  Cell* got = stack::top - 1;
  if (d & (1u << (DESC_CHECK_SHIFT + n))) {
    if (TYPE_OF(got) == TYPE_INTEGER && (d & DESC_INTEGERS)) return;
    if (!typeset_has(argument_typeset(fn, n), TYPE_OF(got))) expect_arg(fn, name, got, n);
  } else if (TYPE_OF(got) == TYPE_UNSET) {
    expect_arg(fn, name, got, n);
  }
}

// call_lean_kept for a function!, and for any other value (a native, an
// action, a routine): see call_lean_from.
uint32_t call_function_kept(const Cell* fn_in, const Cell* code, uint32_t index, uint32_t end,
                            const Cell* name);
uint32_t call_native_kept(const Cell* fn_in, const Cell* code, uint32_t index, uint32_t end,
                          const Cell* name);
// A call of `fn` with its arguments from the code at `index`, its value
// pushed. The kind of function is told here, where the caller has the
// value at hand: the call it goes to then has no test of it left, and
// neither pays for the other's machine frame.
inline __attribute__((always_inline)) uint32_t call_lean_kept(const Cell* fn_in,
                                                              const Cell* code, uint32_t index,
                                                              uint32_t end, const Cell* name) {
  if (TYPE_OF(fn_in) == TYPE_FUNCTION) return call_function_kept(fn_in, code, index, end, name);
  return call_native_kept(fn_in, code, index, end, name);
}
// call_lean_kept for a function! whose descriptor is a refined one, called
// by a path that names one refinement taking no argument: `used` is the
// frame slot of that refinement (see call_lean_from).
uint32_t call_refined_kept(const Cell* fn_in, const Cell* code, uint32_t index, uint32_t end,
                           const Cell* name, uint32_t used);
template <bool QUICK_BODY, typename View>
inline __attribute__((always_inline)) uint32_t call_lean_viewed(const Cell* fn_in,
                                                                View view, uint32_t index,
                                                                uint32_t end, const Cell* name);
// The types of a switch value compared with its cases before any frame
// opens: their comparisons can neither fail, call code nor allocate, so
// the code's cells read before the choice still hold after it.
inline bool plain_key(uint32_t t) {
  return t <= TYPE_ISSUE && t != TYPE_UNSET && t != TYPE_BLOCK && t != TYPE_PAREN &&
         t != TYPE_SYMBOL && t != TYPE_CONTEXT;
}

// The call of a native whose descriptor says DESC_BRANCHING: `either` and
// `if` by call_branching_as, `unless`, `case` and `switch` by routines of
// their own.
uint32_t call_branching(const Cell* fn_in, const Cell* code, uint32_t index, uint32_t end,
                        const Cell* name);
// call_branching once the condition at `index` was tried (branching_from).
uint32_t call_branching_known(const Cell* fn_in, const Cell* code, uint32_t index, uint32_t end,
                              const Cell* name, uint32_t after, const Cell* cond, bool tried);
// A call of `fn` with its arguments from the code at `index`, its value
// placed as `keep` asks; `name` is the word that named it (the frame's
// name), or <anon>.
inline __attribute__((always_inline)) uint32_t call_lean(const Cell* fn_in, const Cell* code,
                                                         uint32_t index, uint32_t end,
                                                         bool keep, const Cell* name) {
  index = call_lean_kept(fn_in, code, index, end, name);
  if (!keep && !stack::pending()) place_result(stack::top - 1, false);
  return index;
}

void paren_rest(const Cell* code, uint32_t next, uint32_t end, Cell* base, const Cell& saved);
// A paren that does not start with a call, run as run_block runs it; one
// that is a simple expression (`(n + 1)`) is computed without running a
// block.
void run_plain_paren(const Cell* paren, bool keep);
template <bool INLINE_BLOCK = false, bool COMPARES = false>
inline uint32_t call_branching_as(const Cell* fn_in, const Cell* code, uint32_t index,
                                  uint32_t end, const Cell* name);

void run_branch_block(const Cell* body);
inline void run_branch_block_as(const Cell* body);
template <bool HOLD_VIEW = false, bool LEAD_CALL = false, bool INLINE = false,
          bool CALLER_RESTORES = false, bool AT_BASE = false, bool OWN = false,
          bool TRIED = false>
inline __attribute__((always_inline)) void run_lean(const Cell* code, bool keep,
                                                    const Cell& saved,
                                                    context_cache* cache = nullptr,
                                                    const Cell* source = nullptr);

// A block or paren (`code`, from `index` to `end`, `at` its first value)
// that starts with a call by a word, the commonest case, run untraced as
// run_lean runs it but without its statement loop: the call is made from
// here, and what follows it in the block, when anything does, goes to
// paren_rest. The call's depth guard covers the block. `saved` is the
// position put back on the way out (the caller's copy of `current`). False,
// with nothing done, when the block starts otherwise.
// A function body takes a lead `either` or `if` in place (INLINE_BRANCHING),
// and with it the branch block it runs, and a paren that run_paren runs
// takes its lead call in place (INLINE_CALL): each saves a C++ call, with
// its entry and exit, per Kez call of a recursion through a branch and a
// paren. The copies are one level deep: the recursion itself goes through
// the out-of-line routines. With INLINE_CALL, `view` is the paren's cells,
// read by the caller with nothing evaluated since: the call's arguments are
// read through it (in a body running in its frame, a frame_view).
template <bool INLINE_BRANCHING = false, bool INLINE_CALL = false, typename View = code_view>
inline __attribute__((always_inline)) bool lead_call(const Cell* paren, uint32_t index,
                                                    uint32_t end, const Cell* at, bool keep,
                                                    const Cell& saved,
                                                    const View* view = nullptr) {
  if (TYPE_OF(at) != TYPE_WORD) return false;
  const Cell* v = global_first_value(at);
  if (!v || !is_function_type(TYPE_OF(v))) return false;
  Cell word = *at;
  current = *paren;
  uint32_t next;
  if (branching(v))
    next = INLINE_BRANCHING ? call_branching_as<true>(v, paren, index + 1, end, &word)
                            : call_branching(v, paren, index + 1, end, &word);
  else
    next = INLINE_CALL ? call_lean_viewed<true>(v, *view, index + 1, end, &word)
                       : call_lean(v, paren, index + 1, end, true, &word);
  if (stack::pending()) [[unlikely]] {
    current = saved;
    return true;
  }
  // The call pushed its value: the top cell is the block's value so far,
  // found there rather than kept across the call.
  Cell* base = stack::top - 1;
  // The block's end is read again only when the call did not reach the
  // end it had: read again, it can only be nearer.
  if (next < end || trace::on) [[unlikely]] {
    end = code_end(paren, end);
    if (next < end || trace::on) paren_rest(paren, next, end, base, saved);
  }
  current = saved;
  if (!keep && !stack::pending()) {
    Cell result = *base;
    place_result(&result, false);
  }
  return true;
}

// A paren run by lead_call, when tracing is off and it starts with a call.
// `outer`, where given, is the view of the code that holds the paren, or
// the context of the body running in its frame that holds it (see
// view_within). UNTRACED: the caller found tracing off, with nothing
// evaluated since.
template <bool INLINE_CALL = false, bool UNTRACED = false, typename Outer = code_view>
inline __attribute__((always_inline)) bool paren_call(const Cell* paren, bool keep,
                                                     const Cell* source = nullptr,
                                                     const Outer* outer = nullptr) {
  if (!UNTRACED && trace::on) return false;
  // `source`, where given, is the cell `paren` was copied from: see code_view.
  if (!source) source = paren;
  auto view = view_within(outer, paren, source);
  uint32_t index = source->w1, end = view.count;
  if (index >= end) return false;
  Cell saved = current;
  return lead_call<false, INLINE_CALL>(paren, index, end, view.at(index), keep, saved, &view);
}

// An operator's right operand that is a call by a word or a paren, taken as
// eval_lean takes it (no infix after it); 0 for any other operand. With
// INLINE_CALL a paren's lead call is made in place (see lead_call). Without
// PARENS only a call by a word is taken. WORD_IN_PLACE makes a call by a
// word in place too, a function!'s body begun here (call_lean_viewed).
template <bool INLINE_CALL = false, bool PARENS = true, bool WORD_IN_PLACE = false,
          typename View = code_view>
inline __attribute__((always_inline)) uint32_t operand_call(const View& view,
                                                            uint32_t index, uint32_t end) {
  const Cell* at = view.at(index);
  if (PARENS && TYPE_OF(at) == TYPE_PAREN) {
    Cell block = *at;
    if (!paren_call<INLINE_CALL>(&block, true, at, &view)) run_plain_paren(&block, true);
    return index + 1;
  }
  if (TYPE_OF(at) != TYPE_WORD) return 0;
  const Cell* v = global_first_value(at);
  if (!v || !is_function_type(TYPE_OF(v))) return 0;
  Cell word = *at;
  if (WORD_IN_PLACE) return call_lean_viewed<true>(v, view, index + 1, end, &word);
  // Out of line, where a function's body is begun in place (QUICK_BODY):
  // the operator's call, which holds this one, stays small.
  return call_lean(v, view.code, index + 1, end, true, &word);
}

// An argument that is a call by a word or a paren (operand_call), with the
// infix operators after it, as eval_lean takes it, its value pushed; 0 for
// any other argument. The infix loop is entered only when an operator
// follows.
template <bool INLINE_CALL = false, bool PARENS = true, bool WORD_IN_PLACE = false,
          typename View = code_view>
inline __attribute__((always_inline)) uint32_t argument_call(const View& view,
                                                             uint32_t index, uint32_t end) {
  uint32_t next = operand_call<INLINE_CALL, PARENS, WORD_IN_PLACE>(view, index, end);
  if (!next || stack::pending() || next >= end) return next;
  // Read again: the call may have changed its own block.
  const Cell* code = view.code;
  end = code_end(code, end);
  if (next < end && infix_follows(code_at(code, next)))
    next = infix_tail(code, next, end, stack::top - 1).next;
  return next;
}

uint32_t eval_argument(const Cell* code, uint32_t index, uint32_t end, bool infix);
// An argument (not an operator's operand) whose try stopped at the
// operator at `stop`, its value so far in the cell at the top, pushed and
// taken on from there: in place when the operator's right operand is a
// path, a paren or a call computed in place (`f n + o/x`, `add i * (i + 1)
// 1`), as operand_rest reads a set-word's value; else by the infix loop
// (`f n + g m`), which the general route would enter after reading the
// same value again. The index after the argument; 0 when tracing is on,
// for the general route.
uint32_t stopped_argument(const Cell* code, uint32_t stop, uint32_t end);

// Fetches arguments `first` .. arity - 1 into the open frame, reading the
// code through `view` (current: nothing evaluated since it was read).
// Without CHECKED the caller tests the arguments itself. RELOAD: see
// quick_expression. WORD_CALLS: an argument that is a call by a word is
// made from here; the copies inlined into the hot routines of the calls
// made in place leave it to eval_argument, where it weighs on no other
// call. WORD_IN_PLACE: such a call is made in place (see operand_call).
template <bool INLINE_CALL, bool CHECKED, bool RELOAD, bool WORD_CALLS, bool WORD_IN_PLACE,
          typename View>
inline __attribute__((always_inline)) uint32_t fetch_lean_in(View& view, const Cell* fn,
                                                             uint32_t d, uint32_t index,
                                                             uint32_t end, const Cell* name,
                                                             uint32_t first, bool infix) {
  const Cell* code = view.code;
  uint32_t arity = d & DESC_ARITY_MASK;
  for (uint32_t n = first; n < arity; n++) {
    end = view.end(end);
    if (index >= end) no_arg(fn, name, n);
    uint32_t after, stop = 0;
    if (d & (1u << (DESC_GET_SHIFT + n))) {
      stack::push(view.at(index));
      index++;
    } else if (!(infix && TYPE_OF(view.at(index)) == TYPE_PAREN) &&
               (after = quick_expression<WORD_CALLS, RELOAD, false, false, false, false>(
                    view, index, end, infix, stack::top, stop))) {
      // (A paren, mostly a call, goes its own way: an operator's right
      // operand straight to operand_call, any other argument to
      // eval_argument, untried here.)
      stack::push_new();
      index = after;
    } else if (WORD_CALLS && !infix && stop && (after = stopped_argument(code, stop, end))) {
      index = after;
      if (stack::pending()) return index;
      view.refresh();
    } else if (infix && (after = operand_call<INLINE_CALL>(view, index, end))) {
      index = after;
      if (stack::pending()) return index;
      view.refresh();
    } else if (WORD_CALLS && !infix &&
               (after = argument_call<false, false, WORD_IN_PLACE>(view, index, end))) {
      // A call by a word (`add f x g y`), the commonest argument that is
      // not simple, made from here rather than through eval_argument.
      index = after;
      if (stack::pending()) return index;
      view.refresh();
    } else {
      index = eval_argument(code, index, end, infix);
      if (stack::pending()) return index;
      view.refresh();
    }
    if (CHECKED) check_argument(fn, d, name, n);
  }
  return index;
}
// Fetches arguments `first` .. arity - 1 into the open frame.
template <bool INLINE_CALL = false>
inline __attribute__((always_inline)) uint32_t fetch_lean(const Cell* fn, uint32_t d,
                                                          const Cell* code, uint32_t index,
                                                          uint32_t end, const Cell* name,
                                                          uint32_t first, bool infix) {
  code_view view(code);
  return fetch_lean_in<INLINE_CALL>(view, fn, d, index, end, name, first, infix);
}

// The value of `branch`, a block that may_be_simple passed, in `out` when
// it is one simple expression; false, with nothing done, else. Out of
// line: the routines of the calls begun in place inline the branches'
// test, and only these blocks pay for it.
bool simple_branch(const Cell* branch, Cell* out);
// Both: the branch, read through `view`, as one simple expression, taken
// as a condition is. A branch this fails runs with no try of its own
// (run_branch).
template <typename View>
inline __attribute__((always_inline)) bool branch_value(const View& view, const Cell* branch,
                                                        Cell* out) {
  return condition_value(view, branch->w1, view.count, out) == view.count;
}
// The same, its words read first through the context a loop's body keeps
// (`warm`), as the body's own statements read them. In place: only the
// routine that sets a word of a loop's body to a branch's value
// (held_branch_assignment) asks for it.
inline __attribute__((always_inline)) bool warm_branch(const Cell* branch, context_cache warm,
                                                       Cell* out) {
  return branch_value(warm_view(branch, warm), branch, out);
}
// For a block that leads with a set-word: its first statement, when that
// is one simple assignment (`[n: n + 1]`), made here, its value in `out`;
// the index after it, else 0. WHOLE: only when it is the whole block.
template <bool WHOLE>
uint32_t simple_assignment(const Cell* block, Cell* out);

// Whether a block of three cells whose last is `last` may be one simple
// expression: one ending with a paren or a block never is (`[(f n) + (g
// n)]`, `[if c [x]]`), and goes straight to its block.
inline __attribute__((always_inline)) bool simple_three(const Cell* last) {
  return TYPE_OF(last) != TYPE_PAREN && TYPE_OF(last) != TYPE_BLOCK;
}

// Whether the cell `at` that a body begins with is a value that may begin
// a simple expression, not a call: a word holding anything but a
// function, a literal, a path or a paren. A longer body is tried as one
// simple expression only then: a failed try would cost every body that
// leads with a call or a set-word.
template <typename View>
inline __attribute__((always_inline)) bool leads_with_value(const View& view, const Cell* at) {
  uint32_t t = TYPE_OF(at);
  if (t == TYPE_WORD) {
    const Cell* v = view.value_of(at);
    return v && !is_function_type(TYPE_OF(v));
  }
  return SELF_EVALUATING[t] || t == TYPE_PATH || t == TYPE_PAREN;
}

// Whether `first` is a global word holding a native or action that no try
// computes in place (`append b x`): a block of three cells led by it is no
// simple expression, and a try of it would cost more than the test.
inline __attribute__((always_inline)) bool leads_with_native_call(const Cell* first) {
  if (TYPE_OF(first) != TYPE_WORD || first->w1 != context::global_node) return false;
  const Cell* v = context::global_slot(first->w3);
  uint32_t t = TYPE_OF(v);
  return (t == TYPE_ACTION || t == TYPE_NATIVE) && !prefix_operator(v);
}

// Whether the branch block of the buffer `b` whose cells run from `index`
// to `end` may be one simple expression (`[n / 2]`, `[3 * n + 1]`), tried
// by simple_branch: its count odd, as every simple expression's is, from
// three, and its last cell no paren or block (simple_three). Three cells
// are tried unless they lead with a native no try computes (`[negate n]`
// is tried, `[append b x]` is not); a longer block only when it leads
// with a value, as a function's body is (run_body_lean): one that leads
// with a call is no simple expression.
inline __attribute__((always_inline)) bool may_be_simple(series_buffer* b, uint32_t index,
                                                         uint32_t end) {
  if (end < index + 3 || !((end - index) & 1)) return false;
  const Cell* first = cell_head(b) + index;
  if (!simple_three(first + (end - index) - 1)) return false;
  return end == index + 3 ? !leads_with_native_call(first) : leads_with_value(code_view(), first);
}

// Runs a branch of `either` or `if` in its frame, as run_block runs it: a
// branch of one value that needs no evaluation is taken without running a
// block (a leaf of a recursion, mostly), a branch that is one simple
// expression (`[n + 1]`, `[3 * n + 1]`) is computed in place, as
// run_lean would compute it, and an untraced one skips the depth guard,
// which the call's covers.
template <bool INLINE_BLOCK = false>
inline __attribute__((always_inline)) void run_branch(const Cell* branch, bool tried) {
  Cell body = *branch;
  // Read through `branch` until anything is evaluated (see code_view).
  if (TYPE_OF(branch) == TYPE_BLOCK && !trace::on) {
    if (tried) {
      // The tries below failed before the frame opened.
      if (INLINE_BLOCK) run_branch_block_as(&body);
      else run_branch_block(&body);
      return;
    }
    series_buffer* b = GET_BUFFER(branch);
    uint32_t end = b->used() / sizeof(Cell);
    if (end == branch->w1 + 1) {
      if (const Cell* v = simple_value(code_view(&body, branch), cell_head(b) + branch->w1)) {
        place_result(v, false);
        return;
      }
    } else if (may_be_simple(b, branch->w1, end)) {
      // Computed in the cell at the top, as run_lean computes it.
      Cell* v = stack::top;
      if (simple_branch(branch, v)) {
        place_result(v, false);
        return;
      }
    }
    if (INLINE_BLOCK) run_branch_block_as(&body);
    else run_branch_block(&body);
    return;
  }
  run_block(&body, false);
}

inline bool run_body_lean(const Cell* fn, const Cell* name);

// A native or action that an op! would compute in place (its quick kind in
// the descriptor `d`), its two arguments in its frame and checked: two
// numbers are computed here, as the operator computes them, the value in
// the frame's result slot. False, with nothing done, for any other call.
inline __attribute__((always_inline)) bool quick_call(uint32_t d) {
  uint32_t kind = (d >> DESC_QUICK_SHIFT) & 0xF;
  if (!kind) return false;
  Cell* args = stack::arguments();
  return quick_op(kind, args, args + 1);
}

// Runs the function of the open frame (its arguments in place): a native or
// action with no refinement used, or a function! with its locals. With
// QUICK_BODY (the calls made in place, see lead_call) a function!'s body is
// begun here (run_body_lean); elsewhere that would weigh on the caller.
// True when the value went to the cell below the frame's arguments instead
// of its result slot (run_body_lean).
// invoke_function is its half for a function!.
template <bool QUICK_BODY>
inline __attribute__((always_inline)) bool invoke_function(const Cell* fn, uint32_t d,
                                                           const Cell* name) {
  // A quick body with no locals, the commonest call in place, is told
  // from the rest by one test of the descriptor.
  if (!QUICK_BODY ||
      (d & (DESC_QUICK_BODY | (uint32_t(DESC_MAX_LOCALS) << DESC_LOCALS_SHIFT))) !=
          DESC_QUICK_BODY ||
      (fn->header & (function::ATTR_TRACE | function::ATTR_NO_TRACE)) || trace::on) {
    if (uint32_t locals = (d >> DESC_LOCALS_SHIFT) & DESC_MAX_LOCALS)
      function::init_locals(int32_t(locals));
    // Untraced, only the trace attribute can change anything.
    if (fn->header & (function::ATTR_TRACE | function::ATTR_NO_TRACE)) {
      call_function(fn, fn->w1, name, 0);
      return false;
    }
    if (trace::on) [[unlikely]] {
      run_body(fn, fn->w1, name);  // tracing began in the arguments
      return false;
    }
    if (!(QUICK_BODY && (d & DESC_QUICK_BODY))) {
      run_body_framed(fn, name);
      return false;
    }
  }
  return run_body_lean(fn, name);
}
template <bool QUICK_BODY>
inline __attribute__((always_inline)) bool invoke(const Cell* fn, uint32_t d, const Cell* name) {
  switch (TYPE_OF(fn)) {
    case TYPE_NATIVE:
      if (!quick_call(d)) natives::table[fn->w1 - 1](false, NO_REFINEMENTS);
      break;
    case TYPE_ACTION:
      if (!quick_call(d)) actions::entries[fn->w1 - 1](NO_REFINEMENTS);
      break;
    default:
      return invoke_function<QUICK_BODY>(fn, d, name);
  }
  return false;
}

inline void open_call_frame(const Cell* fn, const Cell* name, Cell* first = stack::top) {
  if (TYPE_OF(fn) == TYPE_FUNCTION) stack::open_eval_function_frame(name, fn->w1, first);
  else stack::open_eval_native_frame(name, first);
}

// Pops open_call_frame's frame. A function!'s body puts its context's
// values back itself on its way out (end_framed_body), so a function's
// frame pops as a native's does.
inline void pop_call_frame() { stack::pop_frame(); }

// The end of a call whose function ran in its open frame, the function
// value just below it: the frame popped and its value moved into the
// function value's cell, the top just above, unless a body begun in place
// put it there itself (`below`, see invoke).
inline __attribute__((always_inline)) void close_call(bool below = false) {
  // The frame's arguments begin just above the function value: read from
  // there, the caller's `base` need not outlive the call.
  Cell* result = stack::arguments();
  pop_call_frame();
  if (!below) result[-1] = result[0];
  stack::top = result;
}

// call_lean_kept for any value but a function! (a native, an action, a
// routine): the arguments go straight into the frame the native reads them
// from, as a function!'s do (fetch_lean_in), and the native runs as invoke
// runs it. WORD_IN_PLACE (call_native_kept) makes an argument that is a
// call by a word in place, a function!'s body begun there; without it
// (a set-word's native call, made in the set-word's routine) such a call
// is made out of line, and the routine that inlines this stays small.
template <bool WORD_IN_PLACE>
inline __attribute__((always_inline)) uint32_t framed_native_call(const Cell* fn_in,
                                                                  const Cell* code,
                                                                  uint32_t index, uint32_t end,
                                                                  const Cell* name, uint32_t d);
template <bool WORD_IN_PLACE>
inline __attribute__((always_inline)) uint32_t native_call(const Cell* fn_in, const Cell* code,
                                                           uint32_t index, uint32_t end,
                                                           const Cell* name) {
  uint32_t d = built_descriptor(fn_in);
  // A routine's descriptor is never plain.
  if (!(d & DESC_PLAIN)) [[unlikely]] {
    if (d & DESC_BRANCHING) return call_branching(fn_in, code, index, end, name);
    return call_other(fn_in, code, index, end, name, d);
  }
  // A call of one argument that quick_prefix answers (`next s` as a
  // statement or a branch's value) needs no frame either, nor `poke` of
  // three (series_statement). (One of two, `pick b i`, is taken where a
  // simple expression is tried: here its arguments are mostly calls, which
  // the try would read in vain.)
  if ((d & (0xFu << DESC_UNARY_SHIFT)) && (d & 1)) [[unlikely]] {
    uint32_t after = d & 2 ? series_statement(fn_in, code, index, end)
                           : unary_call(fn_in, code, index, end);
    if (after) return after;
  }
  return framed_native_call<WORD_IN_PLACE>(fn_in, code, index, end, name, d);
}

// native_call's call in its frame, `d` its descriptor.
template <bool WORD_IN_PLACE>
inline __attribute__((always_inline)) uint32_t framed_native_call(const Cell* fn_in,
                                                                  const Cell* code,
                                                                  uint32_t index, uint32_t end,
                                                                  const Cell* name, uint32_t d) {
  depth_guard();
  // The function value stays below the frame while it runs (see
  // call_lean_from).
  Cell* base = stack::push(fn_in);
  stack::open_eval_native_frame(name, base + 1);
  code_view view(code);
  index = fetch_lean_in<false, true, false, true, WORD_IN_PLACE>(view, base, d, index, end, name,
                                                                0, false);
  if (stack::pending()) return index;
  invoke<false>(base, d, name);
  if (stack::pending()) return index;
  close_call();
  return index;
}

// The frame of `either` or `if` (`fn`, named by `name`) with its condition
// and branch blocks (`branches`, one or two) as its arguments, above the
// function value, whose cell it returns. When the cells all fit below the
// limit they are written with one test of it; else they are pushed one by
// one, so that an overflow is raised at the cell it always was.
inline __attribute__((always_inline)) Cell* open_branch_frame(const Cell* fn, const Cell* name,
                                                             const Cell& cond,
                                                             const Cell* branches, bool either) {
  Cell* base = stack::top;
  if (base + 4 < stack::CELLS_LIMIT) [[likely]] {
    base[0] = *fn;
    stack::open_eval_native_frame(name, base + 1);
    base[1] = cond;
    base[2] = branches[0];
    if (either) base[3] = branches[1];
    stack::top = base + (either ? 4 : 3);
    return base;
  }
  base = stack::push(*fn);
  stack::open_eval_native_frame(name);
  stack::push(cond);
  stack::push(branches);
  if (either) stack::push(branches + 1);
  return base;
}

// The value of a block chosen to run (a branch of `either` or `if`, a block
// `case`, `switch` or `unless` chose) when it needs no frame: a block of
// one value that needs no evaluation (a leaf of a recursion, mostly), or
// one that is one simple expression or one simple assignment (its value in
// `v`). nullptr, with nothing done, when it must run in the call's frame.
// REST: a block that begins with a simple assignment followed by more has
// that assignment made here, and `rest` moved past it: the rest runs in
// the frame. `warm`, where given, is the context a loop's body keeps, its
// words read first through it (warm_branch).
template <bool REST>
inline __attribute__((always_inline)) const Cell* block_in_place(
    const Cell* block, Cell* v, Cell* rest, const context_cache* warm = nullptr) {
  series_buffer* b = GET_BUFFER(block);
  uint32_t at = block->w1, end = b->used() / sizeof(Cell);
  if (at >= end) return nullptr;
  const Cell* first = cell_head(b) + at;
  if (end == at + 1) {
    return warm ? simple_value<true>(warm_view(block, *warm), first)
                : simple_value<true>(code_view(block), first);
  }
  if (may_be_simple(b, at, end) && (warm ? warm_branch(block, *warm, v) : simple_branch(block, v)))
    return v;
  if (TYPE_OF(first) != TYPE_SET_WORD) return nullptr;
  uint32_t after = simple_assignment<!REST>(block, v);
  if (after >= end) return v;
  if (REST && after) rest->w1 = after;
  return nullptr;
}

// The value `either` or `if` (`either`) gives with no frame, its condition
// `cond` of a type they take as it is and its branches blocks at `after` in `view`: none for
// an `if` whose condition fails, else the chosen branch's when
// block_in_place takes it. nullptr, with nothing done, when the chosen
// block must run in the call's frame.
inline __attribute__((always_inline)) const Cell* frameless_branch(
    const code_view& view, uint32_t after, bool either, const Cell& cond, Cell* v,
    const context_cache* warm = nullptr) {
  bool falsy = logic::falsy(&cond);
  if (!either && falsy) return &none_value;
  return block_in_place<false>(view.at(either && falsy ? after + 1 : after), v, nullptr, warm);
}

// Whether `either` or `if` (`blocks`: 2 or 1) has its branches written out
// as blocks at `after`, its condition `cond` a logic! (`after` 0: none
// computed; see branching_from for other values), so that
// frameless_branch may take it.
inline __attribute__((always_inline)) bool written_branches(const code_view& view, uint32_t after,
                                                            uint32_t end, uint32_t blocks) {
  return after + blocks <= end && TYPE_OF(view.at(after)) == TYPE_BLOCK &&
         (blocks == 1 || TYPE_OF(view.at(after + 1)) == TYPE_BLOCK);
}
inline __attribute__((always_inline)) bool plain_branches(const code_view& view, uint32_t after,
                                                          uint32_t end, uint32_t blocks,
                                                          const Cell& cond) {
  return after && TYPE_OF(&cond) == TYPE_LOGIC && written_branches(view, after, end, blocks);
}

// call_branching_as once its condition was tried as a simple expression
// (`after`, `cond`; `after` 0 when it was not one, or not tried): see
// there. `tried`: frameless_branch was tried already, and gave nothing to
// take. RETRY: the try was not condition_value's, which open_branching then
// makes.
template <bool INLINE_BLOCK, bool RETRY = true>
inline __attribute__((always_inline)) uint32_t branching_from(const Cell* fn_in,
                                                              const code_view& view,
                                                              uint32_t index, uint32_t end,
                                                              const Cell* name, uint32_t after,
                                                              const Cell& cond, bool tried) {
  const Cell* code = view.code;
  bool either = fn_in->w1 == natives::ID_EITHER;
  uint32_t blocks = either ? 2 : 1;
  Cell* base;
  // A condition of any other type they take as it is (`if find s x`)
  // counts by its truth alone: nothing else reads it.
  Cell truth;
  const Cell* c = &cond;
  if (after && TYPE_OF(&cond) != TYPE_LOGIC && condition_taken(cond)) [[unlikely]] {
    truth = make_logic(!logic::falsy(&cond));
    c = &truth;
  }
  if (plain_branches(view, after, end, blocks, *c)) {
    Cell v;
    if (!tried) {
      if (const Cell* r = frameless_branch(view, after, either, *c, &v)) {
        stack::push(r);
        return after + blocks;
      }
    }
    depth_guard();
    base = open_branch_frame(fn_in, name, *c, view.at(after), either);
    index = after + blocks;
    // The chosen branch was tried as a simple value before its frame
    // opened (the same tries run_branch would make).
    tried = true;
  } else {
    index = open_branching(fn_in, code, index, end, name, &base, after, &cond, RETRY);
    if (stack::pending() || !base) return index;
  }
  Cell* args = stack::arguments();
  if (!either && logic::falsy(args)) {
    *args = none_value;
    stack::top = args + 1;
  } else {
    run_branch<INLINE_BLOCK>(either && logic::falsy(args) ? &args[2] : &args[1], tried);
    if (stack::pending()) return index;
  }
  stack::pop_frame();
  *base = base[1];
  stack::top = base + 1;
  return index;
}

// call_lean_kept for `either` and `if`: the branches, when the code holds
// them as blocks (the commonest case by far), are taken straight into the
// frame with no argument loop, and the chosen one runs from here. A
// condition that is a simple expression giving a logic! is computed before
// the frame opens, since nothing in it can fail or be seen; then a chosen
// branch that frameless_branch takes, or an `if` whose condition fails,
// needs no frame at all. COMPARES: the condition may compare values that
// are no numbers (`c = #"a"`, `w = 'b`), as quick_expression's COMPARES
// does; only the copy that is a routine of its own (call_branching) asks
// for it, as for quick_expression's other out-of-line tries.
template <bool INLINE_BLOCK, bool COMPARES>
inline __attribute__((always_inline)) uint32_t call_branching_as(const Cell* fn_in,
                                                                 const Cell* code,
                                                                 uint32_t index, uint32_t end,
                                                                 const Cell* name) {
  std::conditional_t<COMPARES, test_code_view, code_view> view(code);
  end = view.end(end);
  Cell cond;
  uint32_t after = 0;
  // The condition takes a logic! (see note_branching).
  if (index < end && !trace::on) {
    after = COMPARES ? condition_value(view, index, end, &cond)
                     : quick_expression<false, false, false, false, false, true>(view, index, end,
                                                                                false, &cond);
  }
  return branching_from<INLINE_BLOCK, !COMPARES>(fn_in, view, index, end, name, after, cond,
                                                 false);
}

// The end of a body run in its call's frame (run_body_framed, body_branch),
// which puts the context's values back (`saved_values`, what they were as
// it began; the frame's pop leaves them). An exit passing through the
// call, or tracing switched on inside the body, still hears the epilog
// and return.
inline __attribute__((always_inline)) void end_framed_body(const Cell* fn, const Cell* body,
                                                           const Cell* name,
                                                           node_t ctx, stack::call_frame* frame,
                                                           uint32_t saved_values) {
  if (trace::on || stack::pending()) [[unlikely]] {
    bool raised = trace::on && trace::fire(trace::EV_EPILOG, body, -1, name, fn);
    context::record(ctx)->w2 = saved_values;
    frame->header &= ~stack::FRAME_RETURN_TARGET;
    if (raised) return;
    if (trace::on && trace::fire(trace::EV_RETURN, nullptr, -1, name, stack::arguments())) return;
  } else {
    context::record(ctx)->w2 = saved_values;
  }
  take_return(frame);
}

// The truth of the condition at `index` when it is a comparison of two
// integers, `value op value` (each an integer! or a word holding one)
// followed by at least one more cell, else -1. It is what quick_expression
// computes there, as a logic!, when a block follows the comparison.
template <typename View>
inline __attribute__((always_inline)) int compare_condition(const View& view, uint32_t index,
                                                           uint32_t end) {
  if (index + 3 >= end) return -1;
  const Cell* a = view.at(index);
  if (TYPE_OF(a) == TYPE_WORD && !(a = view.value_of(a))) return -1;
  if (TYPE_OF(a) != TYPE_INTEGER) return -1;
  const Cell* w = view.at(index + 1);
  if (TYPE_OF(w) != TYPE_WORD) return -1;
  const Cell* op = view.value_of(w);
  if (!op || TYPE_OF(op) != TYPE_OP) return -1;
  const Cell* b = view.at(index + 2);
  if (TYPE_OF(b) == TYPE_WORD && !(b = view.value_of(b))) return -1;
  if (TYPE_OF(b) != TYPE_INTEGER) return -1;
  int32_t x = get_integer(a), y = get_integer(b);
  switch (quick_kind_of(op)) {
    case Q_EQ: return x == y;
    case Q_NE: return x != y;
    case Q_LT: return x < y;
    case Q_GT: return x > y;
    case Q_LE: return x <= y;
    case Q_GE: return x >= y;
    default: return -1;
  }
}

// Puts the value of a body begun in place where its call leaves it: over
// the function value below the frame's arguments, which is not read once
// the body gives its value. It saves a copy on the way from the value to
// its reader, who would wait on each one.
inline __attribute__((always_inline)) void place_below(const Cell* v) {
  move_cell(stack::arguments() - 1, v);
}

// The rest of run_body_lean's lead `either`, `if` or `unless` (`lead`, the
// value of the body's first word `at`, read through `view`, the function's
// own words in `own`), its condition computed up to `after`, `truth` its
// truth: true or false as run_body_lean gives them, or -1 when the body
// must run framed. `cond` holds the condition's value when `made`; else a
// comparison of two integers gave the truth alone, and the cell is made
// only for a branch run in the call's frame, which holds it.
inline __attribute__((always_inline)) int lead_chosen(const Cell* fn, const Cell* name,
                                                      const Cell* body, const body_view& view,
                                                      const context_cache& own, uint32_t end,
                                                      const Cell* at, const Cell* lead,
                                                      uint32_t after, int truth, Cell& cond,
                                                      bool made) {
  bool either = lead->w1 == natives::ID_EITHER;
  uint32_t blocks = either ? 2 : 1;
  // `unless` runs its block where `if` would not.
  bool falsy = (truth != 0) == (lead->w1 == natives::ID_UNLESS);
  if (!either && after + 1 < end && TYPE_OF(view.at(after)) == TYPE_BLOCK)
    return falsy ? lead_guard(fn, name, after) : guard_runs(fn, name, after);
  if (after + blocks == end && TYPE_OF(view.at(after)) == TYPE_BLOCK &&
      (!either || TYPE_OF(view.at(after + 1)) == TYPE_BLOCK)) {
    if (!either && falsy) {
      place_below(&none_value);
      return true;
    }
    const Cell* branch = view.at(either && falsy ? after + 1 : after);
    series_buffer* b = GET_BUFFER(branch);
    uint32_t count = b->used() / sizeof(Cell);
    // A branch of one simple expression is computed in place too
    // (branch_in_place); one led by a call, or by a paren, which mostly
    // leads with one (`[(fib n - 1) + (fib n - 2)]`), is not tried: the try
    // would cost every such call.
    if (branch->w1 + 1 == count) {
      if (const Cell* v = simple_value(body_view(branch, own), cell_head(b) + branch->w1)) {
        place_below(v);
        return true;
      }
    } else if (const Cell* first = cell_head(b) + branch->w1;
               branch->w1 < count && (count - branch->w1) & 1 &&
               TYPE_OF(first) != TYPE_PAREN && leads_with_value(view, first) &&
               branch_in_place(branch, own, stack::top)) {
      place_below(stack::top);
      return true;
    }
    if (!made) store_cell(&cond, TYPE_LOGIC, uint32_t(truth), 0, 0);
    return body_branch(name, body, at, lead, cond, view.at(after));
  }
  return -1;
}

// Whether `r`, the right operand at which a body's try of its lead
// condition stopped, is one that lead_condition may take: anything but a
// word holding a function no try computes in place (`n > g n`), which
// would only cost that retry on every call.
inline __attribute__((always_inline)) bool operand_retried(const body_view& view, const Cell* r) {
  if (TYPE_OF(r) != TYPE_WORD) return true;
  const Cell* v = view.value_of(r);
  return v && (!is_function_type(TYPE_OF(v)) || prefix_operator<true>(v));
}

// Beside a body that run_body_lean hands to lead_switch because the
// condition of its lead `either`, `if` or `unless` is a simple expression
// whose value is no logic!, or one whose try stopped at an operator (`a/x
// = c/x`, `s = "quit"`): true; else false.
extern bool lead_taken;

// The body of an untraced call by call_lean, its frame open and its
// arguments in place, begun in the caller's routine. A body whose value
// needs nothing that can fail or be seen, being one simple expression, or a
// leading `either` or `if` with a simple logic! condition whose chosen
// branch is one value needing no evaluation (the leaf of a recursion,
// mostly), gives its value here: no C++ call, no frame but the function's.
// A leading `either` or `if` (or `unless`) that must run its branch goes on
// in body_branch with what was found. A leading `if` or `unless` followed
// by more (a guard) goes on in guard_runs when its block runs, which gives
// the value of a guard that returns a simple expression, else in
// lead_guard, which runs the body on from the statement after the guard;
// a body that is `case` on a block goes on in lead_case; one that is
// `return` with a simple expression gives that expression's value here.
// Any other body goes on in lead_switch, which takes a body that is
// `switch` or one simple assignment, and runs the rest in
// run_body_framed. The steps taken are those run_lean and
// call_branching_as take, in their order. A value given here, by
// body_branch or by a chosen block run in place (chosen_framed) goes
// straight to the cell where the call leaves it (place_below: true); a body
// run in run_body_framed gives its value in the result slot (false).
inline __attribute__((always_inline)) bool run_body_lean(const Cell* fn, const Cell* name) {
  const Cell* body = cells_of(memory::buffer(fn->w3)) + function::MORE_BODY;
  if (TYPE_OF(body) == TYPE_BLOCK) {
    // The function's own words (its arguments, mostly) are read straight
    // from the frame that now holds its context's values.
    context_cache own{fn->w1, stack::arguments()};
    body_view view(body, own);
    uint32_t index = body->w1, end = view.count;
    if (index < end) {
      // Until the body evaluates anything, its context's words are read
      // through the view alone, so the context is pointed at the frame only
      // on the ways that go on to evaluate (body_branch, run_body_framed).
      // A longer body may be one too (`a * b + c`) when its count is odd,
      // as every simple expression's is, and it leads with a value: a body
      // that leads with a call (`if`, `either`, `case`) goes on below.
      if (end - index == 1 || end - index == 3 ||
          ((end - index) & 1 && leads_with_value(view, view.at(index)))) {
        // Computed in the cell at the top, as run_lean does, a plain path
        // or a paren that is one simple expression taken as a right
        // operand too (`k * (k + 1)`, `a/x < c/x`), as a set-word's value
        // takes them: such a body would else run framed.
        Cell* v = stack::top;
        uint32_t after = quick_expression<true, true, true>(view, index, end, false, v);
        if (after == end) {
          place_below(v);
          return true;
        }
        // A try that stopped at an operator whose operands it leaves (a
        // string or a word compared, logic values joined: `s = "quit"`,
        // `(a = 1) or (b = 2)`) goes on from there, out of line, as a
        // condition's does; not one stopped at a call of a number's
        // operand (`n * f n - 1`), which must run framed.
        if (!after && partial_stop && partial_stop + 1 < end &&
            ((COMPARED_IN_PLACE >> (TYPE_OF(v) & 63)) & 1 ||
             TYPE_OF(view.at(partial_stop + 1)) != TYPE_WORD) &&
            own_expression_rest(body, partial_stop, end, own.ctx, own.vals, v) == end) {
          place_below(v);
          return true;
        }
      } else if (const Cell* at = view.at(index); TYPE_OF(at) == TYPE_WORD) {
        const Cell* lead = view.value_of(at);
        if (end - index == 2 && lead && genuine(lead, case_more) &&
            TYPE_OF(view.at(index + 1)) == TYPE_BLOCK)
          return lead_case(fn, name, view.at(index + 1), lead);
        // A lead `either` or `if` whose branches end the body is taken
        // here, and so is a lead `if` or `unless` (a guard) followed by
        // more, which lead_guard goes on with.
        if (lead && (branching(lead) || genuine(lead, unless_more))) {
          // Its condition takes CONDITION_TYPES (see note_branching). Which
          // of the two it is, read once the condition is taken, need not be
          // kept through its lookups.
          // A comparison of two integers is tested as it is computed: the
          // branch waits on the compare alone, not on a cell stored and read
          // back, and the cell is made only where a frame takes it.
          Cell cond;
          uint32_t after;
          int truth = compare_condition(view, index + 1, end);
          if (truth >= 0) {
            after = index + 4;
          } else {
            after = quick_expression<true, true>(view, index + 1, end, false, &cond);
            // A condition of another type than logic!, or one whose try
            // stopped at an operator (`a/x = c/x`, `s = "quit"`), is taken
            // again out of line (lead_switch): its test here would weigh on
            // every body.
            if (!after) {
              lead_taken = partial_stop && partial_stop + 1 < end &&
                           operand_retried(view, view.at(partial_stop + 1));
              goto framed;
            }
            if (TYPE_OF(&cond) != TYPE_LOGIC) [[unlikely]] {
              lead_taken = true;
              goto framed;
            }
            truth = !logic::falsy(&cond);
          }
          if (int r = lead_chosen(fn, name, body, view, own, end, at, lead, after, truth, cond,
                                  after != index + 4);
              r >= 0)
            return r;
        } else if (lead && genuine(lead, return_more)) {
          return return_body(fn, name);
        }
      }
    }
  }
framed:
  // The rest, `switch` among them, out of line: no weight on the shapes
  // above.
  return lead_switch(fn, name);
}

// call_lean, with the call's value pushed. A call that is not plain goes
// its own way before anything else is done, but for a function! with
// refinements called by its word alone, which uses none of them: its
// descriptor holds its required arguments, fetched as a plain call's are,
// and its refinements' slots are filled as unused once they are. VIEWED:
// `view` holds the code's cells, read with nothing evaluated since (else
// they are read here). USED: the call is by a path naming one refinement
// of a function! that takes no argument (call_refined_kept), whose frame
// slot, `used`, is set true once the unused slots are filled.
template <bool QUICK_BODY, bool VIEWED = false, bool USED = false, bool FUNCTION = false,
          typename View = code_view>
inline __attribute__((always_inline)) uint32_t call_lean_from(const Cell* fn_in,
                                                              const Cell* code,
                                                              View view, uint32_t index,
                                                              uint32_t end, const Cell* name,
                                                              uint32_t used = 0) {
  // A native or action needs none of what follows for a function!'s body:
  // its call is made by a routine of its own, whose frame on the machine
  // stack is small, with no test of the kind of function left in it.
  // (USED, FUNCTION: the caller found the function a function!.)
  if (!USED && !FUNCTION && TYPE_OF(fn_in) != TYPE_FUNCTION)
    return call_native_kept(fn_in, code, index, end, name);
  uint32_t d = built_descriptor(fn_in);
  if (!USED && !(d & DESC_PLAIN)) [[unlikely]] {
    // `either` and `if`, the commonest, go to their path at once.
    if (d & DESC_BRANCHING) return call_branching(fn_in, code, index, end, name);
    if (!refined_call(d)) return call_other(fn_in, code, index, end, name, d);
  }
  depth_guard();
  // The function value stays on the stack below its frame while it runs,
  // and the call reads it there: the stack never moves, and nothing writes
  // below a frame's arguments.
  Cell* base = stack::push(fn_in);
  const Cell* fn = base;
  stack::open_eval_function_frame(name, fn->w1, base + 1);
  if constexpr (!VIEWED) view = code_view(code);
  index = fetch_lean_in<false, true, QUICK_BODY, !VIEWED>(view, fn, d, index, end, name, 0,
                                                         false);
  if (stack::pending()) return index;
  // (Untraced, a descriptor that is not plain here is a refined one.)
  if (USED || !(d & DESC_PLAIN)) [[unlikely]] {
    uint32_t slots = (d >> DESC_SLOTS_SHIFT) & DESC_MAX_LOCALS;
    if (slots) {
      for (; slots > 1; slots >>= 1) stack::push(slots & 1 ? false_value : none_value);
    } else {
      push_unused_refinements(spec_cache_cell(fn));
    }
    if (USED) stack::arguments()[used] = true_value;
    // Its locals are in place: invoke pushes none.
    d &= ~(uint32_t(DESC_MAX_LOCALS) << DESC_LOCALS_SHIFT);
  }
  bool below = invoke_function<QUICK_BODY>(fn, d, name);
  if (stack::pending()) return index;
  close_call(below);
  return index;
}
template <bool QUICK_BODY, typename View>
inline __attribute__((always_inline)) uint32_t call_lean_viewed(const Cell* fn_in,
                                                                View view, uint32_t index,
                                                                uint32_t end, const Cell* name) {
  return call_lean_from<QUICK_BODY, true>(fn_in, view.code, view, index, end, name);
}

}  // namespace kez::interpreter
