// Infix operators: the table of quick kinds, and the out-of-line copies of
// the operator call and the infix loop (see interpreter_operators.h).
#include "evaluator/interpreter_statements.h"

namespace kez::interpreter {

uint32_t partial_stop = 0;

__attribute__((noinline)) bool float_literal_op(uint32_t kind, Cell* left, const Cell* right) {
  return float_op(kind, left, right);
}

constexpr auto QUICK_KIND = [] {
  std::array<uint8_t, 256> t{};
  t[ACT_add] = Q_ADD;
  t[ACT_subtract] = Q_SUB;
  t[ACT_multiply] = Q_MUL;
  t[ACT_divide] = Q_DIV;
  t[ACT_remainder] = Q_REM;
  t[ACT_and_t] = Q_AND;
  t[ACT_or_t] = Q_OR;
  t[ACT_xor_t] = Q_XOR;
  t[128 + natives::ID_EQUAL_Q] = Q_EQ;
  t[128 + natives::ID_STRICT_EQUAL_Q] = Q_EQ;
  t[128 + natives::ID_NOT_EQUAL_Q] = Q_NE;
  t[128 + natives::ID_LESSER_Q] = Q_LT;
  t[128 + natives::ID_GREATER_Q] = Q_GT;
  t[128 + natives::ID_LESSER_OR_EQUAL_Q] = Q_LE;
  t[128 + natives::ID_GREATER_OR_EQUAL_Q] = Q_GE;
  return t;
}();

uint32_t quick_kind(uint32_t wrapped, uint32_t id) {
  static_assert(Q_GE <= 0xF, "an op!'s header keeps its quick kind in four bits");
  if (id >= 128) return Q_NONE;
  if (wrapped == TYPE_ACTION) return QUICK_KIND[id];
  if (wrapped == TYPE_NATIVE) return QUICK_KIND[128 + id];
  return Q_NONE;
}
__attribute__((noinline)) uint32_t call_infix(const Cell* op_cell, const Cell* code,
                                              uint32_t index, uint32_t end, const Cell* name) {
  code_view view(code);
  return call_infix_as(op_cell, view, index, end, name);
}

// The infix loop after an expression that direct_expression took, its value
// in `left`: a kept value's pushed cell, else the result slot, which stays
// where it is while the loop runs (each operator's frame is popped before
// the next), so both are known before it starts and `keep` is not kept.
// Cache-line aligned for body_branch's reason.
__attribute__((noinline, aligned(64))) infix_stop infix_tail(const Cell* code, uint32_t next,
                                                             uint32_t end, Cell* left) {
  code_view view(code);
  next = infix_loop<true>(view, next, end, true, left);
  return {next, end};
}

}  // namespace kez::interpreter
