// The interpreter: its public entry points, and the out-of-line routines of
// the statement loop (interpreter_statements.h).
//
// What the interpreter's files share, the two paths that evaluate an
// expression and the invariants every routine keeps are described in
// interpreter_core.h.
#include "evaluator/interpreter_statements.h"
#include "foundation/collector.h"
#include "values/series.h"

namespace kez::interpreter {

Cell current{TYPE_UNSET, 0, 0, 0};
Cell tracer{TYPE_UNSET, 0, 0, 0};
bool tracing = false;

void init() {
  current = make_unset();
  tracer = make_unset();
  context::keep(&tracer);
  collector::register_callback(clear_slot_hints);
}

namespace {

// The end of a set-word statement whose value was made in the frame it
// opened at `start_top`, the value in the frame's first cell: the word set
// (its slot found again: making the value may have moved or rebound it),
// the frame closed, the value placed (in that first cell, which the
// value's push found in bounds, when it is kept).
inline __attribute__((always_inline)) void settle_assignment(Cell* start_top, Cell* word,
                                                             bool keep) {
  Cell v = *start_top;
  if (TYPE_OF(&v) == TYPE_UNSET) [[unlikely]]
    fire(err::SCRIPT, err::script::NEED_VALUE, word);
  set_word(word, &v);
  stack::pop_frame();
  if (keep) {
    *start_top = v;
    stack::top = start_top + 1;
  } else {
    stack::top = start_top;
    place_result(&v, false);
  }
}

// assignment's value when its try stopped at an operator over two integers
// (`x: a / 2`), `partial` the left one and `right` the right one, whose
// result integer_op declined: an inexact quotient, or an overflow, is the
// action's float!, made here, the rest taken as the try takes it and the
// word set. The index after the value; 0, with nothing done, for any other
// operator or result (the general route then computes it).
__attribute__((noinline)) uint32_t float_assignment(const Cell* code, uint32_t index,
                                                    uint32_t stop, uint32_t end, bool keep,
                                                    const Cell* partial, const Cell* right) {
  code_view view(code);
  const Cell* op = view.value_of(view.at(stop));
  Cell v = *partial;
  if (!op || TYPE_OF(op) != TYPE_OP || !integer_float_op(quick_kind_of(op), &v, right)) return 0;
  uint32_t after = quick_infix<false, false, false, true>(view, stop + 2, view.end(end), &v);
  if (!after) return 0;
  Cell word = *view.at(index);
  set_word(&word, &v);
  place_result(&v, keep);
  return after;
}

// assignment's values that the try took up to an operator it could not
// (`s: s + o/x`), `partial` the value so far: an operator whose right
// operand is a plain path (`s: s + o/x`) or a simple paren goes on in
// place (operand_assignment), and so does a comparison of a value that is
// no number (`x: c = #"a"`, `x: w = 'b`), as a condition's try compares
// (quick_infix's COMPARES), and an operator over two integers whose
// result is a float! (`x: a / 2`, float_assignment); else the operators
// from `stop` are taken as eval_set_word takes them, in the frame it
// opens, without its other routes' weight (nothing was evaluated since
// the try: the block's end holds, and a value follows the set-word).
__attribute__((noinline)) uint32_t operator_assignment(const Cell* code, uint32_t index,
                                                       uint32_t end, bool keep,
                                                       const Cell* partial) {
  uint32_t stop = partial_stop;
  const Cell* r = stop + 1 < end ? code_at(code, stop + 1) : nullptr;
  uint32_t rt = r ? TYPE_OF(r) : TYPE_UNSET;
  // (A word holding a call computed in place was tried already, by the
  // try itself: call_operand_rest.)
  if (r && rt != TYPE_WORD && rest_operand(r)) {
    if (uint32_t after = operand_assignment(code, code_at(code, index), stop, end, partial, keep))
      return after;
  }
  uint32_t t = TYPE_OF(partial);
  if (t == TYPE_INTEGER) {
    const Cell* v = rt == TYPE_WORD ? global_first_value(r) : r;
    if (v && TYPE_OF(v) == TYPE_INTEGER) {
      if (uint32_t after = float_assignment(code, index, stop, end, keep, partial, v))
        return after;
    }
  } else if (rt != TYPE_PATH && t != TYPE_FLOAT) {
    code_view view(code);
    Cell v = *partial;
    if (uint32_t after = quick_infix<false, false, false, true>(view, stop, view.end(end), &v)) {
      Cell word = *view.at(index);
      set_word(&word, &v);
      place_result(&v, keep);
      return after;
    }
  }
  Cell* start_top = stack::top;
  Cell word = *code_at(code, index);
  // The word is kept here, and its context by the frame, as eval_set_word
  // keeps them.
  stack::open_eval_native_frame(&word);
  Cell* left = stack::push(*partial);
  uint32_t next = infix_tail(code, stop, end, left).next;
  if (stack::pending()) return next;
  settle_assignment(start_top, &word, keep);
  return next;
}

// assignment's other values, eval_set_word's.
__attribute__((noinline)) uint32_t assignment_rest(const Cell* code, uint32_t index,
                                                   uint32_t end, bool keep,
                                                   const Cell* partial) {
  Cell word = *code_at(code, index);
  return eval_set_word<true>(code, &word, index + 1, end, keep, stack::top, false, 0, partial);
}

// What a set-word's value is, for call_assignment.
enum assigned : uint32_t { BY_FUNCTION, BY_NATIVE, BY_PATH, BY_METHOD, BY_NATIVE_METHOD };

// A set-word statement whose value is a call by a word (`y: f x`), the
// commonest value that is not simple, made as the statement loop makes a
// call, in the frame eval_set_word opens, named by the set-word: that
// routine's weight (its machine frame, a second look at the set-word's
// cell and the call's word) costs every such statement more than the
// call's own steps. `fn` is the function the word at `index + 1` holds: a
// function! (BY_FUNCTION), whose call is made in place, or any other
// (BY_NATIVE). BY_PATH: the value is a path instead (`x: o/inc 2`), taken
// as an argument is (a call by it made as the statement loop makes one),
// and `fn` is unused. BY_METHOD (a function!) and BY_NATIVE_METHOD (any
// other): the value is a call of the function `fn` a plain path reaches,
// its last element a word (`x: o/inc 2`), which the set-word's try found
// (partial_method): made as a call by a word holding it, named by that
// word, as the general walk names it. The word's slot is found again once
// the call is done, which may have moved or rebound it. `at` is the
// set-word's cell.
template <assigned BY>
inline __attribute__((always_inline)) uint32_t assign_call(const Cell* code, uint32_t index,
                                                           uint32_t end, bool keep,
                                                           const Cell* fn, const Cell* at) {
  Cell* start_top = stack::top;
  Cell name;
  if (BY == BY_METHOD || BY == BY_NATIVE_METHOD)
    name = *(reinterpret_cast<const Cell*>(GET_BUFFER(at + 1)->tail_ptr()) - 1);
  else
    name = at[1];
  // The code may drop the set-word's cell during the call: it is kept
  // here, and its context by the frame it names, which the collector
  // marks (the frame shows in call traces and `where`: it stays). The
  // value lands in the frame's first cell.
  Cell word = *at;
  stack::open_eval_native_frame(at);
  uint32_t next;
  if (BY == BY_PATH) {
    // (With the operators after it.)
    next = path_argument(code, index + 1, end, false);
  } else {
    // The call is made here, a function!'s as call_function_kept makes it,
    // any other's as call_native_kept does (an argument that is a call made
    // out of line): the statement then costs one machine frame, not two.
    next = BY == BY_FUNCTION || BY == BY_METHOD
               ? call_lean_from<true, false, false, true>(fn, code, code_view(), index + 2, end,
                                                         &name)
               : native_call<false>(fn, code, index + 2, end, &name);
    next = argument_tail(code, next, end, false);
  }
  if (stack::pending()) return next;
  settle_assignment(start_top, &word, keep);
  return next;
}

// assign_call, the set-word's cell read from the code.
template <assigned BY>
__attribute__((noinline)) uint32_t call_assignment(const Cell* code, uint32_t index,
                                                   uint32_t end, bool keep, const Cell* fn) {
  return assign_call<BY>(code, index, end, keep, fn, code_at(code, index));
}

// assign_call of a path's call (BY_PATH, BY_METHOD, BY_NATIVE_METHOD), its
// set-word's cell the one before the path's, `value`, which assignment
// has read: not looked up again.
template <assigned BY>
__attribute__((noinline)) uint32_t path_call_assignment(const Cell* code, uint32_t index,
                                                        uint32_t end, bool keep, const Cell* fn,
                                                        const Cell* value) {
  return assign_call<BY>(code, index, end, keep, fn, value - 1);
}

}  // namespace

// A set-word statement whose value is a call of `either` or `if` (`n:
// either even? n [n / 2] [3 * n + 1]`), untraced: its condition is tried
// once, as a simple expression, before any frame opens. When the chosen
// branch needs no frame (frameless_branch) and no operator follows the
// call, the word is set with no frame at all, since nothing in it could
// fail or be seen (a branch's unset! value goes the framed way, which
// raises need-value). Otherwise the call goes on, the condition known, in
// the set-word's frame, as assign_call makes it.
//
// branch_try is that try, through `view` (`warm`: see frameless_branch):
// the value to set, or nullptr, with `after` (0: no condition computed),
// `cond` and `tried` as branch_framed takes them.
template <typename View>
inline __attribute__((always_inline)) const Cell* branch_try(const View& view, uint32_t index,
                                                            uint32_t end, uint32_t blocks,
                                                            Cell* cond, uint32_t* after,
                                                            bool* tried, Cell* v,
                                                            const context_cache* warm) {
  uint32_t start = index + 2;
  *after = start < end ? condition_value(view, start, end, cond) : 0;
  // (With an operator after the call, the value frameless_branch gives is
  // its left operand: branching_from tries it again, before argument_tail.)
  if (!plain_branches(view, *after, end, blocks, *cond) ||
      (*after + blocks < end && infix_follows(view.at(*after + blocks))))
    return nullptr;
  *tried = true;
  const Cell* r = frameless_branch(view, *after, blocks == 2, *cond, v, warm);
  return r && TYPE_OF(r) != TYPE_UNSET ? r : nullptr;
}

// The call of branch_assignment made in the set-word's frame, once
// branch_try gave nothing to take.
inline __attribute__((always_inline)) uint32_t branch_framed(const code_view& view,
                                                             uint32_t index, uint32_t end,
                                                             bool keep, const Cell* fn,
                                                             uint32_t after, Cell* cond,
                                                             bool tried) {
  Cell* start_top = stack::top;
  const Cell* at = view.at(index);
  Cell name = at[1];
  Cell word = *at;
  stack::open_eval_native_frame(at);
  uint32_t next = call_branching_known(fn, view.code, index + 2, end, &name, after, cond, tried);
  next = argument_tail(view.code, next, end, false);
  if (stack::pending()) return next;
  settle_assignment(start_top, &word, keep);
  return next;
}

__attribute__((noinline)) uint32_t branch_assignment(const Cell* code, uint32_t index,
                                                     uint32_t end, bool keep, const Cell* fn) {
  if (trace::on) return call_assignment<BY_NATIVE>(code, index, end, keep, fn);
  code_view view(code);
  end = view.end(end);
  uint32_t blocks = fn->w1 == natives::ID_EITHER ? 2 : 1;
  Cell cond, v;
  uint32_t after;
  bool tried = false;
  if (const Cell* r = branch_try(view, index, end, blocks, &cond, &after, &tried, &v, nullptr)) {
    Cell word = *view.at(index);
    Cell value = *r;
    set_word(&word, &value);
    place_result(&value, keep);
    return after + blocks;
  }
  return branch_framed(view, index, end, keep, fn, after, &cond, tried);
}

// branch_assignment in a loop's body, whose words are read first through
// the context the body keeps (`held`, the set-word's own: the statement's
// try found the word's slot there). When the word is set with no frame,
// its value is in `out`, not placed, and `held` is left as it was, since
// nothing was evaluated; any other way clears it.
__attribute__((noinline)) uint32_t held_branch_assignment(const Cell* code, uint32_t index,
                                                          uint32_t end, bool keep,
                                                          const Cell* fn, context_cache* held,
                                                          Cell* out) {
  test_view view(code, *held);
  const Cell* word = view.at(index);
  if (trace::on || word->w1 != held->ctx || word->w3 == context::NO_INDEX) {
    held->ctx = NO_CONTEXT;
    return branch_assignment(code, index, end, keep, fn);
  }
  end = view.end(end);
  uint32_t blocks = fn->w1 == natives::ID_EITHER ? 2 : 1;
  Cell cond;
  uint32_t after;
  bool tried = false;
  if (const Cell* r = branch_try(view, index, end, blocks, &cond, &after, &tried, out, held)) {
    *out = *r;
    context::slot_written(word->w1, word->w3);  // a watched global word moves the epoch
    *plain_slot(held->vals, word->w3) = *out;
    return after + blocks;
  }
  held->ctx = NO_CONTEXT;
  return branch_framed(view, index, end, keep, fn, after, &cond, tried);
}

__attribute__((noinline)) uint32_t method_assignment(const Cell* code, uint32_t index,
                                                     uint32_t end, bool keep, const Cell* fn,
                                                     const Cell* value) {
  return path_call_assignment<BY_METHOD>(code, index, end, keep, fn, value);
}

namespace {

// A set-word whose value is a call of a routine: a datatype test of a
// word holding a value or a literal (`x: integer? n`, type_test_of) sets
// the word with no frame, any other call goes as call_assignment makes it.
__attribute__((noinline)) uint32_t routine_assignment(const Cell* code, uint32_t index,
                                                      uint32_t end, bool keep, const Cell* fn) {
  if (!trace::on) {
    code_view view(code);
    Cell v;
    if (uint32_t after = type_test_of(view, fn, index + 1, view.end(end), &v)) {
      Cell word = *view.at(index);
      set_word(&word, &v);
      place_result(&v, keep);
      return after;
    }
  }
  return call_assignment<BY_NATIVE>(code, index, end, keep, fn);
}

}  // namespace

__attribute__((noinline)) uint32_t function_assignment(const Cell* code, uint32_t index,
                                                       uint32_t end, bool keep, const Cell* fn) {
  // A function whose compiled body runs alone (`c: first s`) on a simple
  // argument needs no frame: nothing in it can fail or be seen.
  if (compiled::body_fn body = compiled::alone_form(fn)) [[unlikely]] {
    code_view view(code);
    Cell v;
    if (uint32_t after = alone_call(code, view.cells, view.count, fn, body, index + 1, end, &v)) {
      Cell word = *view.at(index);
      set_word(&word, &v);
      place_result(&v, keep);
      return after;
    }
  }
  return assign_call<BY_FUNCTION>(code, index, end, keep, fn, code_at(code, index));
}

namespace {

// Whether the set-word `word` names a field of an object that tells no one
// of its changes (no on-set handler): quick_assignment leaves every
// object's field alone, since setting one also marks it.
inline bool untold_field(const Cell* word) {
  if (word->w3 == context::NO_INDEX || !word->w1 || word->w1 == context::global_node) return false;
  const Cell* r = context::record(word->w1);
  if ((r->header & CONTEXT_KIND_MASK) != CONTEXT_OBJECT << CONTEXT_KIND_SHIFT ||
      (r->header & CONTEXT_ON_STACK) || !r->w2)
    return false;
  const Cell* owner = r + 1;
  return TYPE_OF(owner) != TYPE_OBJECT || !owner->w3;
}

// The set of such a field (an object's spec as it is made, a method
// setting its own fields) to a simple value, made as the general route
// makes it, marks and all: nothing in the value can fail or be seen, and
// no one is told. Any other value takes the general route, from the
// operator that stopped the try if one did.
__attribute__((noinline)) uint32_t field_assignment(const Cell* code, uint32_t index,
                                                    uint32_t end, bool keep) {
  code_view view(code);
  end = view.end(end);
  Cell v;
  uint32_t after = quick_expression<true, false, true>(view, index + 1, end, false, &v);
  Cell word = *view.at(index);
  if (after && TYPE_OF(&v) != TYPE_UNSET) {
    word::set(&word, &v);
    place_result(&v, keep);
    return after;
  }
  // (An unset! held in the code is the general route's need-value error.)
  uint32_t stop = after ? 0 : partial_stop;
  return eval_set_word<true>(code, &word, index + 1, end, keep, stack::top, false, stop, &v);
}

static_assert(TYPE_GET_WORD == TYPE_LIT_WORD + 1 && TYPE_REFINEMENT == TYPE_GET_WORD + 1 &&
              TYPE_ISSUE == TYPE_REFINEMENT + 1);

// A set-word's value that is a get-word (`x: :v`, `f: :print`), a lit-word
// (`state: 'idle`) or an issue: the word's value as it is, the lit-word's
// word, the issue itself, set as the general route sets it. A value of
// unset!, no value in reach, a directive, or an operator after it take the
// general route, which raises or goes on as it must.
__attribute__((noinline)) uint32_t got_assignment(const Cell* code, uint32_t index,
                                                  uint32_t end, bool keep,
                                                  const Cell* partial) {
  code_view view(code);
  end = view.end(end);
  uint32_t after = index + 2;
  if (after < end && TYPE_OF(view.at(after)) == TYPE_WORD) {
    const Cell* next = view.value_of(view.at(after));
    if (!next || TYPE_OF(next) == TYPE_OP) return assignment_rest(code, index, end, keep, partial);
  }
  const Cell* at = view.at(index + 1);
  Cell value = *at;
  if (TYPE_OF(at) == TYPE_GET_WORD) {
    const Cell* v = view.value_of(at);
    if (!v || TYPE_OF(v) == TYPE_UNSET) return assignment_rest(code, index, end, keep, partial);
    value = *v;
  } else if (TYPE_OF(at) == TYPE_LIT_WORD) {
    // (With none of the lit-word's header bits, as the general way makes it.)
    value.header = TYPE_WORD;
  } else if (!plain_issue(at)) {
    return assignment_rest(code, index, end, keep, partial);
  }
  Cell word = *view.at(index);
  set_word(&word, &value);
  place_result(&value, keep);
  return after;
}

// A set-word's value that is no call: an object's field takes it in
// field_assignment, any other word assignment_rest.
inline uint32_t value_assignment(const Cell* code, uint32_t index, uint32_t end, bool keep,
                                 const Cell* partial) {
  if (untold_field(code_at(code, index))) return field_assignment(code, index, end, keep);
  return assignment_rest(code, index, end, keep, partial);
}

}  // namespace

// A statement that starts with a set-word whose value is not simple, after
// quick_assignment took what it could (`partial`, up to partial_stop): a
// call by a word goes to call_assignment, by a path to
// path_call_assignment, the rest to assignment_rest. The try has looked up
// the word the value begins with (partial_head), unless it stopped before
// it. (Each is left by a jump: this routine keeps no registers of its own.)
// A field of an object, which the try leaves alone, is set by
// field_assignment unless its value is a call.
__attribute__((noinline)) uint32_t assignment(const Cell* code, uint32_t index, uint32_t end,
                                              bool keep, const Cell* partial) {
  if (partial_stop) return operator_assignment(code, index, end, keep, partial);
  if (index + 1 >= end) return assignment_rest(code, index, end, keep, partial);
  const Cell* fn = partial_head;
  if (!fn) {
    const Cell* value = code_at(code, index + 1);
    if (TYPE_OF(value) == TYPE_PATH) {
      if (const Cell* method = partial_method) {
        if (TYPE_OF(method) == TYPE_FUNCTION)
          return path_call_assignment<BY_METHOD>(code, index, end, keep, method, value);
        return path_call_assignment<BY_NATIVE_METHOD>(code, index, end, keep, method, value);
      }
      return path_call_assignment<BY_PATH>(code, index, end, keep, nullptr, value);
    }
    // (A get-word, lit-word or issue: the refinement between them is a
    // simple value, which never comes here.)
    if (TYPE_OF(value) - TYPE_LIT_WORD <= TYPE_ISSUE - TYPE_LIT_WORD)
      return got_assignment(code, index, end, keep, partial);
    if (TYPE_OF(value) != TYPE_WORD || !(fn = global_first_value(value)))
      return value_assignment(code, index, end, keep, partial);
  }
  if (TYPE_OF(fn) == TYPE_FUNCTION) return function_assignment(code, index, end, keep, fn);
  if (!is_function_type(TYPE_OF(fn))) return value_assignment(code, index, end, keep, partial);
  if (branching(fn)) return branch_assignment(code, index, end, keep, fn);
  if (TYPE_OF(fn) == TYPE_ROUTINE) return routine_assignment(code, index, end, keep, fn);
  return call_assignment<BY_NATIVE>(code, index, end, keep, fn);
}

// A statement that starts with a set-path, as eval_lean takes it, once
// set_path_in_place found its value no simple one: its value takes every
// operator after it, so no infix loop follows.
__attribute__((noinline)) uint32_t path_assignment(const Cell* code, uint32_t index,
                                                   uint32_t end, bool keep) {
  Cell path = *code_at(code, index);
  return eval_set_path<true, true>(code, &path, index + 1, end, keep, stack::top);
}

// A path eval_lean meets once tracing has begun (in an argument before
// it, say): a plain path's value, a call of the function it ends on as a
// word holding it is called, named by the path's last word as the
// general walk names it, else eval_path.
__attribute__((noinline, cold)) uint32_t traced_path(const Cell* code, const Cell* path,
                                                     uint32_t next, uint32_t end, bool keep) {
  const Cell* last;
  if (const Cell* v = path_slot(path, &last)) {
    uint32_t t = TYPE_OF(v);
    if (WORD_VALUE_READY[t]) {
      place_result(v, keep);
      return next;
    }
    if (is_function_type(t) && TYPE_OF(last) == TYPE_WORD) {
      Cell name = *last;
      return call_lean(v, code, next, end, keep, &name);
    }
  }
  Cell held = *path;
  return eval_path(&held, code, next, end, false, false, keep, false);
}

// One expression of the lean path: the value at `index`, then the infix
// loop unless `no_infix`. keep: push the result, else write it to the
// result slot with the top just above.
uint32_t eval_lean(const Cell* code, uint32_t index, uint32_t end, bool no_infix, bool keep) {
  Cell* start_top = stack::top;
  code_view view(code);
  Cell value = *view.at(index);
  uint32_t next = index + 1;
  uint32_t type = TYPE_OF(&value);
  if (SELF_EVALUATING[type]) {
    place_result(&value, keep);
    goto infix;
  }
  switch (type) {
    case TYPE_WORD:
      next = eval_word<true>(code, &value, next, end, keep, &view);
      if (stack::pending()) return next;
      break;
    case TYPE_SET_WORD:
      next = eval_set_word<true>(code, &value, next, end, keep, start_top);
      if (stack::pending()) return next;
      view.refresh();
      break;
    case TYPE_GET_WORD:
      place_result(word_value(&value), keep);
      break;
    case TYPE_LIT_WORD:
      value.header = TYPE_WORD;
      place_result(&value, keep);
      break;
    case TYPE_PAREN:
      if (!eval_paren<true>(&value, keep, start_top)) return next;
      view.refresh();
      break;
    case TYPE_NATIVE:
    case TYPE_ACTION:
    case TYPE_FUNCTION:
    case TYPE_ROUTINE:
      next = call_lean(&value, code, next, end, keep, &words::anon_marker_word);
      if (stack::pending()) return next;
      view.refresh();
      break;
    case TYPE_PATH:
      // Untraced, as a path statement is (path_expression): a refined call
      // or a method made as the statement loop makes it. Tracing may have
      // begun in an argument before it: traced_path then takes it.
      next = trace::on ? traced_path(code, &value, next, end, keep)
                       : path_expression(code, &value, next, end, keep);
      if (stack::pending()) return next;
      view.refresh();
      break;
    case TYPE_SET_PATH:
      next = eval_set_path<true>(code, &value, next, end, keep, start_top);
      if (stack::pending()) return next;
      view.refresh();
      break;
    case TYPE_GET_PATH:
    case TYPE_LIT_PATH:
    case TYPE_OP:
    case TYPE_ISSUE:
      next = eval_value(code, &value, index, next, end, keep, false, start_top);
      if (stack::pending()) return next;
      view.refresh();
      break;
    default:
      place_result(&value, keep);
      break;
  }
infix:
  if (no_infix) return next;
  return infix_loop(view, next, end, keep, start_top);
}

__attribute__((noinline)) infix_stop value_statement(const Cell* code, const Cell* v,
                                                    uint32_t next, uint32_t end, bool keep) {
  Cell* start_top = stack::top;
  place_result(v, keep);
  code_view view(code);
  next = infix_loop(view, next, end, keep, start_top);
  return {next, end};
}

// The rest of a block after its first call (lead_call): the infix loop
// after the call, the statements after it, and, when tracing began inside,
// the exit event, with `current` back at `saved` as run_lean has it. The
// block's value ends at `base`.
__attribute__((noinline)) void paren_rest(const Cell* code, uint32_t next, uint32_t end,
                                          Cell* base, const Cell& saved) {
  if (next < end && infix_follows(code_at(code, next))) {
    infix_stop stop = infix_tail(code, next, end, base);
    if (stack::pending()) return;
    next = stop.next;
    end = stop.end;
  }
  if (next < end) {
    stack::top = base;
    if (!run_statements<false>(code, next, end, base, code_at(code, next))) return;
  }
  if (trace::on) {
    current = saved;
    trace::fire(trace::EV_EXIT, code, int32_t(end), nullptr, base);
  }
}

// run_body for an untraced call by call_lean. Its frame keeps what the
// context's values were, so an error unwinding it puts them back: run_body's
// guard is not needed, and every other way out (an ordinary end, an exit
// passing through the call: break, throw, a return to an outer function;
// tracing switched on inside the body, which still hears the epilog and
// the return) puts them back in end_framed_body. False, the value in the
// result slot, as run_body_lean's callers take it: they leave by a jump.
__attribute__((noinline)) bool run_body_framed(const Cell* fn, const Cell* name) {
  if (compiled::run(fn)) return false;
  stack::call_frame* frame = stack::top_frame();
  node_t ctx = fn->w1;
  uint32_t saved = stack::point_values(frame, ctx);
  frame->header |= stack::FRAME_RETURN_TARGET;
  Cell body = cells_of(memory::buffer(fn->w3))[function::MORE_BODY];
  if (TYPE_OF(&body) == TYPE_BLOCK) {
    // As run_block runs it: call_lean has tested the depth guard.
    Cell current_saved = current;
    run_lean<false, true>(&body, false, current_saved);
  } else {
    *stack::arguments() = unset_value;
  }
  end_framed_body(fn, &body, name, ctx, frame, saved);
  return false;
}

namespace {

// The value a block of the function `fn` gives through `return`: a block
// (`block`, read through `view`, its function's own words read from the
// frame) that is `return` with a simple expression, which nothing in can
// fail or be seen, gives its value here, over the function value as
// run_body_lean gives it (true), with no frame but the function's, where
// that return would land. False, with nothing done, for any other.
// returned_value is its value once the `return` at `index` was found.
inline __attribute__((always_inline)) bool returned_value(const body_view& view, uint32_t index,
                                                          uint32_t end) {
  // The commonest, a simple value, without the operator loop.
  if (index + 2 == end) {
    if (const Cell* r = simple_value(view, view.at(index + 1))) {
      place_below(r);
      return true;
    }
  }
  // With a path or a paren as an operator's right operand too
  // (`return n + o/x`): the body would else run again, framed.
  Cell* v = stack::top;
  if (quick_expression<false, false, true>(view, index + 1, end, false, v) == end) {
    place_below(v);
    return true;
  }
  return false;
}
inline __attribute__((always_inline)) bool returned_here(const body_view& view,
                                                         const Cell* block) {
  uint32_t index = block->w1, end = view.count;
  if (index + 2 > end || TYPE_OF(view.at(index)) != TYPE_WORD) return false;
  const Cell* w = view.value_of(view.at(index));
  return w && genuine(w, return_more) && returned_value(view, index, end);
}

// A set-word at `index` of a block read through `view` (the function's own
// words in `own`), its value a simple expression to the block's `end`, the
// word the function's own, a global one or the field of an object that
// tells no one of its changes: set as the statement would set it (an
// object's field marked, by the general setter), its value in `v`. Nothing
// in it can fail or be seen, so it needs neither the context pointed at the
// frame nor a frame of its own. False, with nothing done, for any other.
inline __attribute__((always_inline)) bool assigned_here(const body_view& view,
                                                         const context_cache& own, uint32_t index,
                                                         uint32_t end, Cell* v) {
  Cell word = *view.at(index);
  bool own_word = word.w1 == own.ctx, global = word.w1 == context::global_node;
  if (word.w3 == context::NO_INDEX || !leads_with_value(view, view.at(index + 1)) ||
      !(own_word || global || untold_field(&word)))
    return false;
  if (quick_expression<false, true, true>(view, index + 1, end, false, v) != end ||
      TYPE_OF(v) == TYPE_UNSET)
    return false;
  // (An object's field goes straight to the general setter: set_word would
  // first look for a slot of its own, which a field has not.)
  if (own_word) *plain_slot(own.vals, word.w3) = *v;
  else if (global) set_word(&word, v);
  else word::set(&word, v);
  return true;
}

// guard_runs' block when it is one assignment (`[n: 10]`): made here, and
// the body run on framed from the statement after the guard, as lead_guard
// runs it. Any other block runs as the whole body runs.
__attribute__((noinline)) bool guard_assigns(const Cell* fn, const Cell* name, uint32_t block) {
  const Cell* body_cell = cells_of(memory::buffer(fn->w3)) + function::MORE_BODY;
  const Cell* branch = code_at(body_cell, block);
  context_cache own{fn->w1, stack::arguments()};
  body_view view(branch, own);
  uint32_t index = branch->w1, end = view.count;
  if (index + 2 <= end && !((end - index) & 1) && TYPE_OF(view.at(index)) == TYPE_SET_WORD &&
      assigned_here(view, own, index, end, stack::top))
    return lead_guard(fn, name, block);
  return run_body_framed(fn, name);
}

}  // namespace

// A body begun in place (run_body_lean) that is `return` with a simple
// expression (`return n + 1`): its value is the expression's, as if the
// body were the expression alone, since the exit lands on this very
// function and nothing else could see it (returned_value, the `return`
// found already). Any other (`return f n`) runs framed, where the native
// returns.
__attribute__((noinline)) bool return_body(const Cell* fn, const Cell* name) {
  const Cell* body = cells_of(memory::buffer(fn->w3)) + function::MORE_BODY;
  body_view view(body, context_cache{fn->w1, stack::arguments()});
  if (returned_value(view, body->w1, view.count)) return true;
  return run_body_framed(fn, name);
}

// The rest of a body begun in place (run_body_lean) that leads with an
// `if` or `unless` (a guard) whose condition was simple and whose block, at
// `block`, does not end the body, when the block runs: a block that is
// `return` with a simple expression gives the body's value here
// (returned_here), a block that is one assignment is made in place
// (guard_assigns). Any other block runs as the whole body runs, in
// run_body_framed (false: the value is in the result slot). Apart from
// lead_guard, whose frame work a recursion's leaf has no use for: this one
// saves few registers.
__attribute__((noinline)) bool guard_runs(const Cell* fn, const Cell* name, uint32_t block) {
  const Cell* body_cell = cells_of(memory::buffer(fn->w3)) + function::MORE_BODY;
  const Cell* branch = code_at(body_cell, block);
  if (returned_here(body_view(branch, context_cache{fn->w1, stack::arguments()}), branch))
    return true;
  return guard_assigns(fn, name, block);
}

// The same guard when its block does not run: it gave nothing anyone
// sees, so the body runs framed from the statement after it, its positions
// and events those of the whole body. False: the value is in the result
// slot.
__attribute__((noinline)) bool lead_guard(const Cell* fn, const Cell* name, uint32_t block) {
  const Cell* body_cell = cells_of(memory::buffer(fn->w3)) + function::MORE_BODY;
  stack::call_frame* frame = stack::top_frame();
  node_t ctx = fn->w1;
  uint32_t saved = stack::point_values(frame, ctx);
  frame->header |= stack::FRAME_RETURN_TARGET;
  Cell body = *body_cell;
  Cell rest = body;
  rest.w1 = block + 1;
  Cell current_saved = current;
  // The function's words are read from its frame (see frame_view).
  context_cache own{ctx, stack::arguments()};
  run_lean<false, true, false, false, false, true>(&body, false, current_saved, &own, &rest);
  end_framed_body(fn, &body, name, ctx, frame, saved);
  return false;
}

// The block a native chose as the whole of a body begun in place (`case`
// on a block, lead_case; `switch`, lead_switch), run as body_branch runs
// either's branch: in the native's frame, which the body's own frame holds
// as run_body_framed would, with the same positions and ways out, without
// the call's steps that find nothing new. `body` is the function's body
// cell. The native's frame, named by `word`, holds `first`, then `second`
// and, for a call by a path (REFINED), the cell after it (switch/default's
// cases and default block, side by side in the body); a tracer begun in
// the block hears that call's return. The cells are read before anything
// is evaluated. Tracing is off here: the body was begun in place, and
// nothing was evaluated since. True when the value went over the function
// value (as run_body_lean's do), false when it is in the body's result slot
// (tracing began in the block, or an exit is pending).
template <bool REFINED>
__attribute__((noinline)) bool chosen_framed(const Cell* fn, const Cell* name, const Cell* body_cell,
                                             const Cell* word, const Cell* native,
                                             const Cell* first, const Cell* second,
                                             const Cell* chosen) {
  stack::call_frame* frame = stack::top_frame();
  node_t ctx = fn->w1;
  uint32_t saved_values = stack::point_values(frame, ctx);
  frame->header |= stack::FRAME_RETURN_TARGET;
  Cell body = *body_cell;
  // Only a refined call's return event reads the name once the block ran.
  Cell name_word = REFINED ? *word : unset_value;
  Cell block = *chosen;
  Cell saved = current;
  current = body;
  // The call's depth guard covers its body and the block it runs, as it
  // covers either's branch (body_branch).
  open_branch_frame(native, word, *first, second, REFINED);
  // As run_chosen runs it, with its statements in place as a branch's
  // are. The block's value is left in the cell above the native's, the top
  // put back here.
  Cell* value = stack::top;
  run_lean<false, false, true, true, true>(&block, false, body);
  if (stack::pending() || trace::on) [[unlikely]] {
    // Where run_chosen's run would have left it.
    current = body;
    if (!stack::pending()) {
      Cell result = *value;
      Cell* args = stack::arguments();
      pop_call_frame();
      uint32_t end = GET_BUFFER(&body)->used() / sizeof(Cell);
      if (!(REFINED &&
            trace::fire(trace::EV_RETURN, &body, int32_t(end), &name_word, &result))) {
        args[-1] = result;
        stack::top = args;
        // Tracing begun in the block still hears the body's exit.
        if (trace::on) paren_rest(&body, end, end, args - 1, saved);
      }
      current = saved;
      if (!stack::pending()) {
        Cell r = args[-1];
        place_result(&r, false);
      }
    } else {
      current = saved;
    }
    end_framed_body(fn, &body, name, ctx, frame, saved_values);
    return false;
  }
  current = saved;
  // The native's frame is the top one, just above the body's. The value
  // goes where the call leaves it, over the function value, which nothing
  // reads any more (see run_body_lean); the call sets the top.
  stack::call_frame* native_frame = stack::top_frame();
  Cell* own = stack::args_of(native_frame - 1);
  stack::set_frame_top(native_frame);
  move_cell(own - 1, value);
  // No exit is pending: only the context's values are put back.
  context::record(ctx)->w2 = saved_values;
  return true;
}

// The body of a call begun in place (run_body_lean) that is `case` on a
// block of its own (`cases`, read with nothing evaluated since; `lead` the
// case native). When its conditions up to the first truthy one are simple
// expressions, and what that one chooses is a block of one value needing no
// evaluation, or no condition is truthy, the body's value is found here
// with no frame but the function's, over the function value (true):
// nothing in it can fail or be seen. A chosen block that needs running runs
// in chosen_framed, the conditions not computed again; any other body runs
// framed, and case computes them again (false: the value in the result
// slot).
__attribute__((noinline)) bool lead_case(const Cell* fn, const Cell* name, const Cell* cases,
                                         const Cell* lead) {
  context_cache own{fn->w1, stack::arguments()};
  body_view view(cases, own);
  uint32_t i = cases->w1, end = view.count;
  Cell* cond = stack::top;
  while (i < end) {
    // A comparison of two integers before a block, the commonest
    // condition, is tested as it is computed (see compare_condition).
    int truth = compare_condition(view, i, end);
    uint32_t after;
    if (truth >= 0 && TYPE_OF(view.at(i + 3)) == TYPE_BLOCK) {
      after = i + 3;
    } else {
      after = quick_expression(view, i, end, false, cond);
      // After a condition comes its value, else case raises.
      if (!after || after >= end || TYPE_OF(cond) == TYPE_UNSET) break;
      truth = !logic::falsy(cond);
    }
    if (!truth) {
      i = after + 1;
      continue;
    }
    const Cell* chosen = view.at(after);
    if (TYPE_OF(chosen) != TYPE_BLOCK) break;
    series_buffer* b = GET_BUFFER(chosen);
    if (b->used() / sizeof(Cell) == chosen->w1 + 1) {
      if (const Cell* v = simple_value(body_view(chosen, own), cell_head(b) + chosen->w1)) {
        place_below(v);
        return true;
      }
    }
    const Cell* body = cells_of(memory::buffer(fn->w3)) + function::MORE_BODY;
    // case's call frame holds its argument, then the copy case pushes
    // before its own frame opens.
    return chosen_framed<false>(fn, name, body, code_at(body, body->w1), lead, cases, cases,
                                chosen);
  }
  if (i >= end) {
    place_below(&none_value);
    return true;
  }
  return run_body_framed(fn, name);
}

// The rest of a body begun in place (run_body_lean) that none of its shapes
// took; one that is `switch value [cases]` or `switch/default value [cases]
// [block]`, the value simple (see simple_value) and the blocks written out,
// is taken here. Its block is chosen with no frame but the function's: a
// block of one value needing no evaluation, or none when nothing is
// chosen, gives the body's value at once. Any other chosen block runs in
// chosen_framed, the choice not made again; any other body runs framed.
// True when the value went over the function value (see run_body_lean): a
// choice of one simple value, none, or a chosen block run in place; else
// false, the value in the result slot.
namespace {
// `body` is the function's body cell, a block whose cells from `at` are
// three led by the word `word` (`at` itself) or four led by the path whose
// first word is `word`, and `lead` the value of that word, the start-up's
// switch. (What lead_switch read is passed on, not read again.)
__attribute__((noinline)) bool switch_body(const Cell* fn, const Cell* name, const Cell* body,
                                           const Cell* word, const Cell* lead, const Cell* at) {
  context_cache own{fn->w1, stack::arguments()};
  body_view view(body, own);
  bool refined = word != at;
  const Cell* cases = at + 2;
  const Cell* fallback = refined ? at + 3 : nullptr;
  if (TYPE_OF(cases) == TYPE_BLOCK &&
      (!refined || (TYPE_OF(fallback) == TYPE_BLOCK && TYPE_OF(word + 1) == TYPE_WORD &&
                    (word[1].w2 == switch_default ||
                     symbol::resolve(word[1].w2) == switch_default)))) {
    const Cell* value = simple_value(view, at + 1);
    if (value && plain_key(TYPE_OF(value))) {
      const Cell* chosen = natives::switch_choice(value, cases);
      if (!chosen) chosen = fallback;
      if (!chosen) {
        place_below(&none_value);
        return true;
      }
      series_buffer* b = GET_BUFFER(chosen);
      if (b->used() / sizeof(Cell) == chosen->w1 + 1) {
        if (const Cell* v = simple_value(body_view(chosen, own), cell_head(b) + chosen->w1)) {
          place_below(v);
          return true;
        }
      }
      // switch's frame holds its arguments, the default block last.
      if (refined) return chosen_framed<true>(fn, name, body, word, lead, value, cases, chosen);
      return chosen_framed<false>(fn, name, body, word, lead, value, cases, chosen);
    }
  }
  return run_body_framed(fn, name);
}

}  // namespace

bool lead_taken = false;

// A body whose lead `either`, `if` or `unless` has a condition that
// run_body_lean left (lead_taken): taken as it takes a simple logic! one
// when the condition is one that a condition's try takes (condition_value:
// a path or a paren as an operator's right operand, `a/x = c/x`, values
// that are no numbers compared, `s = "quit"`), whose value the condition
// takes as it is (`if any [..] [..]`); else -1 (the body then runs framed).
// The condition has no effect: computing it again is the same.
__attribute__((noinline)) int lead_condition(const Cell* fn, const Cell* name) {
  const Cell* body = cells_of(memory::buffer(fn->w3)) + function::MORE_BODY;
  context_cache own{fn->w1, stack::arguments()};
  body_view view(body, own);
  uint32_t index = body->w1, end = view.count;
  const Cell* at = view.at(index);
  Cell cond;
  // Numbers, the commonest, are read through the view, which needs the
  // context pointed at nothing.
  uint32_t after = quick_expression<false, true, true>(view, index + 1, end, false, &cond);
  if (!after) after = own_condition_value(own.ctx, own.vals, body, index + 1, end, &cond);
  if (!after || !condition_taken(cond)) return -1;
  return lead_chosen(fn, name, body, view, own, end, at, view.value_of(at), after,
                     !logic::falsy(&cond), cond, true);
}

// A body that is one set-word whose value is a simple expression (a
// setter, `[b: amt]`, `[n: n + k]`), set by assigned_here, its value given
// here as run_body_lean gives a body's (true). Any other runs framed.
__attribute__((noinline)) bool assignment_body(const Cell* fn, const Cell* name,
                                               const Cell* body) {
  context_cache own{fn->w1, stack::arguments()};
  body_view view(body, own);
  Cell* v = stack::top;
  if (assigned_here(view, own, body->w1, view.count, v)) {
    place_below(v);
    return true;
  }
  return run_body_framed(fn, name);
}

// A body that leads with a call that a try computes in place (`length?
// b`, `first b`), given here when it is one simple expression, as
// run_body_lean gives one led by a value (true). Any other runs framed.
__attribute__((noinline)) bool prefix_body(const Cell* fn, const Cell* name, const Cell* body) {
  body_view view(body, context_cache{fn->w1, stack::arguments()});
  uint32_t index = body->w1, end = view.count;
  Cell* v = stack::top;
  // A call of one argument that unary_op answers (`length? b`, `not zero?
  // n`) reads its argument through the view, with no context pointed.
  uint32_t after = unary_in_place<true>(view, view.value_of(view.at(index)), index, end, v);
  if (after != end) after = quick_expression<false, true, true>(view, index, end, false, v);
  if (after == end) {
    place_below(v);
    return true;
  }
  return run_body_framed(fn, name);
}

// Most bodies that reach here are no `switch`: their shape, and the lead
// word's value, are told before switch_body's machine frame, which would
// cost every call of such a function more than the test. (The word is a
// global one, as a body's `switch` is: one bound elsewhere runs framed.)
// So is a body that is one set-word (assignment_body) or a call computed
// in place (prefix_body), and one whose lead `either`, `if` or `unless`
// run_body_lean left at its condition (lead_taken, lead_condition).
__attribute__((noinline)) bool lead_switch(const Cell* fn, const Cell* name) {
  if (lead_taken) [[unlikely]] {
    lead_taken = false;
    if (int r = lead_condition(fn, name); r >= 0) return r;
  }
  const Cell* body = cells_of(memory::buffer(fn->w3)) + function::MORE_BODY;
  if (TYPE_OF(body) == TYPE_BLOCK) {
    series_buffer* b = GET_BUFFER(body);
    uint32_t count = b->used() / sizeof(Cell), index = body->w1;
    if (index + 2 <= count) {
      const Cell* at = cell_head(b) + index;
      uint32_t cells = count - index;
      // (Its value a simple expression, its count is even.)
      if (TYPE_OF(at) == TYPE_SET_WORD && !(cells & 1)) return assignment_body(fn, name, body);
      const Cell* word = TYPE_OF(at) == TYPE_WORD               ? at
                         : cells == 4 && TYPE_OF(at) == TYPE_PATH ? two_word_path(at)
                                                                  : nullptr;
      if (word && word->w1 == context::global_node) {
        const Cell* lead = context::global_slot(word->w3);
        // `switch` of three cells, or `switch/default` of four.
        if ((word != at || cells == 3) && genuine(lead, switch_more))
          return switch_body(fn, name, body, word, lead, at);
        if (word == at && prefix_operator(lead)) return prefix_body(fn, name, body);
      }
    }
  }
  return run_body_framed(fn, name);
}

// A statement that is a call of `return` (with a simple expression) or of
// `exit`, untraced: the exit lands on its function as the native's would,
// without a frame for the native, whose frame no one could see: nothing in
// a simple expression can fail. 0, with nothing done, when the native must
// be called (its argument not simple, or no function to return from,
// which it reports). Else the index after the statement, the exit pending.
__attribute__((noinline)) uint32_t exit_in_place(const Cell* fn, const Cell* code,
                                                 uint32_t index, uint32_t end) {
  if (fn->w3 == exit_more) return stack::raise_exit_frameless(nullptr) ? index : 0;
  code_view view(code);
  end = view.end(end);
  if (index >= end) return 0;
  Cell v;
  uint32_t after = quick_expression<true>(view, index, end, false, &v);
  // An operator with a path, a paren or a call computed in place on its
  // right (`return n + o/x`) goes on from there, as a condition does.
  if (!after && partial_stop && partial_stop + 1 < end && rest_operand(view.at(partial_stop + 1)))
    after = operand_rest(code, partial_stop, end, &v);
  if (!after || !stack::raise_exit_frameless(&v)) return 0;
  return after;
}

void run_chosen(const Cell* block, bool keep) {
  if (trace::on) {
    eval_block(block, !keep);
    return;
  }
  // A block of one value that needs no evaluation (a case's constant, a
  // word) gives it at once, as a branch of `either` does (run_branch).
  series_buffer* b = GET_BUFFER(block);
  if (b->used() / sizeof(Cell) == block->w1 + 1) {
    if (const Cell* v = simple_value<true>(code_view(block), cell_head(b) + block->w1)) {
      place_result(v, keep);
      return;
    }
  }
  depth_guard();
  Cell code = *block;
  Cell saved = current;
  run_lean<false, false, true>(&code, keep, saved);
}

// An untraced branch of `either` or `if` (see run_branch).
__attribute__((noinline)) void run_branch_block(const Cell* body) {
  Cell saved = current;
  run_lean<false, false, false, false, false, false, true>(body, false, saved);
}

void eval_block(const Cell* block, bool chain) {
  depth_guard();
  Cell code = *block;
  // The position is put back on every way out but an error: whoever
  // catches one puts back its own.
  Cell saved = current;
  stack::open_block_frame(&words::body_marker_word);
  uint32_t index = code.w1;
  uint32_t end = GET_BUFFER(&code)->used() / sizeof(Cell);
  if (trace::on && trace::fire(trace::EV_ENTER, &code, int32_t(index), nullptr, nullptr)) return;
  if (index >= end) {
    stack::set_last_clear(&unset_value);
  } else if (!run_statements<true>(&code, index, end, stack::arguments(), code_at(&code, index))) {
    current = saved;
    return;
  }
  current = saved;
  if (trace::on && trace::fire(trace::EV_EXIT, &code, int32_t(end), nullptr, stack::arguments()))
    return;
  if (chain) stack::pop_frame_return();
  else stack::pop_frame();
}

void run_block(const Cell* block, bool keep) {
  if (trace::on) {
    // Traced, every block has its frame and its enter and exit events.
    eval_block(block, !keep);
    return;
  }
  depth_guard();
  Cell code = *block;
  Cell saved = current;  // as in eval_block
  run_lean(&code, keep, saved);
}

// One run of a loop's block in its frame, whose first cell is `first`, as
// run_block runs it with keep false; the statements that evaluate nothing
// keep the block's cells, and the context in `cache`.
inline __attribute__((always_inline)) void run_loop_block(const Cell* code, Cell* first,
                                                          context_cache* cache) {
  stack::top = first;
  if (trace::on) {
    cache->ctx = NO_CONTEXT;
    run_block(code, false);
  } else {
    Cell saved = current;
    run_lean<true>(code, false, saved, cache);
  }
}

// Whether the cells of a loop's condition from `index` to `end` in `b` may
// be one simple expression: one cell, or three of which the last is no
// paren or block, as run_lean tries them, or four so ended, an operator's
// right operand a call computed in place (`i <= length? b`, operand_rest),
// or a chain of operators (`d * d <= n`, `x * x + y * y`): an odd count of
// five to nine cells, each operator a word and the last operand no paren
// or block. Only the cells' types are read: the try itself looks the words
// up. Told once, as the loop begins. (The count wraps past a block's tail,
// which is no try.)
__attribute__((noinline)) bool simple_shape(series_buffer* b, uint32_t index, uint32_t end) {
  uint32_t count = end - index;
  if (count == 1) return true;
  if (count < 3 || count > 9 || (count > 4 && !(count & 1))) return false;
  const Cell* first = cell_head(b) + index;
  if (ends_unsimple(first + count - 1)) return false;
  if (count > 4)
    for (uint32_t i = 1; i < count; i += 2)
      if (TYPE_OF(first + i) != TYPE_WORD) return false;
  return true;
}

// The truth of a loop's condition `test` when its block is one simple
// expression (`i < n`, the commonest), computed in `v` as run_lean would
// compute it, untraced, without the block's run: 1 or 0, with the top just
// above `v`. -1, with nothing done, when the block must run.
inline __attribute__((always_inline)) int simple_condition(const Cell* test, Cell* v,
                                                           context_cache* cache, uint32_t cells) {
  if (trace::on) return -1;
  series_buffer* b = GET_BUFFER(test);
  uint32_t index = test->w1, end = b->used() / sizeof(Cell);
  // The block had a simple shape of `cells` cells as the loop began: one
  // changed since is run as a block (the try would take any content, and
  // refuse what it cannot take).
  if (end - index != cells) return -1;
  uint32_t after = held_expression<test_view>(test, index, end, cache, v);
  if (!after && partial_stop) after = operand_rest(test, partial_stop, end, v);
  if (after != end) return -1;
  stack::top = v + 1;
  return logic::falsy(v) ? 0 : 1;
}

// The step of a loop of one word (word_steps): the word set to the
// series' element at its position, which moves on, or to the counter, one
// up; false at the series' tail. The series is read again at each step,
// which the body may change. A global word is stored straight into its
// slot; any other is set as word::set sets it. Neither moves nor runs
// anything when the word is a global one or an indexed one of a function's
// running context, so the body's context in `cache` stays good; after any
// other (an object's field may tell its owner, which runs code) the body
// looks its context up again.
inline __attribute__((always_inline)) bool word_step(word_steps* s, context_cache* cache) {
  Cell* source = s->source;
  Cell v;
  if (s->by == STEP_COUNT) {
    // Made anew rather than read back: a cell read just after a part of it
    // was stored waits for the store.
    int32_t n = get_integer(source) + 1;
    source->w2 = uint32_t(n);
    v = make_integer(n);
  } else if (s->by == STEP_BLOCK) {
    series_buffer* b = GET_BUFFER(source);
    if (source->w1 >= b->used() / sizeof(Cell)) return false;
    v = cell_head(b)[source->w1];
  } else {
    series_buffer* b = GET_BUFFER(source);
    if (uint64_t(source->w1) * b->unit() >= b->used()) return false;
    v = series::element(source, source->w1);
  }
  Cell* word = s->word;
  if (!context::set_global(word, &v)) {
    bool kept = word->w1 && word->w3 != context::NO_INDEX &&
                (context::record(word->w1)->header & CONTEXT_ON_STACK);
    word::set(word, &v);
    if (!kept) cache->ctx = NO_CONTEXT;
  }
  if (s->by != STEP_COUNT) source->w1++;
  return true;
}

// run_loop, whose tests KIND leaves out: a PLAIN loop has neither step,
// condition, until test nor after step; a WORD loop has only its word's
// step (word_step, its `state` the word_steps).
enum loop_kind { LOOP_PLAIN, LOOP_GENERAL, LOOP_WORD };
template <loop_kind KIND>
uint32_t run_loop_as(const Cell* body, stack::call_frame* loop, int32_t count,
                     const Cell* condition, loop_step step, void* state, bool until,
                     loop_step after) {
  constexpr bool PLAIN = KIND != LOOP_GENERAL;
  if constexpr (PLAIN) {
    condition = nullptr;
    step = nullptr;
    until = false;
    after = nullptr;
  }
  Cell code = *body;
  Cell test = condition ? *condition : none_value;
  // A condition that is no simple expression as the loop begins is run as a
  // block at each test: one that becomes one, its block changed, rarely
  // does, and the tries would cost the others at each test.
  bool simple_test = false;
  uint32_t test_cells = 0;
  if (condition) {
    series_buffer* b = GET_BUFFER(&test);
    uint32_t end = b->used() / sizeof(Cell);
    test_cells = end - test.w1;
    simple_test = simple_shape(b, test.w1, end);
  }
  depth_guard();
  context_cache cache;
  // The loop's frame is the top one as each run begins, and its first cell
  // stays where it opened: only a frame's own native moves its first cell.
  Cell* first = stack::args_of(loop);
  // Unsigned: an endless loop (count < 0) runs past 2^31 runs, and its
  // count, unused then, may wrap.
  for (uint32_t i = 0; count < 0 || i < uint32_t(count); i++) {
    // Read again by a loop with a condition: held across the condition's
    // run too, it would be read back from memory at each use.
    if constexpr (!PLAIN) first = stack::args_of(loop);
    if constexpr (KIND == LOOP_WORD) {
      if (!word_step(static_cast<word_steps*>(state), &cache)) return 0;
    }
    if (step) {
      if (!step(state)) return 0;
      cache.ctx = NO_CONTEXT;
    }
    // The condition, then the body, through one copy of the block's run.
    const Cell* block = condition ? &test : &code;
    if (simple_test) {
      int truth = simple_condition(&test, first, &cache, test_cells);
      if (truth == 0) return 0;
      if (truth > 0) block = &code;
      // A condition its try could not take is run as a block from then
      // on (`i < f n`): the try would cost it at every test.
      else simple_test = false;
    }
    while (true) {
      run_loop_block(block, first, &cache);
      if (block == &code) break;
      if (stack::pending()) {
        if (stack::take_exit(loop, RAISE_CONTINUE, RAISE_BREAK))
          fire(err::THROW, err::throw_::WHILE_COND);
        return 1;
      }
      if (!logic::true_at(first)) return 0;
      block = &code;
    }
    if (stack::pending()) {
      uint32_t taken = stack::take_exit(loop, RAISE_CONTINUE, RAISE_BREAK);
      if (taken == RAISE_CONTINUE) continue;
      return taken == RAISE_BREAK ? uint32_t(RAISE_BREAK) : 1;
    }
    if (until && logic::true_at(first)) return 0;
    if (after) {
      if (!after(state)) return 0;
      cache.ctx = NO_CONTEXT;
    }
  }
  return 0;
}

uint32_t run_loop(const Cell* body, stack::call_frame* loop, int32_t count, const Cell* condition,
                  loop_step step, void* state, bool until, loop_step after) {
  if (!condition && !step && !until && !after)
    return run_loop_as<LOOP_PLAIN>(body, loop, count, nullptr, nullptr, nullptr, false, nullptr);
  return run_loop_as<LOOP_GENERAL>(body, loop, count, condition, step, state, until, after);
}

// Out of line: inlined into foreach or repeat, the loop would leave the
// routines its body's statements call out of line too.
__attribute__((noinline)) uint32_t run_word_loop(const Cell* body, stack::call_frame* loop,
                                                 int32_t count, word_steps* steps) {
  return run_loop_as<LOOP_WORD>(body, loop, count, nullptr, nullptr, steps, false, nullptr);
}

uint32_t eval_next(const Cell* block, uint32_t index, uint32_t end, bool keep) {
  Cell code = *block;
  // Untraced, a value kept on the stack is computed in the caller's frame:
  // the frame opened below would be anonymous, its cell unused, and its
  // pop would leave the value where eval_lean pushes it.
  if (keep && !trace::on) return eval_lean(&code, index, end, false, true);
  stack::open_eval_native_frame(&words::body_marker_word);
  index = eval_expression(&code, index, end, false, false, false);
  if (stack::pending()) return index;
  if (keep) stack::pop_frame();
  else stack::pop_frame_return();
  return index;
}

uint32_t simple_expressions(const Cell* block, uint32_t& index, uint32_t end, Cell* out,
                            uint32_t room) {
  if (trace::on) return 0;
  // Nothing is evaluated: the block's cells and a context found hold.
  cached_view view(block, context_cache{});
  end = view.end(end);
  uint32_t n = 0;
  while (n < room && index < end) {
    uint32_t after = quick_expression<false, false, false, false, false, true, true>(
        view, index, end, false, out + n);
    if (!after) break;
    index = after;
    n++;
  }
  return n;
}

uint32_t eval_single(const Cell* block) {
  Cell code = *block;
  uint32_t end = GET_BUFFER(&code)->used() / sizeof(Cell);
  if (code.w1 >= end) {
    *stack::arguments() = unset_value;
    return code.w1;
  }
  return eval_next(&code, code.w1, end, false);
}

uint32_t eval_expression(const Cell* code_in, uint32_t index, uint32_t end, bool no_infix,
                         bool keep, bool literal_functions) {
  if (!trace::on && !literal_functions) [[likely]] {
    Cell code = *code_in;
    return eval_lean(&code, index, end, no_infix, keep);
  }
  return walk_expression(code_in, index, end, no_infix, keep, literal_functions);
}

}  // namespace kez::interpreter
