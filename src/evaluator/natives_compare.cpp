// Comparison natives, identity, logical not, the number predicates and
// max/min.
//
// Ordering and equality are each datatype's compare action; identity
// (`same?`) is decided here from the cells alone, so two values of
// different datatypes are never the same and doubles are compared bit for
// bit (0.0 and -0.0 differ). max and min work per component on pairs,
// points and tuples; everything else goes through the lesser comparison.
#include <cmath>
#include <cstring>
#include <limits>

#include "evaluator/actions.h"
#include "evaluator/natives.h"
#include "evaluator/stack.h"
#include "foundation/raise.h"
#include "types/money_decimal.h"
#include "types/pair.h"
#include "types/point.h"
#include "types/tuple.h"
#include "values/error_ids.h"
#include "values/number_support.h"
#include "values/simple_types.h"

namespace kez::natives {

namespace {

using stack::arg;

// Shared body of the seven ordering and equality natives, which differ only in the operator they
// pass. The operands are the first two cells of the current frame, in spec order, so a lesser test
// asks whether the first is below the second.
void compare_with(int32_t op) {
  logic::box(actions::compare(stack::arguments(), stack::arguments() + 1, op));
}

// The kinds whose identity is a buffer and a position in it; same_value leaves w3 out of the test
// for these alone among the types that reach its default case.
bool is_series_kind(uint32_t t) {
  switch (t) {
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH: case TYPE_PATH: case TYPE_LIT_PATH:
    case TYPE_SET_PATH: case TYPE_GET_PATH: case TYPE_STRING: case TYPE_FILE: case TYPE_URL:
    case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF: case TYPE_BINARY: case TYPE_VECTOR:
    case TYPE_IMAGE:
      return true;
    default:
      return false;
  }
}

// The sign of a number argument: -1, 0 or 1; a NaN gives 0 (it is neither
// above nor below zero). `kind` names the native for the type error.
int32_t sign_of(const Cell* v) {
  switch (TYPE_OF(v)) {
    case TYPE_INTEGER: {
      int32_t i = get_integer(v);
      return i > 0 ? 1 : i < 0 ? -1 : 0;
    }
    case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME: {
      double d = get_float(v);
      return d > 0.0 ? 1 : d < 0.0 ? -1 : 0;
    }
    case TYPE_MONEY:
      return money::sign_q(v);
    default:
      // This call has to raise: the function has no value to return for any other datatype.
      numbers::expect_arg(v, "number");
  }
}

}  // namespace

// Identity: the cells alone decide, by datatype.
bool same_value(const Cell* a, const Cell* b) {
  uint32_t t = TYPE_OF(a);
  if (t != TYPE_OF(b)) return false;
  switch (t) {
    case TYPE_DATATYPE: case TYPE_LOGIC: case TYPE_OBJECT:
      // One word settles these, so two objects with equal fields but different contexts are not
      // the same.
      return a->w1 == b->w1;
    case TYPE_CHAR: case TYPE_INTEGER: case TYPE_BITSET:
      return a->w2 == b->w2;
    case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_PAIR: case TYPE_TIME:
      // Comparing the raw halves also makes a NaN the same as another NaN with identical bits,
      // which a floating-point == would deny.
      return a->w2 == b->w2 && a->w3 == b->w3;
    case TYPE_TUPLE: {
      uint32_t n = tuple::count(a);
      return n == tuple::count(b) && std::memcmp(tuple::bytes(a), tuple::bytes(b), n) == 0;
    }
    case TYPE_NONE: case TYPE_UNSET:
      return true;
    case TYPE_MONEY:
      // Money is the exception to comparing cell words: its own equality comparison decides.
      return actions::compare_values(a, b, COMP_EQUAL) == 0;
    case TYPE_ACTION: case TYPE_NATIVE: case TYPE_POINT2D:
      return a->w1 == b->w1 && a->w2 == b->w2;
    case TYPE_OP:
      return a->w2 == b->w2 && a->w3 == b->w3;
    default:
      // w2 names the buffer and w1 the position, so two references into one buffer at different
      // positions are not the same, nor are two buffers with equal contents.
      if (is_series_kind(t)) return a->w2 == b->w2 && a->w1 == b->w1;
      return a->w1 == b->w1 && a->w2 == b->w2 && a->w3 == b->w3;
  }
}

void equal_q_star(bool, const int32_t*) { compare_with(COMP_EQUAL); }
void not_equal_q_star(bool, const int32_t*) { compare_with(COMP_NOT_EQUAL); }
void strict_equal_q_star(bool, const int32_t*) { compare_with(COMP_STRICT_EQUAL); }
void lesser_q_star(bool, const int32_t*) { compare_with(COMP_LESSER); }
void greater_q_star(bool, const int32_t*) { compare_with(COMP_GREATER); }
void lesser_or_equal_q_star(bool, const int32_t*) { compare_with(COMP_LESSER_EQUAL); }
void greater_or_equal_q_star(bool, const int32_t*) { compare_with(COMP_GREATER_EQUAL); }
void same_q_star(bool, const int32_t*) { logic::box(same_value(arg(0), arg(1))); }
void not_star(bool, const int32_t*) { logic::box(logic::falsy(arg(0))); }

void negative_q_star(bool, const int32_t*) { logic::box(sign_of(arg(0)) < 0); }
void positive_q_star(bool, const int32_t*) { logic::box(sign_of(arg(0)) > 0); }
// The argument is read in full before its cell, which is also the result slot, is overwritten.
void sign_q_star(bool, const int32_t*) { *arg(0) = make_integer(sign_of(arg(0))); }

void zero_q_star(bool, const int32_t*) {
  const Cell* v = arg(0);
  bool zero;
  switch (TYPE_OF(v)) {
    case TYPE_INTEGER: case TYPE_CHAR: zero = v->w2 == 0; break;
    // A numeric test, unlike same?: -0.0 counts as zero, and a NaN does not.
    case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME: zero = get_float(v) == 0.0; break;
    case TYPE_MONEY: zero = money::zero_q(v); break;
    case TYPE_PAIR: zero = pair::x(v) == 0 && pair::y(v) == 0; break;
    case TYPE_POINT2D: zero = point::coord(v, 0) == 0.0f && point::coord(v, 1) == 0.0f; break;
    case TYPE_POINT3D:
      zero = point::coord(v, 0) == 0.0f && point::coord(v, 1) == 0.0f &&
             point::coord(v, 2) == 0.0f;
      break;
    case TYPE_TUPLE: zero = tuple::all_zero_q(v); break;
    // `zero` is still unset here, so this call must raise rather than return.
    default: numbers::expect_arg(v, "value");
  }
  logic::box(zero);
}

void nan_q_star(bool, const int32_t*) {
  const Cell* v = arg(0);
  uint32_t t = TYPE_OF(v);
  // Any other datatype answers false instead of raising, unlike the sign predicates.
  logic::box((t == TYPE_FLOAT || t == TYPE_PERCENT) && std::isnan(get_float(v)));
}

namespace {

bool nan_number(const Cell* v) {
  uint32_t t = TYPE_OF(v);
  return (t == TYPE_FLOAT || t == TYPE_PERCENT) && std::isnan(get_float(v));
}

bool plain_number(const Cell* v) {
  uint32_t t = TYPE_OF(v);
  return t == TYPE_FLOAT || t == TYPE_PERCENT || t == TYPE_INTEGER;
}

bool is_point(uint32_t t) { return t == TYPE_POINT2D || t == TYPE_POINT3D; }

// A float cell truncated toward zero into a pair coordinate (refused with
// invalid-arg when it is not finite or leaves 32 bits).
int32_t pair_coord(float f) {
  // Going through a float cell applies the same conversion and refusals that a scalar partner gets
  // from pair::get_int.
  Cell c = make_float(double(f));
  return pair::get_int(&c);
}

// Component-wise max/min of a pair, point or tuple in `a` against `b`;
// false when `b` is not a partner for `a`'s kind.
bool min_max_components(Cell* a, const Cell* b, bool max) {
  uint32_t ta = TYPE_OF(a), tb = TYPE_OF(b);
  bool scalar = tb == TYPE_INTEGER || tb == TYPE_FLOAT;
  if (ta == TYPE_PAIR) {
    int32_t bx, by;
    if (tb == TYPE_PAIR) {
      bx = pair::x(b);
      by = pair::y(b);
    } else if (is_point(tb)) {
      // Only the first two coordinates are used, so a point3D's third has no effect on a pair.
      bx = pair_coord(point::coord(b, 0));
      by = pair_coord(point::coord(b, 1));
    } else if (scalar) {
      bx = by = pair::get_int(b);
    } else {
      return false;
    }
    auto pick = [max](int32_t p, int32_t q) { return max ? (q > p ? q : p) : (q < p ? q : p); };
    // The result stays a pair: max of 3x7 and 5 picks 5 and 7, giving 5x7.
    pair::make_at(a, pick(pair::x(a), bx), pick(pair::y(a), by));
    return true;
  }
  if (is_point(ta)) {
    int n = ta == TYPE_POINT2D ? 2 : 3;
    float other[3];
    if (tb == ta) {
      for (int i = 0; i < n; i++) other[i] = point::coord(b, i);
    } else if (tb == TYPE_PAIR) {
      other[0] = float(pair::x(b));
      other[1] = float(pair::y(b));
      // A pair has no third coordinate, so a point3D is matched against its own and keeps it.
      other[2] = n == 3 ? point::coord(a, 2) : 0.0f;
    } else if (scalar) {
      float s = tb == TYPE_INTEGER ? float(get_integer(b)) : point::to_single(get_float(b));
      other[0] = other[1] = other[2] = s;
    } else {
      return false;
    }
    for (int i = 0; i < n; i++) {
      float p = point::coord(a, i), q = other[i];
      // A NaN on either side spoils only its own coordinate; a NaN scalar, copied to all of
      // `other`, spoils every one.
      float r = std::isnan(p) || std::isnan(q) ? std::numeric_limits<float>::quiet_NaN()
                : max                           ? (q > p ? q : p)
                                                : (q < p ? q : p);
      point::set_coord(a, i, r);
    }
    return true;
  }
  if (ta == TYPE_TUPLE) {
    uint8_t other[tuple::MAX_BYTES] = {};
    uint32_t n = tuple::count(a);
    if (tb == TYPE_TUPLE) {
      std::memcpy(other, tuple::bytes(b), tuple::count(b));
    } else if (scalar) {
      double d = tb == TYPE_INTEGER ? double(get_integer(b)) : std::trunc(get_float(b));
      // Clamped before the cast, because converting a double outside the byte's range is
      // undefined: 300 becomes 255, -5 becomes 0, and NaN becomes 0.
      uint8_t s = std::isnan(d) ? 0 : d < 0.0 ? 0 : d > 255.0 ? 255 : uint8_t(d);
      std::memset(other, s, sizeof other);
    } else {
      return false;
    }
    uint8_t* bytes = tuple::bytes(a);
    for (uint32_t i = 0; i < n; i++) {
      uint8_t p = bytes[i], q = other[i];
      bytes[i] = max ? (q > p ? q : p) : (q < p ? q : p);
    }
    return true;
  }
  return false;
}

// Leaves the winner in the first argument's cell, the result slot. A NaN against a plain number
// wins for both max and min, whichever side it is on.
void min_max(bool max) {
  Cell* a = arg(0);
  Cell* b = arg(1);
  if (nan_number(a) && plain_number(b)) return;
  if (nan_number(b) && plain_number(a)) {
    *a = *b;
    return;
  }
  uint32_t ta = TYPE_OF(a);
  // Only the first argument's kind selects the component path: max of 3x7 and 5 takes it, while 5
  // and 3x7 goes to the comparison below. A refused partner returns false before `a` is written,
  // so the comparison still sees the original value.
  if ((ta == TYPE_PAIR || is_point(ta) || ta == TYPE_TUPLE) && min_max_components(a, b, max))
    return;
  bool lesser = actions::compare(a, b, COMP_LESSER);
  // With 2 and 7, lesser is true: max copies 7 over, min keeps 2. When neither is lesser, max
  // keeps the first argument and min takes the second, which shows when equal values differ in
  // datatype.
  if (max ? lesser : !lesser) *a = *b;
}

}  // namespace

void max_star(bool, const int32_t*) { min_max(true); }
void min_star(bool, const int32_t*) { min_max(false); }

}  // namespace kez::natives
