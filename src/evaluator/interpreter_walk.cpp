// The traced walk: one expression evaluated with every trace event, and the
// general evaluation of each kind of value.
//
// It runs while tracing is on, and for `literal_functions` evaluation.
// Where it does what the lean path does (a word, a paren, a set-word) it
// shares the lean path's routine (interpreter_statements.h).
//
// Invariants: every event fires before the step it reports takes effect,
// and an exit raised by the tracer returns at once.
#include "evaluator/interpreter_statements.h"

namespace kez::interpreter {

// The general and traced walk of one expression: every trace event fires
// here, and a function value met with `literal_functions` is a value.
uint32_t walk_expression(const Cell* code_in, uint32_t index, uint32_t end, bool no_infix,
                         bool keep, bool literal_functions) {
  // Deep recursion ends in the language's own error, never in a crash.
  if (platform::stack_exhausted()) fire(err::INTERNAL, err::internal::STACK_OVERFLOW);
  Cell code = *code_in;
  Cell* start_top = stack::top;
  Cell value = *code_at(&code, index);
  uint32_t next = index + 1;
  if (trace::on && trace::fire(trace::EV_FETCH, &code, int32_t(index), nullptr, &value))
    return next;
  // An assignment's target is pushed as the assignment opens. What a call,
  // a paren or an assignment gives reaches the tracer through the event
  // that ends it (return, exit, set), not as a push of its own.
  uint32_t vt = TYPE_OF(&value);
  bool assigns = vt == TYPE_SET_WORD || vt == TYPE_SET_PATH;
  if (trace::on && assigns && trace::fire(trace::EV_PUSH, &code, int32_t(index), nullptr, &value))
    return next;
  next = eval_value(&code, &value, index, next, end, keep, literal_functions, start_top);
  if (stack::pending()) return next;
  if (trace::on && !assigns && vt != TYPE_PAREN && trace::last_event != trace::EV_RETURN &&
      trace::fire(trace::EV_PUSH, &code, int32_t(index), nullptr,
                  keep ? stack::top - 1 : stack::arguments()))
    return next;

  // Infix operators group from the left: each takes the value so far.
  if (!no_infix) {
    while (true) {
      end = code_end(&code, end);
      if (next >= end) break;
      Cell w = *code_at(&code, next);
      if (TYPE_OF(&w) != TYPE_WORD || !w.w1 || w.w3 == context::NO_INDEX) break;
      Cell* vals = context::values(w.w1);
      if (!vals) break;
      const Cell* v = vals + w.w3;
      if (TYPE_OF(v) != TYPE_OP) break;
      // Copied first: the tracer may move the context's values.
      Cell op = *v;
      if (trace::on && trace::fire(trace::EV_FETCH, &code, int32_t(next), nullptr, &w))
        return next;
      op.header = (op.header >> OP_TYPE_SHIFT) & 0xFF;
      stack::top = keep ? start_top + 1 : stack::arguments() + 1;
      next = call_any_function(&op, &code, next + 1, end, keep, nullptr, &w, nullptr, 0, true);
      if (stack::pending()) return next;
    }
  }
  if (trace::on && !keep)
    trace::fire(trace::EV_EXPR, &code, int32_t(next), nullptr, stack::arguments());
  return next;
}

// One value of the code, by its type (the infix loop is the caller's).
uint32_t eval_value(const Cell* code_in, const Cell* value_in, uint32_t index, uint32_t next,
                    uint32_t end, bool keep, bool literal_functions, Cell* start_top) {
  Cell code = *code_in;
  Cell value = *value_in;
  (void)index;
  switch (TYPE_OF(&value)) {
    case TYPE_PAREN:
      eval_paren<false>(&value, keep, start_top);
      break;
    case TYPE_SET_WORD:
      next = eval_set_word<false>(&code, &value, next, end, keep, start_top);
      break;
    case TYPE_SET_PATH:
      next = eval_set_path<false>(&code, &value, next, end, keep, start_top);
      break;
    case TYPE_GET_WORD:
      place_result(word_value(&value), keep);
      break;
    case TYPE_LIT_WORD:
      value.header = TYPE_WORD;
      place_result(&value, keep);
      break;
    case TYPE_WORD:
      next = eval_word<false>(&code, &value, next, end, keep, nullptr);
      break;
    case TYPE_PATH:
      next = eval_path(&value, &code, next, end, false, false, keep, false);
      if (stack::pending()) return next;
      break;
    case TYPE_GET_PATH:
      next = eval_path(&value, &code, next, end, false, true, keep, false);
      if (stack::pending()) return next;
      break;
    case TYPE_LIT_PATH:
      value.header = TYPE_PATH;
      value.w3 = 0;
      place_result(&value, keep);
      break;
    case TYPE_OP:
      fire(err::INTERNAL, err::internal::NOT_DONE);
    case TYPE_NATIVE:
    case TYPE_ACTION:
    case TYPE_FUNCTION:
    case TYPE_ROUTINE:
      if (literal_functions) {
        place_result(&value, keep);
      } else {
        next = call_any_function(&value, &code, next, end, keep, nullptr, nullptr, nullptr, 0,
                                 false);
        if (stack::pending()) return next;
      }
      break;
    case TYPE_ISSUE: {
      end = code_end(&code, end);
      if (!plain_issue(&value) && next < end && TYPE_OF(code_at(&code, next)) == TYPE_BLOCK)
        fire(err::INTERNAL, err::internal::KEZ_SYSTEM);
      place_result(&value, keep);
      break;
    }
    default:
      place_result(&value, keep);
      break;
  }

  return next;
}

}  // namespace kez::interpreter
