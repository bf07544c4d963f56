// Infix operators and the expressions computed in place.
//
// An op! whose function is an arithmetic or comparison action or native
// carries its quick kind in its header, read once as the op! is made: two
// numbers (integers, floats, or a float and an integer; two logic! values
// under the logic operators and equality) are then computed in place, with
// no call. A simple expression, a value needing no
// evaluation followed only by such operators whose right operand is a
// literal or a word holding one, has no effect and cannot fail: it is
// computed with no frame at all (quick_expression), and a caller that finds
// it incomplete evaluates it again by the general route. So are the prefix
// calls that cannot fail on simple arguments (quick_prefix): a native of two
// numbers that an op! would compute, one of one argument with a unary kind
// (`not x`, `even? n`, `next s`, `type? v`, `all`/`any` over simple
// expressions), and, where the out-of-line tries ask, a datatype test and a
// boot function whose compiled body runs alone (`first s`, `empty? s`). Any other operator
// call opens its frame at its left operand (call_infix_as), which becomes
// the first argument.
//
// Invariants: an integer result that does not fit, an inexact quotient of
// two integers, and every case the action raises on (a zero divisor), are
// left to the action, never computed here; a result computed here is the
// action's, bit for bit; the
// right operand is fetched with no infix after it, as the general path
// fetches it; the function an op! wraps is read from the op! at each call.
#pragma once
#include "evaluator/interpreter_core.h"
#include "values/float.h"

