// The statement loop of the lean path, and the expressions it takes
// without a call: words, set-words, parens, and a block that is one simple
// expression.
//
// The commonest statements (a simple assignment, a call by a word, a paren)
// are taken here without entering the expression evaluator (eval_lean);
// a block that is one simple expression is computed in place. A loop's
// body keeps its block's cells and the context its words mostly share
// across the statements that evaluate nothing.
//
// Invariants: the block's end is read again after each statement, which may
// change its own block; `current` is put back on every ordinary and pending
// way out; a simple assignment writes straight to a slot only of a context
// that is no object's (an object's field is set by the general setter,
// which tells its owner).
#pragma once
#include "evaluator/interpreter_calls.h"

namespace kez::interpreter {

// A set-word at `index` whose value is a simple expression, assigned with
// no frame: nothing in it can fail or be seen. Returns the index after the
// expression, with its value in `out`; 0 when the general route must run.
// WHOLE: only an expression that runs to `end` is assigned (a branch that
// is one assignment); else nothing is done, and 0 returned.
template <bool WHOLE = false, typename View>
inline __attribute__((always_inline)) uint32_t quick_assignment_in(const View& view,
                                                                   uint32_t index, uint32_t end,
                                                                   Cell* out) {
  const Cell* word = view.at(index);
  Cell* slot = nullptr;
  uint32_t after;
  if constexpr (std::is_same_v<View, cached_view>) {
    if (word->w1 == view.ctx && word->w3 != context::NO_INDEX) {
      slot = view.vals + word->w3;
    } else if (index + 1 < end && (slot = direct_slot(word))) {
      view.ctx = word->w1;
      view.vals = slot - word->w3;
    }
  } else if (index + 1 < end) {
    slot = direct_slot(word);
  }
  if (!slot || index + 1 >= end) {
    partial_stop = 0;
    partial_head = nullptr;
    partial_method = nullptr;
    return 0;
  }
  // A copy the compiler keeps in registers: stores to cells cannot touch it.
  View local = view;
  after = quick_expression<true, false, true, false, true>(local, index + 1, end, false, out);
  if constexpr (std::is_same_v<View, cached_view>) {
    view.ctx = local.ctx;
    view.vals = local.vals;
  }
  // A try stopped at an operator whose right operand is a word holding a
  // call computed in place (`x: n + negate n`) goes on from there, as the
  // same call in a paren would have: tested here, where the try has left
  // its loop, it costs the other operands nothing.
  if (const Cell* r; !after && partial_stop && partial_stop + 1 < end &&
                    TYPE_OF(r = view.at(partial_stop + 1)) == TYPE_WORD) [[unlikely]]
    after = call_operand_rest(view.code, r, end, out);
  if (!after || (WHOLE && after != end)) return 0;
  // An unset! held in the code itself is a simple value, but assigning it
  // is the general route's need-value error.
  if (TYPE_OF(out) == TYPE_UNSET) [[unlikely]] {
    partial_stop = 0;
    partial_head = nullptr;
    partial_method = nullptr;
    return 0;
  }
  context::slot_written(word->w1, word->w3);  // a watched global word moves the epoch
  *slot = *out;
  return after;
}
inline uint32_t quick_assignment(const code_view& view, uint32_t index, uint32_t end, Cell* out) {
  return quick_assignment_in(view, index, end, out);
}

// A word: its value, or a call of the function it holds. LEAN is the
// untraced path, which reads its code through `view` (refreshed after a
// call); the other calls through the general routine.
template <bool LEAN>
inline __attribute__((always_inline)) uint32_t eval_word(const Cell* code, const Cell* word,
                                                         uint32_t next, uint32_t end, bool keep,
                                                         code_view* view) {
  const Cell* v = word_value(word);
  uint32_t t = TYPE_OF(v);
  if (is_function_type(t)) {
    if (LEAN) {
      next = call_lean(v, code, next, end, keep, word);
      view->refresh();
      return next;
    }
    Cell fn = *v;
    return call_any_function(&fn, code, next, end, keep, nullptr, word, nullptr, 0, false);
  }
  if (t == TYPE_UNSET) fire(err::SCRIPT, err::script::NO_VALUE, word);
  if (t == TYPE_OP) fire(err::SCRIPT, err::script::NO_OP_ARG, word);
  place_result(v, keep);
  return next;
}

// A paren: its block evaluated in a frame of its own, the result placed as
// keep asks; false when an exit is pending.
// The lean path opens no frame: both anonymous frames (the paren's and its
// block's) are never named, and the value lands where keep asks.
template <bool LEAN>
inline __attribute__((always_inline)) bool eval_paren(const Cell* paren, bool keep,
                                                     Cell* start_top) {
  Cell block = *paren;
  if (LEAN) {
    run_paren(&block, keep);
    return !stack::pending();
  }
  stack::open_eval_native_frame(&words::body_marker_word);
  eval_block(&block, true);
  if (stack::pending()) return false;
  Cell r = *stack::arguments();
  stack::pop_frame();
  stack::top = start_top;
  place_result(&r, keep);
  return true;
}

// What a path statement's reach found (`v`, `target`; see reached_path)
// for the path `at`, taken.
inline __attribute__((always_inline)) uint32_t reached_value(const Cell* code, const Cell* at,
                                                             const Cell* v,
                                                             const path_target& target,
                                                             uint32_t next, uint32_t end,
                                                             bool keep) {
  if (!v) return path_statement(code, at, next, end, keep);
  if (!target.name) {
    place_result(v, keep);
    return next;
  }
  // (The rarer ways leave by one call, out of line: the loop that holds
  // this keeps its registers for the calls by a word's routine.)
  if (target.used < NO_SLOT) [[unlikely]] {
    if (target.used == LEAD_CALL) return function_path_call(v, at, code, next, end, keep);
    return path_aside(&target, at, code, next, end, keep);
  }
  Cell word = *target.name;
  next = target.used == NO_SLOT
             ? call_lean_kept(v, code, next, end, &word)
             : call_refined_kept(v, code, next, end, &word, uint32_t(target.used));
  if (!keep && !stack::pending()) place_result(stack::top - 1, false);
  return next;
}

// A path statement, untraced: a plain path's value, or the call by a path
// that path_reach finds, taken here as a word's is; any other path by
// path_statement. The index after it, its value placed as `keep` asks.
// `at` is the path, read with nothing evaluated since. APART: taken
// elsewhere than in the statement loop (path_reach_apart).
template <bool APART = false>
inline __attribute__((always_inline)) uint32_t reached_path(const Cell* code, const Cell* at,
                                                            uint32_t next, uint32_t end,
                                                            bool keep) {
  path_target target;
  const Cell* v = APART ? path_reach_apart(at, &target) : path_reach(at, &target);
  return reached_value(code, at, v, target, next, end, keep);
}

// What follows an argument's value that ends at `next` (path_argument, a
// set-word's call): the infix operators after it, unless it is an
// operator's operand (`infix`).
inline __attribute__((always_inline)) uint32_t argument_tail(const Cell* code, uint32_t next,
                                                             uint32_t end, bool infix) {
  if (infix || stack::pending() || next >= end) return next;
  // Read again: the call may have changed its own block.
  end = code_end(code, end);
  if (next < end && infix_follows(code_at(code, next)))
    next = infix_tail(code, next, end, stack::top - 1).next;
  return next;
}

// A set-word: the next expression, evaluated in a frame named by the word,
// assigned to it. LEAN is the untraced path; the other fires `set`. A
// simple part of the expression already taken by quick_assignment (up to
// the operator at `stop`, its value `partial`) is not taken again.
template <bool LEAN>
inline __attribute__((always_inline)) uint32_t eval_set_word(const Cell* code,
                                                             const Cell* word_in, uint32_t next,
                                                             uint32_t end, bool keep,
                                                             Cell* start_top,
                                                             bool try_quick = true,
                                                             uint32_t stop = 0,
                                                             const Cell* partial = nullptr) {
  Cell word = *word_in;
  end = code_end(code, end);
  Cell v;
  if (LEAN && try_quick) {
    if (uint32_t after = quick_assignment(code_view(code), next - 1, end, &v)) {
      place_result(&v, keep);
      return after;
    }
    stop = partial_stop;
    partial = &v;
  }
  // The word is kept here, and its context by the frame it names, which
  // the collector marks: the code may drop the set-word's cell meanwhile.
  // The value lands in the frame's first cell.
  stack::open_eval_native_frame(&word);
  if (next >= end) fire(err::SCRIPT, err::script::NEED_VALUE, &word);
  uint32_t after;
  if (LEAN && stop) {
    Cell* left = stack::push(*partial);
    next = infix_tail(code, stop, end, left).next;
  } else if (LEAN && (after = argument_call(code_view(code), next, end))) {
    // A call by a word (`y: f x`), the commonest value that is not simple,
    // or a paren, made as an argument is, without eval_lean's dispatch.
    next = after;
  } else if (LEAN && TYPE_OF(code_at(code, next)) == TYPE_PATH) {
    // A path's call (`y: o/inc x`) likewise (out of line: in place, it
    // would weigh on every other set-word).
    next = path_argument(code, next, end, false);
  } else {
    next = LEAN ? eval_lean(code, next, end, false, true)
                : eval_expression(code, next, end, false, true, false);
  }
  if (stack::pending()) return next;
  v = stack::arguments()[0];
  if (!LEAN && trace::on && trace::fire(trace::EV_SET, code, int32_t(next), &word, &v))
    return next;
  if (TYPE_OF(&v) == TYPE_UNSET) fire(err::SCRIPT, err::script::NEED_VALUE, &word);
  set_word(&word, &v);
  stack::pop_frame();
  stack::top = start_top;
  place_result(&v, keep);
  return next;
}

// A set-path: the next expression, evaluated in a frame named `set-path`,
// assigned through the path. The lean path sets what a plain path reaches
// (set_plain_path) in place, and takes a value that is a simple
// expression with no frame (nothing in it can fail or be seen); the other
// fires `set` first. Anything else goes to eval_path. CALLS (the
// statement loop's copy) makes a value that is a call by a word as the
// loop makes a call, without eval_lean's dispatch.
template <bool LEAN, bool CALLS = false>
inline __attribute__((always_inline)) uint32_t eval_set_path(const Cell* code, const Cell* path_in,
                                                             uint32_t next, uint32_t end,
                                                             bool keep, Cell* start_top) {
  Cell path = *path_in;
  end = code_end(code, end);
  if (next >= end) fire(err::SCRIPT, err::script::NEED_VALUE, &path);
  // (The statement loop's copy, CALLS, comes after set_path_in_place, which
  // made the same try.)
  if (LEAN && !CALLS) {
    Cell v;
    uint32_t after =
        quick_expression<false, false, true>(code_view(code), next, end, false, &v);
    if (after && TYPE_OF(&v) != TYPE_UNSET && set_plain_path(&path, &v)) {
      place_result(&v, keep);
      return after;
    }
  }
  Cell set_path_word = words::set_path_word;
  stack::open_eval_native_frame(&set_path_word);
  const Cell* at = code_at(code, next);
  const Cell* fn;
  if (CALLS && TYPE_OF(at) == TYPE_WORD && (fn = global_first_value(at)) &&
      is_function_type(TYPE_OF(fn))) {
    Cell name = *at;
    next = call_lean(fn, code, next + 1, end, false, &name);
    if (stack::pending()) return next;
    if (next < end) {
      // Read again: the call may have changed its own block.
      end = code_end(code, end);
      if (next < end && infix_follows(code_at(code, next)))
        next = infix_tail(code, next, end, stack::arguments()).next;
    }
  } else {
    next = LEAN ? eval_lean(code, next, end, false, false)
                : eval_expression(code, next, end, false, false, false);
  }
  if (stack::pending()) return next;
  // Tracing may have begun in the expression: the set is then traced.
  if (trace::on && trace::fire(trace::EV_SET, code, int32_t(next), &path, stack::arguments()))
    return next;
  if (!LEAN || trace::on || !set_plain_path(&path, stack::arguments())) {
    eval_path(&path, code, next, end, true, false, false, false);
    if (stack::pending()) return next;
  }
  Cell v = *stack::arguments();
  stack::pop_frame();
  stack::top = start_top;
  place_result(&v, keep);
  return next;
}

// A statement that is a value (a word holding one, or a literal), `v`, with
// more cells after it from `next`: the value placed as `keep` asks, then
// the infix loop, as eval_lean takes it without its dispatch (a chain of
// operators as a statement, `n + 1 + 1`, computes its literal operands in
// place). Out of line: the statement loop keeps its registers for the
// calls.
infix_stop value_statement(const Cell* code, const Cell* v, uint32_t next, uint32_t end,
                           bool keep);

// direct_expression's value statement, `v` at `next - 1`: alone at the
// block's end it is only placed.
inline __attribute__((always_inline)) uint32_t direct_value(const Cell* code, const Cell* v,
                                                            uint32_t next, uint32_t& end,
                                                            bool keep) {
  if (next >= end) {
    place_result(v, keep);
    return next;
  }
  infix_stop stop = value_statement(code, v, next, end, keep);
  end = stop.end;
  return stop.next;
}

// The commonest statements, a call by a word, a paren and a value (see
// value_statement), taken without entering eval_lean: the same steps in the
// same order, with the infix loop entered only when a word follows. 0 for
// any other expression, which the caller gives to eval_lean. Unless an exit
// is pending, `end` is read again once the statement is done (it may have
// changed its own block).
// INLINE runs a paren in place (see lead_call). `at` is the cell at
// `index`, read with nothing evaluated since. The caller found tracing off,
// with nothing evaluated since either (run_statements tests it before each
// statement). OWN: `code` is a function's body running in its frame, or a
// block in it, `own` that function's context and frame (see frame_view): a
// paren runs in place, and reads the function's words from the frame.
template <bool INLINE = false, bool OWN = false>
inline __attribute__((always_inline)) uint32_t direct_expression(const Cell* code,
                                                                 const Cell* at, uint32_t index,
                                                                 uint32_t& end, bool keep,
                                                                 const context_cache* own =
                                                                     nullptr) {
  uint32_t next = index + 1;
  // A value statement's value (a word's, or a literal itself), taken by
  // direct_value at one place: each copy would weigh on the loop.
  const Cell* value = nullptr;
  if (TYPE_OF(at) == TYPE_WORD) {
    const Cell* v = global_first_value(at);
    if (!v) return 0;
    uint32_t t = TYPE_OF(v);
    if (is_function_type(t)) {
      // A `return` or `exit` ends its function from here when it can
      // (exit_in_place); else it is called as any native.
      uint32_t after;
      if (t == TYPE_NATIVE && (v->w3 == return_more || v->w3 == exit_more) &&
          (after = exit_in_place(v, code, next, end))) {
        return after;
      }
      Cell word = *at;
      // A call of `either` or `if`, the commonest native statement, goes
      // to its own route at once, and so do `unless`, `case` and `switch`.
      next = branching_or_choosing(v) ? call_branching(v, code, next, end, &word)
                          : call_lean_kept(v, code, next, end, &word);
      if (!keep && !stack::pending()) place_result(stack::top - 1, false);
    } else if (t == TYPE_UNSET || t == TYPE_OP) {
      return 0;  // eval_lean raises
    } else {
      value = v;
    }
  } else if (SELF_EVALUATING[TYPE_OF(at)]) {
    value = at;
  } else if (TYPE_OF(at) == TYPE_PATH) {
    next = reached_path(code, at, next, end, keep);
  } else if (TYPE_OF(at) == TYPE_PAREN) {
    Cell block = *at;
    if constexpr (OWN) {
      if (!paren_call<true, true>(&block, keep, at, own)) run_plain_paren(&block, keep);
    } else if (!INLINE) {
      run_paren(&block, keep);
    } else if (!paren_call<true, true>(&block, keep, at)) {
      run_plain_paren(&block, keep);
    }
  } else {
    return 0;
  }
  if (value) return direct_value(code, value, next, end, keep);
  if (stack::pending()) return next;
  // Read again only when the statement did not reach the end it had.
  if (next >= end) return next;
  end = code_end(code, end);
  // (A word, not only one holding an op!: the loop's own lookup then
  // serves the commonest case, an operator after a paren.)
  if (next >= end || TYPE_OF(code_at(code, next)) != TYPE_WORD) return next;
  // A kept value was pushed: it is the top cell, found there rather than
  // kept across the statement's call (unkept, it is in the result slot).
  infix_stop stop = infix_tail(code, next, end, keep ? stack::top - 1 : stack::arguments());
  end = stop.end;
  return stop.next;
}

// The end of a statement in a block's frame, taken untraced, in which
// tracing began (`trace true`): the `expr` event the traced walk gives at
// the end of each statement, so that a tracer that gathers a statement's
// steps starts the next one afresh. True when a raise came out of the
// tracer.
__attribute__((noinline, cold)) inline bool ended_traced(const Cell* code, uint32_t next,
                                                         Cell* value) {
  return trace::fire(trace::EV_EXPR, code, int32_t(next), nullptr, value);
}

// The statements of `code` from `index` to its end, the loop every block
// runs. Each value lands at `base`: in its frame (IN_FRAME) that is the
// frame's result slot, else the first cell above the caller's, pushed
// there. The block's end is read again after each statement, which may
// change its own block. False when a non-local exit is pending. HOLD_VIEW
// (loop bodies) keeps the block's cells across the statements that
// evaluate nothing, simple assignments, where the others read them again;
// in every other block the view costs more than it saves. Its context
// comes from `cache` and goes back there when the block ends with such a
// statement; any other way out leaves the cache empty. `first` is the cell
// at `index`, read by the caller with nothing evaluated since. OWN: `cache`
// is instead the context and frame of the function whose body runs (see
// direct_expression).
template <bool IN_FRAME, bool HOLD_VIEW = false, bool INLINE = false, bool OWN = false>
inline __attribute__((always_inline)) bool run_statements(const Cell* code, uint32_t index,
                                                          uint32_t end, Cell* base,
                                                          const Cell* first,
                                                          context_cache* cache = nullptr) {
  static_assert(!(HOLD_VIEW && OWN), "a loop's block keeps its own context");
  constexpr bool keep = !IN_FRAME;
  current = *code;
  cached_view view;
  if (HOLD_VIEW) {
    view = cached_view(code, *cache);
    cache->ctx = NO_CONTEXT;
  }
  const Cell* at = first;  // the statement's cell, where HOLD_VIEW has none
  while (true) {
    current.w1 = index;
    Cell v;
    uint32_t after;
    if (trace::on) {
      index = walk_expression(code, index, end, false, keep, false);
      if (stack::pending()) return false;
      if (HOLD_VIEW) view.refresh();
      end = HOLD_VIEW ? view.end(end) : code_end(code, end);
      if (index >= end) return true;
      if (!HOLD_VIEW) at = code_at(code, index);
      stack::top = base;
      continue;
    }
    // Tracing may begin inside a statement taken untraced: in a frame, its
    // end is then told as the traced walk tells it (ended_traced).
    if (TYPE_OF(HOLD_VIEW ? view.at(index) : at) == TYPE_SET_WORD) {
      // The commonest statement, a simple one taken here without a call.
      after = HOLD_VIEW ? quick_assignment_in(view, index, end, &v)
                        : quick_assignment_in(code_view(code), index, end, &v);
      if (after) {
        if (HOLD_VIEW) {
          // Nothing was evaluated: the block, its end and the view hold,
          // and only the last statement's value is kept.
          if (after >= end) {
            place_result(&v, keep);
            view.keep_in(cache);
            return true;
          }
          index = after;
          continue;
        }
        place_result(&v, keep);
        index = after;
      } else if (const Cell* fn; !partial_stop && (fn = partial_head) &&
                                   TYPE_OF(fn) == TYPE_FUNCTION) {
        // A call of a function! (`y: f x`), the commonest value that is
        // not simple, whose word the try looked up: taken without
        // assignment's hop.
        index = function_assignment(code, index, end, keep, fn);
      } else if (!partial_stop && partial_head && branching(partial_head)) {
        // So is a call of `either` or `if` (`n: either even? n [..] [..]`).
        if (HOLD_VIEW) {
          context_cache held{view.ctx, view.vals};
          index = held_branch_assignment(code, index, end, keep, partial_head, &held, &v);
          if (held.ctx != NO_CONTEXT) {
            // Set with no frame: nothing was evaluated, as above.
            if (index >= end) {
              place_result(&v, keep);
              view.keep_in(cache);
              return true;
            }
            continue;
          }
        } else {
          index = branch_assignment(code, index, end, keep, partial_head);
        }
      } else if (const Cell* method;
                 HOLD_VIEW && !partial_stop && !partial_head && (method = partial_method) &&
                 TYPE_OF(method) == TYPE_FUNCTION && TYPE_OF(view.at(index + 1)) == TYPE_PATH) {
        // So is a method's call (`x: o/inc 2`), whose path the try walked
        // (a try that stops before its value notes no method).
        index = method_assignment(code, index, end, keep, method, view.at(index + 1));
      } else {
        index = assignment(code, index, end, keep, &v);
      }
    } else if (TYPE_OF(HOLD_VIEW ? view.at(index) : at) == TYPE_SET_PATH) {
      // A plain set of a simple value evaluates nothing either.
      after = set_path_in_place(code, HOLD_VIEW ? view.at(index) : at, index, end, &v);
      if (after) {
        if (HOLD_VIEW) {
          if (after >= end) {
            place_result(&v, keep);
            view.keep_in(cache);
            return true;
          }
          index = after;
          continue;
        }
        place_result(&v, keep);
        index = after;
      } else {
        index = path_assignment(code, index, end, keep);
      }
    } else if ((after = direct_expression<INLINE, OWN>(code, HOLD_VIEW ? view.at(index) : at,
                                                       index, end, keep, cache))) {
      // Its end is read already.
      if (stack::pending()) return false;
      if (IN_FRAME && trace::on && ended_traced(code, after, base)) return false;
      if (after >= end) return true;
      if (HOLD_VIEW) view.refresh();
      index = after;
      stack::top = base;
      if (!HOLD_VIEW) at = code_at(code, index);
      continue;
    } else {
      index = eval_lean(code, index, end, false, keep);
    }
    if (stack::pending()) return false;
    if (IN_FRAME && trace::on && ended_traced(code, index, base)) return false;
    if (HOLD_VIEW) {
      view.refresh();
      end = view.end(end);
    } else {
      end = code_end(code, end);
    }
    if (index >= end) return true;
    if (!HOLD_VIEW) at = code_at(code, index);
    stack::top = base;
  }
}

// Whether the last cell of a three-cell block keeps it from being one
// simple expression: an operator's literal operand and a quick prefix
// call's argument are words, paths or numbers, never a paren or a block.
inline __attribute__((always_inline)) bool ends_unsimple(const Cell* last) {
  return TYPE_OF(last) == TYPE_PAREN || TYPE_OF(last) == TYPE_BLOCK;
}

// A loop's block from `index` to `end` tried as one simple expression, its
// value in `v`, the index after it returned (0: not one). The context the
// loop keeps (`cache`) serves; a new one is looked for only once the block
// proved to be simple (where it failed, the lookup would cost more than it
// saves), from its first word.
template <typename View = warm_view>
inline __attribute__((always_inline)) uint32_t held_expression(const Cell* code, uint32_t index,
                                                               uint32_t end,
                                                               context_cache* cache, Cell* v) {
  uint32_t after =
      quick_expression<true, false, false, true>(View(code, *cache), index, end, false, v);
  if (after == end && cache->ctx == NO_CONTEXT) {
    cached_view view(code, *cache);
    // Or from a path's first word: a block that is a path would else
    // look again at each run, which costs as much as a field's read.
    const Cell* w = view.at(index);
    if (TYPE_OF(w) == TYPE_PATH) {
      series_buffer* pb = GET_BUFFER(w);
      w = w->w1 < pb->used() / sizeof(Cell) ? cell_head(pb) + w->w1 : nullptr;
    }
    if (w && TYPE_OF(w) == TYPE_WORD) view.value_of(w);
    view.keep_in(cache);
  }
  return after;
}

// The untraced run of a block in the caller's frame, as run_block makes it,
// after its depth guard: `saved` is the position put back on the way out.
// LEAD_CALL (function bodies) gives a block that starts with a call to
// lead_call, unless it is one simple expression. INLINE runs the commonest
// statements in place (see direct_expression). CALLER_RESTORES: the caller
// puts back a position of its own as soon as this returns, untraced, so
// `saved` is put back only for the exit event. AT_BASE (keep false) leaves
// the value in the cell at the top as the block began, for a caller that
// moves it on at once: the value is not copied to the result slot on its
// way there, and the top is the caller's to set. OWN: `code` is a function's
// body running in its frame, or a block in it, and `cache` that function's
// context and frame (see direct_expression). TRIED: a block of more than
// one cell was tried as one simple expression already, by a try that takes
// all this one's would (a branch, simple_branch): it is not tried again.
template <bool HOLD_VIEW, bool LEAD_CALL, bool INLINE, bool CALLER_RESTORES, bool AT_BASE,
          bool OWN, bool TRIED>
inline __attribute__((always_inline)) void run_lean(const Cell* code, bool keep,
                                                    const Cell& saved, context_cache* cache,
                                                    const Cell* source) {
  static_assert(!(HOLD_VIEW && LEAD_CALL), "a loop's block reads its cells through its own view");
  static_assert(!(AT_BASE && (HOLD_VIEW || LEAD_CALL)), "only a branch leaves its value at base");
  Cell* base = stack::top;
  // `source`, where given, is the cell `code` was copied from: see code_view.
  if (!source) source = code;
  uint32_t index = source->w1;
  // Read once: nothing is evaluated before the first statement begins. (A
  // loop's block keeps its own view, warm_view and cached_view.)
  code_view cells;
  uint32_t end;
  if constexpr (HOLD_VIEW) {
    end = GET_BUFFER(source)->used() / sizeof(Cell);
  } else {
    cells = code_view(code, source);
    end = cells.count;
  }
  if (index >= end) {
    if (AT_BASE) {
      *base = unset_value;
    } else if (HOLD_VIEW && !keep) {
      // A loop's block starts on its cleared frame: `base` is the result slot.
      *base = unset_value;
      stack::top = base + 1;
    } else {
      place_result(&unset_value, keep);
    }
    return;
  }
  // Of three cells, a block that ends with a paren or a block is never
  // one simple expression (`1 + (f x)`, `if c [x]`): the try would look up
  // its operator for nothing, since the statements look it up again.
  if (end - index == 1 ||
      (!TRIED && end - index == 3 &&
       !ends_unsimple(HOLD_VIEW ? cell_head(GET_BUFFER(source)) + end - 1
                                : cells.at(end - 1)))) {
    // A block that is one simple expression (a branch's value, a loop's
    // condition, a body giving its argument back) is computed in place.
    // Computed in the cell at the top: the stack keeps top below its
    // limit, so that cell is always there, and nothing here allocates.
    Cell* v = stack::top;
    uint32_t after;
    if constexpr (HOLD_VIEW) {
      after = held_expression(code, index, end, cache, v);
    } else if constexpr (OWN) {
      after = quick_expression<true>(frame_view(cells, *cache), index, end, false, v);
    } else {
      after = quick_expression<true>(cells, index, end, false, v);
    }
    // A try that stopped at an operator (partial_stop) whose right operand
    // the try leaves alone, a plain path (`1 + o/x`), goes on from there,
    // taking it: the general route would open the operator's frame to read
    // it.
    if (!after && partial_stop) after = operand_rest(code, partial_stop, end, v);
    if (after == end) {
      if (keep) stack::push_new();
      // A loop's block starts on its cleared frame: `v` is the result slot.
      else if (HOLD_VIEW) stack::top = v + 1;
      else if (!AT_BASE) place_result(v, false);
      return;
    }
  } else if (LEAD_CALL && lead_call<true>(code, index, end, cells.at(index), keep, saved)) {
    return;
  }
  bool done =
      run_statements<false, HOLD_VIEW, INLINE, OWN>(code, index, end, base,
                                                    HOLD_VIEW ? nullptr : cells.at(index), cache);
  if (!CALLER_RESTORES) current = saved;
  if (!done) return;
  if (trace::on) {
    if (CALLER_RESTORES) current = saved;
    if (trace::fire(trace::EV_EXIT, code, int32_t(end), nullptr, base)) return;
  }
  // A loop's block starts on its cleared frame: its value already is in
  // the result slot, with the top just above.
  if (!keep && !HOLD_VIEW && !AT_BASE) {
    Cell result = *base;
    place_result(&result, false);
  }
}
// The same, in a function body (call_branching_as): its statements run in
// place too.
inline __attribute__((always_inline)) void run_branch_block_as(const Cell* body) {
  Cell saved = current;
  run_lean<false, false, true, false, false, false, true>(body, false, saved);
}

}  // namespace kez::interpreter
