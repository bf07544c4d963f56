// Compiled bodies of the boot library's math functions: `mod` and `modulo`
// (and so `//`), on integer! and float! operands, and the short radian
// names of the trigonometric natives and of square-root (`sin`, `sqrt`...).
//
// Each follows its Kez body step by step: integers in 64-bit arithmetic,
// declining wherever a step of the Kez body would raise (a zero divisor, the
// absolute value or remainder of the lowest integer) or would leave integers
// for floats (a sum out of the 32-bit range), floats in the same IEEE
// operations in the same order, with `=` as the tolerant equality it is.
// Every other operand type goes to the Kez body.
#include "boot/compiled_bodies.h"

#include <cmath>
#include <cstdint>

#include "evaluator/natives_math.h"
#include "values/float.h"

namespace kez::boot {

namespace {

constexpr int64_t LOWEST = INT32_MIN;
constexpr int64_t HIGHEST = INT32_MAX;
inline bool fits(int64_t v) { return v >= LOWEST && v <= HIGHEST; }

// The global words mod's Kez body calls on integers and floats, and
// modulo's (with mod's, which it calls): a body, and modulo's integer form
// that `//` computes with, decline when any holds another value, and the
// Kez body calls that value.
compiled::stock_words mod_stock{"% if any pair? any-point? < + absolute either all = - >"};
compiled::stock_words modulo_stock{"% if any pair? any-point? mod absolute either - = + < all >"};

// The Kez `mod` on two integers into `out`; false where a step would raise
// or make a float.
bool mod_integers(int64_t a, int64_t b, int64_t& out) {
  // r: a % b
  if (b == 0 || (a == LOWEST && b == -1)) return false;
  int64_t r = a % b;
  // if r < 0 [r: r + b]
  if (r < 0) {
    r += b;
    if (!fits(r)) return false;
  }
  // a: absolute a
  if (a == LOWEST) return false;
  a = a < 0 ? -a : a;
  // either all [a + r = (a + b) r + r - b > 0] [r - b][r]
  int64_t left = a + r, right = a + b;
  if (!fits(left) || !fits(right)) return false;
  if (left == right) {
    int64_t twice = r + r;
    if (!fits(twice) || !fits(twice - b)) return false;
    if (twice - b > 0) {
      if (!fits(r - b)) return false;
      r -= b;
    }
  }
  out = r;
  return true;
}

// The same on doubles: the operations of the Kez body, in its order.
double mod_doubles(double a, double b) {
  double r = float_::do_math_op(a, b, OP_REM);
  if (r < 0) r = r + b;
  a = float_::abs(a);
  if (float_::almost_equal(a + r, a + b) && r + r - b > 0) return r - b;
  return r;
}

// An integer! or float! argument as a double: false for any other type, and
// for a float that is not finite (the Kez body's NaN tests are left to it).
bool number(const Cell* c, double& out) {
  if (TYPE_OF(c) == TYPE_INTEGER) {
    out = double(get_integer(c));
    return true;
  }
  if (TYPE_OF(c) != TYPE_FLOAT) return false;
  out = get_float(c);
  return std::isfinite(out);
}

// mod: func [a b /local r i]
bool mod_body(const Cell*, Cell* frame) {
  const Cell* a = frame;
  const Cell* b = frame + 1;
  if (!mod_stock.intact()) return false;
  if (TYPE_OF(a) == TYPE_INTEGER && TYPE_OF(b) == TYPE_INTEGER) {
    int64_t r;
    if (!mod_integers(get_integer(a), get_integer(b), r)) return false;
    *frame = make_integer(int32_t(r));
    return true;
  }
  double x, y;
  if (!number(a, x) || !number(b, y) || y == 0) return false;
  // absolute a: the lowest integer raises.
  if (TYPE_OF(a) == TYPE_INTEGER && get_integer(a) == INT32_MIN) return false;
  *frame = make_float(mod_doubles(x, y));
  return true;
}

// modulo on two integers beyond the operands modulo_integers takes itself.
__attribute__((noinline)) bool modulo_wide(int64_t x, int64_t y, Cell* out) {
  // r: a % b (raising for a zero divisor or the lowest integer by -1),
  // then r: mod a absolute b
  if (y == 0 || (x == LOWEST && y == -1) || y == LOWEST) return false;
  int64_t r;
  if (!mod_integers(x, y < 0 ? -y : y, r)) return false;
  // either any [a - r = a r + b = b] [0][r]
  if (!fits(x - r) || !fits(r + y)) return false;
  *out = make_integer(x - r == x || r + y == y ? 0 : int32_t(r));
  return true;
}

// modulo on two integers, its words intact.
inline bool modulo_of_integers(int32_t a, int32_t b, Cell* out) {
  // Operands within half the range, the commonest by far: no step of the
  // body leaves the range, and its value is the remainder made
  // non-negative.
  constexpr int32_t HALF = 1 << 30;
  if (a > -HALF && a < HALF && b > -HALF && b < HALF && b != 0) {
    int32_t m = b < 0 ? -b : b;
    int32_t r = a % m;
    *out = make_integer(r < 0 ? r + m : r);
    return true;
  }
  return modulo_wide(a, b, out);
}

// modulo_integers once a watched write moved the epoch.
__attribute__((noinline)) bool modulo_integers_rechecked(int32_t a, int32_t b, Cell* out) {
  return modulo_stock.intact() && modulo_of_integers(a, b, out);
}

// modulo on two integers: its integer form, which `//` computes with.
bool modulo_integers(int32_t a, int32_t b, Cell* out) {
  if (!modulo_stock.unmoved()) [[unlikely]]
    return modulo_integers_rechecked(a, b, out);
  return modulo_of_integers(a, b, out);
}

// modulo: func [a b /local r i]
bool modulo_body(const Cell*, Cell* frame) {
  const Cell* a = frame;
  const Cell* b = frame + 1;
  if (!modulo_stock.intact()) return false;
  if (TYPE_OF(a) == TYPE_INTEGER && TYPE_OF(b) == TYPE_INTEGER) {
    return modulo_of_integers(get_integer(a), get_integer(b), frame);
  }
  double x, y;
  if (!number(a, x) || !number(b, y) || y == 0) return false;
  // absolute b: the lowest integer raises.
  if (TYPE_OF(b) == TYPE_INTEGER && get_integer(b) == INT32_MIN) return false;
  // absolute a, in mod: likewise.
  if (TYPE_OF(a) == TYPE_INTEGER && get_integer(a) == INT32_MIN) return false;
  double r = mod_doubles(x, float_::abs(y));
  if (float_::almost_equal(x - r, x) || float_::almost_equal(r + y, y)) *frame = make_integer(0);
  else *frame = make_float(r);
  return true;
}

// sin, cos, tan, asin, acos, atan: func [angle [float!]] [<native>/radians
// angle]. The natives' radian forms, computed here as the natives compute
// them; each declines when its native's word holds another value.
compiled::stock_words sine_stock{"sine"};
compiled::stock_words cosine_stock{"cosine"};
compiled::stock_words tangent_stock{"tangent"};
compiled::stock_words arcsine_stock{"arcsine"};
compiled::stock_words arccosine_stock{"arccosine"};
compiled::stock_words arctangent_stock{"arctangent"};
compiled::stock_words arctangent2_stock{"arctangent2"};
compiled::stock_words square_root_stock{"square-root"};

template <const compiled::stock_words& STOCK, double (*F)(double)>
bool radian_body(const Cell*, Cell* frame) {
  if (TYPE_OF(frame) != TYPE_FLOAT || !STOCK.intact()) return false;
  *frame = make_float(F(get_float(frame)));
  return true;
}

double arcsine_radians(double a) { return std::asin(a); }
double arccosine_radians(double a) { return std::acos(a); }
double arctangent_radians(double a) { return std::atan(a); }

// An integer! or float! argument of a native that takes either as a double
// (as the native reads it); false for any other type.
bool integer_or_float(const Cell* c, double& out) {
  if (TYPE_OF(c) == TYPE_INTEGER) out = double(get_integer(c));
  else if (TYPE_OF(c) == TYPE_FLOAT) out = get_float(c);
  else return false;
  return true;
}

// atan2: func [y [float! integer!] x [float! integer!]] [arctangent2/radians y x]
bool atan2_body(const Cell*, Cell* frame) {
  double y, x;
  if (!integer_or_float(frame, y) || !integer_or_float(frame + 1, x)) return false;
  if (!arctangent2_stock.intact()) return false;
  *frame = make_float(std::atan2(y, x));
  return true;
}

// sqrt: func [number [float! integer! percent!]] [square-root number]
bool sqrt_body(const Cell*, Cell* frame) {
  double v;
  if (TYPE_OF(frame) == TYPE_PERCENT) v = get_float(frame);
  else if (!integer_or_float(frame, v)) return false;
  if (!square_root_stock.intact()) return false;
  *frame = make_float(std::sqrt(v));
  return true;
}

constexpr compiled::entry BODIES[] = {
    {"mod", "a b", mod_body},
    {"modulo", "a b", modulo_body, modulo_integers},
    {"sin", "angle", radian_body<sine_stock, natives::sine_radians>},
    {"cos", "angle", radian_body<cosine_stock, natives::cosine_radians>},
    {"tan", "angle", radian_body<tangent_stock, natives::tangent_radians>},
    {"asin", "sine", radian_body<arcsine_stock, arcsine_radians>},
    {"acos", "cosine", radian_body<arccosine_stock, arccosine_radians>},
    {"atan", "tangent", radian_body<arctangent_stock, arctangent_radians>},
    {"atan2", "y x", atan2_body},
    {"sqrt", "number", sqrt_body},
};

}  // namespace

std::span<const compiled::entry> math_bodies() { return BODIES; }

}  // namespace kez::boot