namespace kez::interpreter {

// The operators computed in place, by the function an op! wraps: an
// action's id indexes the first half of the table, a native's the second.
// quick_kind reads it once, as the op! is made, into the op!'s header.
// Q_BODY marks an op! over a function!: two integers are computed in place
// by the integer form of its compiled body, while the function still holds
// one (compiled::integer_form, read at each use); any other function, or
// a body handed out or traced, is called.
enum quick_kind : uint8_t {
  Q_NONE, Q_ADD, Q_SUB, Q_MUL, Q_DIV, Q_REM, Q_AND, Q_OR, Q_XOR, Q_EQ, Q_NE, Q_LT, Q_GT, Q_LE, Q_GE,
  Q_BODY
};

// The calls of one argument computed in place (quick_prefix), by the native
// or action called: unary_kind reads it once, into its descriptor
// (DESC_UNARY_SHIFT).
// U_TYPE_TEST is a routine that tests its argument's datatype (`string?`);
// U_BY_ID, the rest, told apart by the native's or action's id (`all` and
// `any` over a block of simple expressions, `positive?` ...), and the
// calls of two arguments so computed (`pick`, `max`, `min`) and `poke` as a
// statement.
enum unary_kind_id : uint8_t {
  U_NONE, U_NOT, U_ZERO, U_EVEN, U_ODD, U_NEGATE, U_TYPE_OF, U_TAIL_Q, U_INDEX_Q, U_LENGTH_Q,
  U_NEXT, U_BACK, U_HEAD, U_TAIL, U_TYPE_TEST, U_BY_ID
};
// The series whose position actions (`next`, `tail?`, `length?` ...) the
// evaluator calls in place: their datatypes' own actions, which never
// raise on them.
constexpr uint64_t UNARY_SERIES = 1ull << TYPE_STRING | 1ull << TYPE_BLOCK |
                                  1ull << TYPE_BINARY | 1ull << TYPE_PAREN;

// `v` under the unary kind `kind`, the result in place: false, with nothing
// done, for any value the native or action might refuse, raise on, or
// answer otherwise than here.
inline bool unary_op(uint32_t kind, Cell* v) {
  uint32_t t = TYPE_OF(v);
  switch (kind) {
    case U_NOT: *v = make_logic(logic::falsy(v)); return true;
    case U_ZERO:
      if (t != TYPE_INTEGER) return false;
      *v = make_logic(v->w2 == 0);
      return true;
    case U_EVEN:
    case U_ODD:
      if (t != TYPE_INTEGER) return false;
      *v = make_logic((get_integer(v) & 1) == (kind == U_ODD));
      return true;
    case U_NEGATE:
      // The one integer whose negation does not fit raises.
      if (t != TYPE_INTEGER || get_integer(v) == INT32_MIN) return false;
      *v = make_integer(-get_integer(v));
      return true;
    case U_TYPE_OF: *v = make_datatype(t); return true;
    default: break;
  }
  if (!((UNARY_SERIES >> t) & 1)) return false;
  switch (kind) {
    case U_TAIL_Q: actions::peek_tail_q(t)(v); return true;
    case U_INDEX_Q: actions::peek_index_q(t)(v); return true;
    case U_NEXT: actions::peek_next(t)(v); return true;
    case U_BACK: actions::peek_back(t)(v); return true;
    case U_HEAD: actions::peek_head(t)(v); return true;
    case U_TAIL: actions::peek_tail(t)(v); return true;
    case U_LENGTH_Q: {
      int32_t n = actions::peek_length_q(t)(v);
      *v = n == -1 ? make_none() : make_integer(n);
      return true;
    }
    default: return false;
  }
}

inline __attribute__((always_inline)) uint32_t quick_kind_of(const Cell* op) {
  return (op->header >> OP_QUICK_SHIFT) & 0xF;
}

// Two integers under an op! of kind Q_BODY (`fn` the op!, or the function!
// it wraps), the result in `out`: false, with nothing done, where the
// function has no integer form or it declines. Out of line, as the rare
// case of integer_op.
bool integer_form_op(const Cell* fn, int32_t a, int32_t b, Cell* out);

// Two integers under a quick operator, the result in `out`; false when the
// exact result does not fit (the action then makes a float!) or the
// operator is none of them. `fn`, the op! or its function, serves Q_BODY:
// a caller that passes none computes no such operator.
inline __attribute__((always_inline)) bool integer_op(uint32_t kind, int32_t a, int32_t b, Cell* out,
                                                      const Cell* fn = nullptr) {
  int32_t r;
  switch (kind) {
    case Q_ADD: if (__builtin_add_overflow(a, b, &r)) return false; break;
    case Q_SUB: if (__builtin_sub_overflow(a, b, &r)) return false; break;
    case Q_MUL: if (__builtin_mul_overflow(a, b, &r)) return false; break;
    case Q_DIV:
      // Only an exact quotient stays an integer. (An inexact one is left
      // to the action: its float! made here, even with no call, costs
      // every caller's registers.)
      if (b == 0 || (a == INT32_MIN && b == -1) || a % b != 0) return false;
      r = a / b;
      break;
    case Q_REM:
      // A zero divisor and the one remainder the machine traps on raise.
      if (b == 0 || (a == INT32_MIN && b == -1)) return false;
      r = a % b;
      break;
    case Q_AND: r = a & b; break;
    case Q_OR: r = a | b; break;
    case Q_XOR: r = a ^ b; break;
    case Q_EQ: store_cell(out, TYPE_LOGIC, a == b, 0, 0); return true;
    case Q_NE: store_cell(out, TYPE_LOGIC, a != b, 0, 0); return true;
    case Q_LT: store_cell(out, TYPE_LOGIC, a < b, 0, 0); return true;
    case Q_GT: store_cell(out, TYPE_LOGIC, a > b, 0, 0); return true;
    case Q_LE: store_cell(out, TYPE_LOGIC, a <= b, 0, 0); return true;
    case Q_GE: store_cell(out, TYPE_LOGIC, a >= b, 0, 0); return true;
    case Q_BODY: return fn && integer_form_op(fn, a, b, out);
    default: return false;
  }
  // One store: the result is often copied whole at once (an argument read
  // by its function, a value assigned).
  store_cell(out, TYPE_INTEGER, 0, uint32_t(r), 0);
  return true;
}

// A float! and a float! or integer! under + - * /: the action's own IEEE
// operation on the integer made a double (a zero divisor giving an
// infinity or a NaN, as the action's does), its result a float!. A
// comparison answers as the comparison action does: inequality beyond the
// float!'s tolerance (almost_equal), and no order holding with a NaN. Q_EQ
// is declined: it serves strict equality too, which has no tolerance.
inline bool float_op(uint32_t kind, Cell* left, const Cell* right) {
  auto value = [](const Cell* c) {
    return TYPE_OF(c) == TYPE_INTEGER ? double(get_integer(c)) : get_float(c);
  };
  double a = value(left), b = value(right), r;
  bool truth;
  switch (kind) {
    case Q_ADD: r = a + b; break;
    case Q_SUB: r = a - b; break;
    case Q_MUL: r = a * b; break;
    case Q_DIV: r = a / b; break;
    case Q_NE: truth = !(a == b || float_::almost_equal(a, b)); goto logic;
    case Q_LT: truth = a < b; goto logic;
    case Q_GT: truth = a > b; goto logic;
    case Q_LE: truth = a <= b; goto logic;
    case Q_GE: truth = a >= b; goto logic;
    default: return false;
  }
  // One store, as integer_op's: the header's other bits and w1 stay.
  uint64_t low;
  std::memcpy(&low, left, sizeof low);
  store_halves(left, (low & ~uint64_t(TYPE_MASK)) | TYPE_FLOAT, std::bit_cast<uint64_t>(r));
  return true;
logic:
  store_cell(left, TYPE_LOGIC, truth, 0, 0);
  return true;
}

// float_op kept out of line for literal_op, whose integer case is the hot
// one: a copy in each of its callers would weigh on them all.
bool float_literal_op(uint32_t kind, Cell* left, const Cell* right);
// Two integers whose result integer_op declined to make, in `left`: an
// inexact quotient, or a sum, difference or product beyond 32 bits, is the
// float! the action makes of them. False, with nothing done, for a zero
// divisor, the one quotient that overflows (the action raises) and any
// other operator.
bool integer_float_op(uint32_t kind, Cell* left, const Cell* right);

// The value of a right operand that is a plain path (path_value) or a
// paren that is one simple expression (quick_expression), else nullptr,
// with nothing done: the general route takes it. A paren's value is held
// in a cell of its own for its depth, to be read at once (it is no root).
const Cell* operand_value(const Cell* r);
// The same in a body begun in place, its function's words read from its
// frame (see paren_value_in).
const Cell* own_operand_value(const Cell* r, node_t ctx, Cell* vals);
// Whether an issue is its own value wherever it stands: any but the
// directives the general way looks at.
bool plain_issue(const Cell* issue);
// A paren that is one simple expression where a simple expression begins
// (an argument, a set-word's value, a prefix operator's operand: `add (n)
// 1`): its value, held as operand_value holds it, else nullptr. Nothing in
// it can fail or be seen, so it needs no block run; traced, it runs as one.
// A body begun in place reads it with its function's context pointed at
// its frame (see path_value_in).
const Cell* paren_value(const Cell* paren);
const Cell* own_paren_value(const Cell* paren, node_t ctx, Cell* vals);
inline __attribute__((always_inline)) const Cell* paren_value_in(const code_view&,
                                                                 const Cell* paren) {
  return paren_value(paren);
}
inline __attribute__((always_inline)) const Cell* paren_value_in(const body_view& view,
                                                                 const Cell* paren) {
  return own_paren_value(paren, view.ctx, view.vals);
}
inline __attribute__((always_inline)) const Cell* operand_value_in(const code_view&,
                                                                   const Cell* r) {
  return operand_value(r);
}
inline __attribute__((always_inline)) const Cell* operand_value_in(const body_view& view,
                                                                   const Cell* r) {
  return own_operand_value(r, view.ctx, view.vals);
}

// The rest of a simple expression (quick_expression) whose try stopped at
// the operator at `stop` (partial_stop), its value so far in `out`, when
// that operator's right operand is a plain path (`1 + o/x`, `s: s + o/x`),
// a paren that is one simple expression (`n * (n + 1)`, paren_value) or a
// call computed in place (`n <= length? b`, operand_in_place):
// taken from that operator on as a set-path's value is (OPERANDS), the part
// before it not read again. The index after it, its value in `out`; 0 for
// any other (`out` may then hold a part of it). Out of line, for failed
// quick tries alone: in literal_op, or in the operator's call, the larger
// test would weigh on every operator.
uint32_t operand_rest(const Cell* code, uint32_t stop, uint32_t end, Cell* out);
// operand_rest from partial_stop when its right operand, the word `r`,
// holds a prefix call computed in place (prefix_operator), else 0: `out`
// and what the try noted (partial_stop, partial_head, partial_method) are
// left as they were when it fails, and the general route goes on from the
// value so far.
uint32_t call_operand_rest(const Cell* code, const Cell* r, uint32_t end, Cell* out);
// The same in a body begun in place (`ctx`, `vals`: its function's context
// and frame), the context pointed at the frame while the rest is read:
// nothing in it can fail or be seen.
uint32_t own_expression_rest(const Cell* code, uint32_t stop, uint32_t end, node_t ctx,
                             Cell* vals, Cell* out);
// A simple expression from `index` to before `end` (the block's end, read
// already) whose first try failed, tried again up to any operator that
// stops it, and on from there by operand_rest: the index after it, its
// value in `out`; 0 for any other. Out of line, for the failures alone.
uint32_t expression_rest(const Cell* code, uint32_t index, uint32_t end, Cell* out);
// A set-word's value that quick_assignment took up to the operator at
// `stop`, `partial` its value so far: the rest taken by operand_rest, the
// word set as quick_assignment sets it and the value placed as `keep`
// asks. The index after the value; 0, with nothing changed, for any other.
uint32_t operand_assignment(const Cell* code, const Cell* word, uint32_t stop, uint32_t end,
                            const Cell* partial, bool keep);

// The op! `op` applied in place to `left`, a number of type `lt`, and the
// value `r`, when `r` is a number too: literal_op's computation.
inline __attribute__((always_inline)) bool number_op(const Cell* op, Cell* left, uint32_t lt,
                                                     const Cell* r) {
  uint32_t rt = TYPE_OF(r);
  if (rt == TYPE_INTEGER && lt == TYPE_INTEGER)
    return integer_op(quick_kind_of(op), get_integer(left), get_integer(r), left, op);
  return (rt == TYPE_FLOAT || rt == TYPE_INTEGER) && float_literal_op(quick_kind_of(op), left, r);
}

// Types a comparison operator's left operand may have to be compared with
// no frame (compare_literal_op): their compare actions read the two values
// and nothing else, and where they answer they cannot fail.
constexpr uint64_t COMPARED_IN_PLACE =
    uint64_t(1) << TYPE_CHAR | uint64_t(1) << TYPE_STRING | uint64_t(1) << TYPE_WORD |
    uint64_t(1) << TYPE_LIT_WORD | uint64_t(1) << TYPE_GET_WORD | uint64_t(1) << TYPE_SET_WORD |
    uint64_t(1) << TYPE_REFINEMENT | uint64_t(1) << TYPE_LOGIC | uint64_t(1) << TYPE_NONE |
    uint64_t(1) << TYPE_DATATYPE;

// `left op right` for a comparison operator (an op! of equal?, lesser? and
// the like) and a left operand of a type COMPARED_IN_PLACE, answered as the
// native answers; false, with nothing done, for any other operator, a
// right operand that would need evaluating (`code_cell`: `right` is the
// code's own cell, else a word's or operand's value), or values the action
// cannot compare (it raises, or answers, through its call).
bool compare_literal_op(const Cell* op, Cell* left, const Cell* right, bool code_cell);
// compare_literal_op with the right operand at `index` in `code`, when it
// is a literal or a word: literal_op's comparison (see quick_expression's
// COMPARES).
bool compare_operand(const Cell* op, Cell* left, const Cell* code, uint32_t index,
                     uint32_t end);

// A literal right operand (an integer! or float!, or a word holding one)
// computed with no frame at all: nothing can be evaluated out of order.
// OPERANDS (the value of a set-word or a set-path, a paren's own, and a
// function's body that may be one simple expression) also takes a plain
// path or a simple paren, through operand_value: `t: t + o/x` and
// `x: n * (n + 1)` then cost about what `t: o/x + t` and `x: (n + 1) * n`
// cost. In the other hot callers (an argument's try, a branch's) the larger
// test would weigh on every expression: an argument's try that stops there
// goes on out of line instead (stopped_argument). Integers first: a float!
// on either side is the rarer case.
template <bool OPERANDS = false, bool COMPARES = false, typename View>
inline __attribute__((always_inline)) bool literal_op(const Cell* op, Cell* left,
                                                      const View& view, uint32_t at,
                                                      uint32_t end) {
  uint32_t lt = TYPE_OF(left);
  if ((lt != TYPE_INTEGER && lt != TYPE_FLOAT) || at >= end) {
    if constexpr (COMPARES) return compare_operand(op, left, view.code, at, end);
    return false;
  }
  const Cell* r = view.at(at);
  if (TYPE_OF(r) == TYPE_WORD) {
    r = view.value_of(r);
    if (!r) return false;
  } else if (OPERANDS && (TYPE_OF(r) == TYPE_PATH || TYPE_OF(r) == TYPE_PAREN)) {
    r = operand_value_in(view, r);
    if (!r) return false;
  }
  return number_op(op, left, lt, r);
}

// A simple expression: a simple value (or a paren that is one simple
// expression, paren_value), then only operators that literal_op computes.
// It has no effect and cannot fail, so it needs no frame, and a caller
// that finds it incomplete (0) evaluates the whole expression again by
// the general route. Returns the index after it.
// With PARTIAL, an operator that literal_op cannot compute leaves its index
// in `partial_stop` (else 0) and the value so far in `out`: the general
// route may go on from there, since the part taken had no effect and is
// what that route would have computed. OPERANDS: see literal_op.
extern uint32_t partial_stop;
// Beside a partial_stop of 0, the value of the word the try began with
// when it could not take it (a function whose call is not computed in
// place, mostly), else nullptr: the set-word's route then needs no second
// lookup of it.
extern const Cell* partial_head;
// A native or action value whose descriptor carries a quick kind or a
// unary kind (the two fields lie side by side). With ROUTINES, a routine
// with a unary kind too (a datatype test: a routine's descriptor has no
// quick kind), and a function! whose compiled body runs alone
// (compiled::alone_form): only the out-of-line tries ask for them, as for
// COMPARES (see quick_expression), since their tests would cost every
// call by a word in the hot routines.
template <bool ROUTINES = false>
inline __attribute__((always_inline)) bool prefix_operator(const Cell* fn) {
  static_assert(DESC_UNARY_SHIFT == DESC_QUICK_SHIFT + 4, "one test reads both kinds");
  uint32_t t = TYPE_OF(fn);
  if (ROUTINES && t == TYPE_FUNCTION) return compiled::alone_form(fn) != nullptr;
  return (t == TYPE_ACTION || t == TYPE_NATIVE || (ROUTINES && t == TYPE_ROUTINE)) &&
         (built_descriptor(fn) & (0xFFu << DESC_QUICK_SHIFT));
}
// A simple expression read inside the read of another value (a path's
// paren, `b/(i + 1)`): quick_expression's index after it, its value in
// `out`, or 0. Its nesting is guarded as a prefix call's arguments' is.
uint32_t simple_nested(const code_view& view, uint32_t index, uint32_t end, Cell* out);
// A call of a function! whose compiled body runs alone (`fn`, the value of
// the word at `index`, `body` its compiled::alone_form), its one argument a
// simple expression: the body run on the argument's value, with no frame,
// since nothing in it can fail or be seen. Returns the index after it, its
// value in `out`; 0, with nothing done, for any other call (made then by
// the general route). The view is passed by its parts, as quick_prefix's.
uint32_t alone_call(const Cell* code, const Cell* cells, uint32_t count, const Cell* fn,
                    compiled::body_fn body, uint32_t index, uint32_t end, Cell* out);
// (The view is passed by its parts: a view whose address is taken must be
// kept in memory by every routine that inlines quick_expression.)
uint32_t quick_prefix(const Cell* code, const Cell* cells, uint32_t count, const Cell* fn,
                      uint32_t index, uint32_t end, Cell* out);
// quick_prefix as a view reads it: in a body begun in place, with its
// function's context pointed at the frame the view reads (see
// path_value_in), since its arguments' words are looked up through their
// contexts.
uint32_t own_quick_prefix(node_t ctx, Cell* vals, const Cell* code, const Cell* cells,
                          uint32_t count, const Cell* fn, uint32_t index, uint32_t end, Cell* out);
// condition_value (below) of a condition in a body begun in place, read as
// own_quick_prefix reads.
uint32_t own_condition_value(node_t ctx, Cell* vals, const Cell* code, uint32_t index,
                             uint32_t end, Cell* out);
inline __attribute__((always_inline)) uint32_t quick_prefix_in(const code_view& view,
                                                               const Cell* fn, uint32_t index,
                                                               uint32_t end, Cell* out) {
  return quick_prefix(view.code, view.cells, view.count, fn, index, end, out);
}
// A typeset's bit for each type id below 64, as a mask over its first two
// words: the bit array is read byte by byte, high bit first.
constexpr auto TYPESET_BIT = [] {
  std::array<uint64_t, 256> t{};
  for (uint32_t i = 0; i < 64; i++) t[i] = uint64_t(1) << ((i >> 3) * 8 + 7 - (i & 7));
  return t;
}();
static_assert(TYPE_COUNT <= 64, "typeset tests of the lean path cover the first 64 ids");
// The typeset of argument n of a function with a spec cache (a native,
// action or function whose descriptor asks its argument to be tested).
inline __attribute__((always_inline)) const Cell* argument_typeset(const Cell* fn, uint32_t n) {
  return cells_of(GET_BUFFER(spec_cache_cell(fn))) + n;
}
inline __attribute__((always_inline)) bool typeset_has(const Cell* ts, uint32_t type) {
  return ((uint64_t(ts->w1) | uint64_t(ts->w2) << 32) & TYPESET_BIT[type]) != 0;
}

// A call of a native or action of one argument that unary_op answers
// (`even? n`, `tail? s`) whose argument is a word holding a value or a
// literal, with no operator after it, or (NESTED) another such call (`not
// tail? s`): its value in `out`, the index after it returned; 0 for any
// other (quick_prefix takes it then). Nothing in it can fail or be seen.
template <bool NESTED, typename View>
inline __attribute__((always_inline)) uint32_t unary_in_place(const View& view, const Cell* fn,
                                                              uint32_t index, uint32_t end,
                                                              Cell* out) {
  uint32_t t = TYPE_OF(fn);
  if ((t != TYPE_NATIVE && t != TYPE_ACTION) || index + 1 >= end) return 0;
  uint32_t d = built_descriptor(fn);
  uint32_t unary = (d >> DESC_UNARY_SHIFT) & 0xF;
  if (unary == U_NONE || unary >= U_TYPE_TEST || ((d >> DESC_QUICK_SHIFT) & 0xF)) return 0;
  const Cell* at = view.at(index + 1);
  uint32_t after = index + 2;
  const Cell* v;
  if (TYPE_OF(at) == TYPE_WORD) {
    v = view.value_of(at);
    if (!v) return 0;
    if (!WORD_VALUE_READY[TYPE_OF(v)]) {
      if constexpr (!NESTED) return 0;
      if (!(after = unary_in_place<false>(view, v, index + 1, end, out))) return 0;
      v = out;
    } else if (after < end && TYPE_OF(view.at(after)) == TYPE_WORD) {
      return 0;
    }
  } else if (SELF_EVALUATING[TYPE_OF(at)]) {
    if (after < end && TYPE_OF(view.at(after)) == TYPE_WORD) return 0;
    v = at;
  } else {
    return 0;
  }
  // The spec's typeset, where the native's own may differ from it.
  if ((d & (1u << DESC_CHECK_SHIFT)) && !typeset_has(argument_typeset(fn, 0), TYPE_OF(v)))
    return 0;
  if (v != out) *out = *v;
  return unary_op(unary, out) ? after : 0;
}
// The datatype + 1 that a routine tests its argument for, 0 for a routine
// that does something else (routines::tested_type).
uint32_t tested_type_of(const Cell* routine);
// A datatype test (`fn`, a routine, the value of the word at `index`) of a
// word holding a value or a literal, with no word after it (an operator
// would take the argument first), as unary_in_place takes a native's
// call: its answer in `out`, the index after it; 0 for any other.
template <typename View>
inline __attribute__((always_inline)) uint32_t type_test_of(const View& view, const Cell* fn,
                                                            uint32_t index, uint32_t end,
                                                            Cell* out) {
  if (index + 1 >= end) return 0;
  const Cell* at = view.at(index + 1);
  uint32_t after = index + 2;
  if (after < end && TYPE_OF(view.at(after)) == TYPE_WORD) return 0;
  uint32_t t = TYPE_OF(at);
  if (t == TYPE_WORD) {
    const Cell* v = view.value_of(at);
    if (!v || !WORD_VALUE_READY[TYPE_OF(v)]) return 0;
    t = TYPE_OF(v);
  } else if (!SELF_EVALUATING[t]) {
    return 0;
  }
  uint32_t tested = tested_type_of(fn);
  if (!tested) return 0;
  *out = make_logic(t + 1 == tested);
  return after;
}
template <typename View>
  requires View::TESTS
inline __attribute__((always_inline)) uint32_t quick_prefix_in(const View& view, const Cell* fn,
                                                               uint32_t index, uint32_t end,
                                                               Cell* out) {
  if (TYPE_OF(fn) == TYPE_ROUTINE) {
    if (uint32_t after = type_test_of(view, fn, index, end, out)) return after;
  } else if (uint32_t after = unary_in_place<true>(view, fn, index, end, out)) {
    return after;
  }
  return quick_prefix(view.code, view.cells, view.count, fn, index, end, out);
}
inline __attribute__((always_inline)) uint32_t quick_prefix_in(const body_view& view,
                                                               const Cell* fn, uint32_t index,
                                                               uint32_t end, Cell* out) {
  return own_quick_prefix(view.ctx, view.vals, view.code, view.cells, view.count, fn, index, end,
                          out);
}
template <bool PARTIAL = false, bool RELOAD = false, bool OPERANDS = false,
          bool COMPARES = false, typename View>
inline __attribute__((always_inline)) uint32_t quick_infix(const View& view, uint32_t index,
                                                           uint32_t end, Cell* out,
                                                           uint32_t& stop = partial_stop);
// PATH_FIRST tests for a path before a self-evaluating value: a loop body
// that is one path (`loop n [o/x]`) is read so without the table's test,
// where a literal, the rarer lead there, pays one compare. Elsewhere (a
// set-word's value, an argument) literals lead far more often. HEAD (with
// PARTIAL, for a set-word's value) notes in partial_head the value of a
// word the try began with and could not take, and in partial_method the
// function a path it began with reaches. PARENS takes a paren that is one
// simple expression (paren_value), but in a loop's block (PATH_FIRST),
// where a paren alone is rare and the test would cost every block that
// leads with a set-word. COMPARES also answers a comparison of a plain
// value with no frame (compare_operand), and a datatype test
// (prefix_operator): only the out-of-line tries ask for it, since its call
// would cost every number's operator in the hot routines that inline the
// others. ROUTINES takes the datatype test and a call whose compiled body
// runs alone (prefix_operator) without the comparisons: an argument of a
// prefix call computed in place (`not empty? s`) has no use for them.
template <bool PARTIAL = false, bool RELOAD = false, bool OPERANDS = false,
          bool PATH_FIRST = false, bool HEAD = false, bool PARENS = true, bool COMPARES = false,
          bool ROUTINES = COMPARES, typename View>
inline __attribute__((always_inline)) uint32_t quick_expression(const View& view,
                                                                uint32_t index, uint32_t end,
                                                                bool no_infix, Cell* out,
                                                                uint32_t& stop = partial_stop) {
  // simple_value, and a word holding a native or action that an op! would
  // compute in place, taken by quick_prefix.
  const Cell* at = view.at(index);
  uint32_t t = TYPE_OF(at);
  const Cell* v;
  const Cell* head = nullptr;
  if (t == TYPE_WORD) {
    v = view.value_of(at);
    if (v && !WORD_VALUE_READY[TYPE_OF(v)]) {
      if (prefix_operator<ROUTINES>(v) &&
          (index = quick_prefix_in(view, v, index, end, out)))
        goto infix;
      if (HEAD) head = v;
      v = nullptr;
    }
  } else if (PATH_FIRST && t == TYPE_PATH) {
    v = path_value_in(view, at);
  } else if (SELF_EVALUATING[t]) {
    v = at;
  } else {
    v = PATH_FIRST          ? nullptr
        : t == TYPE_PATH    ? (HEAD ? method_value_in(view, at) : path_value_in(view, at))
        : PARENS && t == TYPE_PAREN ? paren_value_in(view, at)
                                    : nullptr;
  }
  if (!v) {
    if (PARTIAL) stop = 0;
    if (HEAD) partial_head = head;
    return 0;
  }
  *out = *v;
  index++;
infix:
  if (no_infix) return index;
  return quick_infix<PARTIAL, RELOAD, OPERANDS, COMPARES>(view, index, end, out, stop);
}

// Whether `r`, the cell after an operator that stopped a try, is a right
// operand that operand_rest may take: a path, a paren, or a word holding a
// call computed in place. Tested before operand_rest is called: a call of
// any other function, the commonest right operand that stops a try, fails
// here at once.
inline bool rest_operand(const Cell* r) {
  if (TYPE_OF(r) == TYPE_PATH || TYPE_OF(r) == TYPE_PAREN) return true;
  if (TYPE_OF(r) != TYPE_WORD) return false;
  const Cell* v = global_first_value(r);
  return v && prefix_operator<true>(v);
}

// A condition's try, in the out-of-line routines that take `if`, `either`,
// `unless`, `case`, `all` and `any` (quick_expression, comparing in
// place): it takes a plain path or a paren as an operator's right operand
// (`n < o/x`, `0 = (n % 3)`), and goes on past an operator whose right
// operand is a call computed in place (`i <= length? b`, `c = first s`), as
// a block's try does (operand_rest), where the general route would open
// the operator's frame.
template <typename View>
inline __attribute__((always_inline)) uint32_t condition_value(const View& view, uint32_t index,
                                                               uint32_t end, Cell* out) {
  uint32_t after =
      quick_expression<true, false, true, false, false, true, true>(view, index, end, false, out);
  if (!after && partial_stop && partial_stop + 1 < end && rest_operand(view.at(partial_stop + 1)))
    after = operand_rest(view.code, partial_stop, end, out);
  return after;
}

// quick_expression's operators after its first value, in `out`, from
// `index`.
template <bool PARTIAL, bool RELOAD, bool OPERANDS, bool COMPARES, typename View>
inline __attribute__((always_inline)) uint32_t quick_infix(const View& view, uint32_t index,
                                                           uint32_t end, Cell* out,
                                                           uint32_t& stop) {
  while (index < end) {
    const Cell* w = view.at(index);
    if (TYPE_OF(w) != TYPE_WORD) break;
    const Cell* op = view.value_of(w);
    if (!op || TYPE_OF(op) != TYPE_OP) break;
    if (!literal_op<OPERANDS, COMPARES>(op, out, view, index + 1, end)) [[unlikely]] {
      if (PARTIAL) stop = index;
      return 0;
    }
    index += 2;
    // Most expressions have one operator: with RELOAD, the lookups'
    // globals are read again for a second one rather than read once before
    // the loop and kept, which the calls' hot routines (where the callers
    // that ask for it are inlined) can only keep in their stack frames.
    if (RELOAD && index < end) asm volatile("" ::: "memory");
  }
  return index;
}

// Two logic! values under and, or, xor, = and <>, as their actions
// answer (the other comparisons raise there).
inline bool logic_op(uint32_t kind, Cell* left, const Cell* right) {
  uint32_t a = left->w1 & 1, b = right->w1 & 1, r;
  switch (kind) {
    case Q_AND: r = a & b; break;
    case Q_OR: r = a | b; break;
    case Q_XOR: r = a ^ b; break;
    case Q_EQ: r = left->w1 == right->w1; break;
    case Q_NE: r = left->w1 != right->w1; break;
    default: return false;
  }
  store_cell(left, TYPE_LOGIC, r, 0, 0);
  return true;
}

// Computes `left op right` in place, `kind` being the operator's quick
// kind, when both operands allow it.
inline bool quick_op(uint32_t kind, Cell* left, const Cell* right) {
  uint32_t lt = TYPE_OF(left), rt = TYPE_OF(right);
  if (lt == TYPE_INTEGER && rt == TYPE_INTEGER)
    return integer_op(kind, get_integer(left), get_integer(right), left);
  if ((lt == TYPE_FLOAT || lt == TYPE_INTEGER) && (rt == TYPE_FLOAT || rt == TYPE_INTEGER))
    return float_op(kind, left, right);
  if (lt == TYPE_LOGIC && rt == TYPE_LOGIC) return logic_op(kind, left, right);
  return false;
}

// The operator `op_cell` (named by `name`) applied to the value in `left`,
// the cell below the stack top, with its right operand from the code at
// `index`; the result lands in `left`, the stack top just above it.
// call_infix is its out-of-line copy; infix_tail's, with INLINE_CALL, takes
// a right operand that is a call in place.
template <bool INLINE_CALL = false>
inline __attribute__((always_inline)) uint32_t call_infix_as(const Cell* op_cell,
                                                             code_view& view, uint32_t index,
                                                             uint32_t end, const Cell* name) {
  const Cell* code = view.code;
  Cell* left = stack::top - 1;
  // The function the op! wraps, and its quick kind, read before the right
  // operand may move the op!.
  Cell fn = *op_cell;
  uint32_t kind = quick_kind_of(op_cell);
  fn.header = (fn.header >> OP_TYPE_SHIFT) & 0xFF;
  // Nothing here allocates, so `view` stays current. Read through the op!,
  // not the copy (see code_view): it shares its function's spec cache.
  uint32_t d = built_descriptor(op_cell);
  if (!(d & DESC_PLAIN) || (d & DESC_ARITY_MASK) != 2)
    return call_any_function(&fn, code, index, end, true, nullptr, name, nullptr, 0, true);
  depth_guard();
  // The frame opens at the left operand, which becomes the first argument.
  // (Opened in place: open_call_frame, left to the optimiser here, calls
  // an out-of-line copy of its native half, the commonest operator's.)
  if (TYPE_OF(&fn) == TYPE_FUNCTION) stack::open_eval_function_frame(name, fn.w1, left);
  else stack::open_eval_native_frame(name, left);
  stack::top = left + 1;
  check_argument(&fn, d, name, 0);
  index = fetch_lean_in<INLINE_CALL, false>(view, &fn, d, index, end, name, 1, true);
  if (stack::pending()) return index;
  // The frame opened at the left operand: read from there, `left` need not
  // outlive the right operand's evaluation.
  left = stack::arguments();
  // Two integers, when the function takes them, pass its checks: the
  // right operand's test and quick_op's are one.
  const Cell* right = left + 1;
  bool done;
  if (TYPE_OF(left) == TYPE_INTEGER && TYPE_OF(right) == TYPE_INTEGER && (d & DESC_INTEGERS)) {
    done = integer_op(kind, get_integer(left), get_integer(right), left, &fn);
  } else {
    check_argument(&fn, d, name, 1);
    done = quick_op(kind, left, right);
  }
  if (!done) {
    invoke(&fn, d, name);
    if (stack::pending()) return index;
  }
  pop_call_frame();
  return index;
}

// The operator `op` applied in place to `left` and a right operand, the
// word at `index` in `view` (before `end`), that is a prefix call
// quick_prefix computes (`i <= length? b`, `c = first s`), as literal_op
// or a comparison in place applies it, since nothing in either can fail
// or be seen. The index after the operand, the value in `left`; 0, with
// nothing done, for any other operand or value (the operator's call then
// reads the operand, as it always did).
uint32_t operand_in_place(const Cell* op, Cell* left, const code_view& view, uint32_t index,
                          uint32_t end);

// Whether the code cell `at` is a word holding an op!: only then has the
// infix loop after a value anything to take (a word holding anything else
// begins the next expression). It reads as the loop reads, and allocates
// nothing.
inline __attribute__((always_inline)) bool infix_follows(const Cell* at) {
  if (TYPE_OF(at) != TYPE_WORD) return false;
  const Cell* v = global_first_value(at);
  return v && TYPE_OF(v) == TYPE_OP;
}

// Infix operators after the value at `start_top` (keep) or in the result
// slot: they group from the left, each taking the value so far. With
// INLINE_CALL an operator's call is made in place (infix_tail, itself out
// of line, saves a C++ level so); elsewhere it would weigh on the caller.
// Unless an exit is pending, `end` is left as last read, after the last
// evaluation, or, untraced, as it was when the last operator reached it:
// read again it could only be nearer, which no caller's test of the index
// against it tells apart.
template <bool INLINE_CALL = false>
inline __attribute__((always_inline)) uint32_t infix_loop(code_view& view, uint32_t next,
                                                          uint32_t& end, bool keep,
                                                          Cell* start_top) {
  while (true) {
    end = view.end(end);
    if (next >= end) break;
    const Cell* w = view.at(next);
    if (TYPE_OF(w) != TYPE_WORD) break;
    const Cell* v = global_first_value(w);
    if (!v || TYPE_OF(v) != TYPE_OP) break;
    Cell* left = keep ? start_top : stack::arguments();
    if (literal_op(v, left, view, next + 1, end)) {
      next += 2;
      continue;
    }
    Cell name = *w;
    stack::top = left + 1;
    next = INLINE_CALL ? call_infix_as<true>(v, view, next + 1, end, &name)
                       : call_infix(v, view.code, next + 1, end, &name);
    if (stack::pending()) return next;
    // An operator that reached the end the block had ends the loop: read
    // again, the end can only be nearer. Only a traced exit reports it.
    if (next >= end && !trace::on) break;
    view.refresh();
    // A kept value so far is the top cell again, found there rather than
    // kept across the call.
    if (keep) start_top = stack::top - 1;
  }
  return next;
}

}  // namespace kez::interpreter
