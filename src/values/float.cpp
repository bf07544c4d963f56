// float!: the text forms, tolerant equality, mixed arithmetic, rounding,
// conversions and the action row that percent! and time! inherit.
//
// The text of `form` follows printf's "%.Ng" digits (produced by
// std::to_chars, which is locale-free and exact) and then the language's
// layout: a long digit run ending in 01 or 99 is formatted again with fewer
// digits, the exponent loses its "+" and leading zeros, and a number
// without a point gets ".0". `mold` writes the shortest text that reads
// back to the same double.
#include "values/float.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "evaluator/stack.h"
#include "foundation/float_text.h"
#include "foundation/raise.h"
#include "services/lexer.h"
#include "services/random.h"
#include "values/block.h"
#include "values/error_ids.h"
#include "values/number_support.h"
#include "values/registry.h"
#include "values/string.h"
#include "values/symbol.h"
#include "values/word.h"
#include "values/words.h"

namespace kez {

// money!'s value as a double; null until money! is linked in.
namespace money {
// A weak symbol without a definition links with address zero, so callers must test the function's
// address before the call, as `make` does.
__attribute__((weak)) double to_float(const Cell* money);
}

namespace float_ {

// Governs two steps of `to_text`: showing near-zero values as zero, and shortening digit runs that
// end in 01 or 99. `mold` does not go through `to_text` and is unaffected.
bool pretty_print = true;
bool full_support = false;

// Accepts only integer! and float!; percent! and time! raise too, although they also hold a
// double. The integer payload is read as signed, so 0xFFFFFFFF gives -1.0. There is no return
// after `fire` because it throws.
double get_any(const Cell* c) {
  uint32_t t = TYPE_OF(c);
  if (t == TYPE_INTEGER) return double(int32_t(c->w2));
  if (t == TYPE_FLOAT) return get_float(c);
  Cell dt = make_datatype(TYPE_FLOAT), v = *c;
  fire(err::SCRIPT, err::script::BAD_TO_ARG, &dt, &v);
}

void box(double value) { *stack::arguments() = make_float(value); }
Cell* push(double value) { return stack::push(make_float(value)); }
// The arguments come high half first, but the cell stores the low half in w2 and the high half in
// w3. 1.0 is high 0x3FF00000, low 0.
Cell* push64(uint32_t high, uint32_t low) { return stack::push(Cell{TYPE_FLOAT, 0, low, high}); }
Cell* make_at(Cell* cell, double value) {
  set_type(cell, TYPE_FLOAT);
  put_float(cell, value);
  return cell;
}
Cell* make_in(Cell* block, uint32_t high, uint32_t low) {
  Cell* c = alloc_tail(block);
  *c = Cell{TYPE_FLOAT, 0, low, high};
  return c;
}

// Reads up to 8 bytes from the binary's index as one big-endian number and takes it as the bits of
// a double. Fewer bytes fill the low end, so 3F F0 alone gives the bits 0x3FF0, a tiny subnormal
// and not 1.0. No bytes give 0.0.
double from_binary(const Cell* bin) {
  series_buffer* b = GET_BUFFER(bin);
  uint32_t used = b->used();
  // An index beyond the tail is pulled back to it; otherwise the unsigned `used - head` would wrap
  // to a huge count.
  uint32_t head = bin->w1 < used ? bin->w1 : used;
  uint32_t n = used - head < 8 ? used - head : 8;
  const uint8_t* p = b->head_ptr() + head;
  uint64_t bits = 0;
  for (uint32_t i = 0; i < n; i++) bits = (bits << 8) | p[i];
  return std::bit_cast<double>(bits);
}

// Here the low half comes first, the reverse of `push64`. An exponent of all ones means infinity
// or NaN, and a non-zero mantissa in either half tells NaN apart.
bool nan_q(uint32_t low, uint32_t high) {
  return (high & 0x7FF00000) == 0x7FF00000 && ((high & 0x000FFFFF) | low) != 0;
}
bool nan32_q(float value) { return std::isnan(value); }
bool special_q(double value) { return !std::isfinite(value); }

namespace {

// A double's bits as a key whose unsigned order is the numeric order.
uint64_t ordered_key(double d) {
  // Positive values get the top bit set, negative ones are negated as two's complement. Both zeros
  // land on 0x8000000000000000, and the smallest negative subnormal sits one below, so distances
  // stay correct across zero.
  uint64_t u = std::bit_cast<uint64_t>(d);
  return (u >> 63) ? ~u + 1 : u | 0x8000000000000000ull;
}

// Two keys apart by at most this many units in the last place are equal.
constexpr uint64_t EQUAL_ULPS = 10;
// Infinite 32-bit values match magnitudes this close (2^20 patterns).
constexpr int64_t INFINITE32_SPREAD = 1 << 20;

}  // namespace

// The tests run from cheap to general. NaN equals nothing, itself included; `==` settles equal
// infinities and the two zeros; the absolute EPSILON covers values near zero, where units in the
// last place are extremely small; the key distance covers large values, whose neighbours lie
// further apart than EPSILON.
bool almost_equal(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  if (a == b) return true;
  if (std::fabs(a - b) < EPSILON) return true;
  uint64_t ka = ordered_key(a), kb = ordered_key(b);
  uint64_t diff = ka > kb ? ka - kb : kb - ka;
  uint32_t ha = uint32_t(ka >> 32), hb = uint32_t(kb >> 32);
  uint32_t hdiff = ha > hb ? ha - hb : hb - ha;
  // The high halves may differ by one even for neighbours: 1.0 is 3FF00000 00000000 and the double
  // just below it is 3FEFFFFF FFFFFFFF.
  return hdiff <= 1 && diff <= EQUAL_ULPS;
}

bool almost_equal32(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  if (a == b) return true;
  uint32_t ua = std::bit_cast<uint32_t>(a), ub = std::bit_cast<uint32_t>(b);
  if (std::isinf(a) || std::isinf(b)) {
    if ((ua >> 31) != (ub >> 31)) return false;
    // Infinity is 0x7F800000, so with the same sign a finite value matches it from 0x7F700001
    // upwards; 0x7F700000 is exactly 2^20 away and fails.
    int64_t d = int64_t(ua & 0x7FFFFFFF) - int64_t(ub & 0x7FFFFFFF);
    return (d < 0 ? -d : d) < INFINITE32_SPREAD;
  }
  // Turns sign and magnitude into a signed number, with both zeros at 0. The 64-bit result keeps
  // the subtraction below from overflowing.
  auto ordered = [](uint32_t u) {
    return (u >> 31) ? -int64_t(u & 0x7FFFFFFF) : int64_t(u);
  };
  int64_t d = ordered(ua) - ordered(ub);
  return (d < 0 ? -d : d) <= int64_t(EQUAL_ULPS);
}

namespace {

// The printf "%.<precision>g" text of a double.
int print_g(char* out, size_t size, double value, int precision) {
  // std::to_chars writes no terminating NUL, so the returned length is the only mark of where the
  // text ends.
  auto r = std::to_chars(out, out + size, value, std::chars_format::general, precision);
  return int(r.ptr - out);
}

// A text too long to be what the user meant: more than 16 characters of
// mantissa (17 for a plain "0.ddd" text).
bool too_long(const char* t, int n) {
  const char* e = static_cast<const char*>(std::memchr(t, 'e', size_t(n)));
  if (e) return e - t > 16;
  if (n <= 16) return false;
  char first = t[0] == '-' ? t[1] : t[0];
  return first != '0' || n > 17;
}

// Drops the exponent's "+" and leading zeros ("1e+020" becomes "1e20").
int clean_exponent(char* t, int n) {
  // Works in place: `dst` never gets ahead of `src`. A minus is kept, and the zero-skipping loop
  // stops before the last digit so that the exponent cannot become empty: "1e-07" becomes "1e-7".
  char* e = static_cast<char*>(std::memchr(t, 'e', size_t(n)));
  if (!e) return n;
  char* src = e + 1;
  char* dst = e + 1;
  char* end = t + n;
  if (src < end && *src == '+') src++;
  else if (src < end && *src == '-') *dst++ = *src++;
  while (src < end - 1 && *src == '0') src++;
  while (src < end) *dst++ = *src++;
  return int(dst - t);
}

}  // namespace

// The result is a view into one static buffer without a terminating NUL. The next call overwrites
// it, so copy or append the text first, as `append_text` does.
std::string_view to_text(double value, int32_t mode) {
  // Longest text: "-d.ddddddddddddddde-308" plus what the layout adds.
  static char text[32];
  if (std::isnan(value)) return "1.#NaN";
  if (std::isinf(value)) return value > 0 ? "1.#INF" : "-1.#INF";
  if (pretty_print && abs(value) < EPSILON) {
    if (mode == MODE_PERCENT32 || mode == MODE_PERCENT) return "0%";
    return mode == MODE_POINT ? "0" : "0.0";
  }
  constexpr size_t room = sizeof text - 4;  // kept for "%" or ".0"
  int n;
  // The mode sets the number of significant digits. The percent modes do not multiply by 100, so
  // the caller has to pass the scaled number.
  switch (mode) {
    case MODE_VECTOR32:
    case MODE_PERCENT32:
    case MODE_POINT: n = print_g(text, room, value, 7); break;
    case MODE_PERCENT: n = print_g(text, room, value, 13); break;
    case MODE_TIME: n = dtoa::form_float_to(text, value, 6, false); break;
    default: n = print_g(text, room, value, 16); break;
  }
  // Must precede the exponent and suffix steps, since it writes the text anew. 1.000000000000001
  // has 17 characters and ends in 01; with 14 digits it becomes "1", and the layout below makes
  // that "1.0".
  if (pretty_print && too_long(text, n)) {
    const char* e = static_cast<const char*>(std::memchr(text, 'e', size_t(n)));
    const char* m = e ? e : text + n;
    if ((m[-2] == '0' && m[-1] == '1') || (m[-2] == '9' && m[-1] == '9')) {
      bool short_mode = mode == MODE_VECTOR32 || mode == MODE_TIME || mode == MODE_POINT;
      n = print_g(text, room, value, short_mode ? 5 : 14);
    }
  }
  n = clean_exponent(text, n);
  if (mode == MODE_PERCENT32 || mode == MODE_PERCENT) {
    text[n++] = '%';
  } else if (mode != MODE_TIME && mode != MODE_POINT && !std::memchr(text, '.', size_t(n))) {
    // The ".0" goes in front of an exponent, not after it: "1e20" becomes "1.0e20". The tail moves
    // within the same buffer, hence memmove.
    char* e = static_cast<char*>(std::memchr(text, 'e', size_t(n)));
    char* at = e ? e : text + n;
    std::memmove(at + 2, at, size_t(text + n - at));
    at[0] = '.';
    at[1] = '0';
    n += 2;
  }
  return {text, size_t(n)};
}

int32_t append_text(Cell* out, double value, int32_t mode) {
  return string::append_literal(out, to_text(value, mode));
}

// Division has no zero check: by IEEE rules 1.0 / 0.0 is infinity and 0.0 / 0.0 is NaN. The
// remainder takes the sign of the dividend, so -7 and 3 give -1, and a finite value is its own
// remainder by infinity.
double do_math_op(double left, double right, int32_t op) {
  switch (op) {
    case OP_ADD: return left + right;
    case OP_SUB: return left - right;
    case OP_MUL: return left * right;
    case OP_DIV: return left / right;
    case OP_REM:
      if (std::isnan(right)) return right;
      if (std::isinf(right)) return std::isfinite(left) ? left : std::numeric_limits<double>::quiet_NaN();
      return std::fmod(left, right);
    default: numbers::cannot_use(TYPE_FLOAT);
  }
}

// The right operand's type picks the path, and a plain numeric result overwrites `left`. Types
// with several components are handled by swapping the operands, which is valid only where order
// does not matter; subtraction and division are therefore refused for tuples, pairs and points
// first.
Cell* do_math(Cell* left, Cell* right, int32_t op) {
  uint32_t lt = TYPE_OF(left), rt = TYPE_OF(right);
  switch (rt) {
    case TYPE_TUPLE:
      if (op == OP_SUB || op == OP_DIV)
        numbers::not_related(op == OP_SUB ? words::subtract_word : words::divide_word, lt);
      return numbers::swapped_math(left, right, op);
    case TYPE_VECTOR: return numbers::swapped_math(left, right, op);
    case TYPE_MONEY: return numbers::math_action(TYPE_MONEY, op)(left, right);
    case TYPE_PAIR:
    case TYPE_POINT2D:
    case TYPE_POINT3D:
      if (lt == TYPE_TIME) numbers::invalid_type(rt);
      if (op == OP_SUB) numbers::not_related(words::subtract_word, rt);
      if (op == OP_DIV) numbers::not_related(words::divide_word, rt);
      return numbers::swapped_math(left, right, op);
    case TYPE_CHAR:
      if (lt == TYPE_TIME || lt == TYPE_PERCENT) numbers::invalid_type(rt);
      break;
    case TYPE_INTEGER:
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME: break;
    default: numbers::invalid_type(rt);
  }
  double x = lt == TYPE_INTEGER ? double(int32_t(left->w2)) : get_float(left);
  double y = rt == TYPE_INTEGER || rt == TYPE_CHAR ? double(int32_t(right->w2)) : get_float(right);
  // time! wins on either side; otherwise the left operand decides, with integer! promoted to
  // float!. So percent! + float! is percent!, while float! + percent! is float!.
  uint32_t type = lt == TYPE_TIME || rt == TYPE_TIME ? TYPE_TIME
                  : lt == TYPE_PERCENT                ? TYPE_PERCENT
                  : lt == TYPE_INTEGER                ? TYPE_FLOAT
                                                      : lt;
  double r = do_math_op(x, y, op);
  set_type(left, type);
  put_float(left, r);
  return left;
}

void do_math(int32_t op) { do_math(stack::arguments(), stack::arguments() + 1, op); }

// Returns -1, 0 or 1. Only the two plain equality operations are tolerant; ordering is exact, so
// two values can be equal under COMP_EQUAL and still be ordered as lesser and greater.
int32_t compare_doubles(double a, double b, int32_t op) {
  auto order = [&] { return a < b ? -1 : a > b ? 1 : 0; };
  switch (op) {
    case COMP_EQUAL:
    case COMP_NOT_EQUAL: return almost_equal(a, b) ? 0 : (a < b ? -1 : 1);
    case COMP_STRICT_EQUAL: return a == b ? 0 : (a < b ? -1 : 1);
    case COMP_SAME:
      // Comparing bits separates 0.0 from -0.0, which strict equality treats as equal, and lets a
      // NaN be the same as an identical NaN.
      return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) ? 0 : (a < b ? -1 : 1);
    default:
      // The result is chosen to make the requested test fail: 1 denies "lesser" and -1 denies
      // "greater". Other operations get 0.
      if (std::isnan(a) || std::isnan(b)) {
        if (op == COMP_LESSER || op == COMP_LESSER_EQUAL) return 1;
        if (op == COMP_GREATER || op == COMP_GREATER_EQUAL) return -1;
        return 0;
      }
      return order();
  }
}

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
  uint32_t bt = TYPE_OF(b);
  // These operations need matching types, so float! 1.0 and integer! 1 differ here, though
  // COMP_EQUAL finds them equal. The -2 below is distinct from any ordering result and marks a
  // type that cannot be compared.
  if ((op == COMP_STRICT_EQUAL || op == COMP_SAME || op == COMP_FIND) && bt != TYPE_OF(a)) return 1;
  double y;
  switch (bt) {
    case TYPE_INTEGER: y = double(int32_t(b->w2)); break;
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME: y = get_float(b); break;
    case TYPE_MONEY: return numbers::compare_with_money(a, b, op);
    default: return -2;
  }
  return compare_doubles(get_float(a), y, op);
}

double get_random(double limit, bool secure) {
  if (secure) {
    // The second draw gives the coarse steps and the first, divided down, fills the gap between
    // two steps, so the result is finer than a single draw allows.
    double r1 = random::secure_int();
    double r2 = random::secure_int();
    return (r2 + r1 / 2147483647.0) * limit / 2147483648.0;
  }
  return double(int32_t(random::next())) / 2147483647.0 * limit;
}

namespace {

[[noreturn]] void bad_to(uint32_t type, const Cell* spec) {
  Cell dt = make_datatype(type), v = *spec;
  fire(err::SCRIPT, err::script::BAD_TO_ARG, &dt, &v);
}

// A percent! from text: the text read as one number value.
double percent_from_text(const Cell* spec) {
  // The scanned block lives on the value stack, so its single value is copied out before the top
  // is restored. Zero or several values become none and end in the error. An integer is not
  // divided by 100: "5" gives 5.0, which as a percent! is 500%.
  Cell* saved = stack::top;
  Cell* block = lexer::scan_string(spec);
  Cell v = block::rs_length(block) == 1 ? *block::rs_head(block) : none_value;
  stack::top = saved;
  uint32_t t = TYPE_OF(&v);
  if (t == TYPE_INTEGER) return double(get_integer(&v));
  if (t == TYPE_FLOAT || t == TYPE_PERCENT) return get_float(&v);
  bad_to(TYPE_PERCENT, spec);
}

}  // namespace

// Serves both `make` and `to`. `type` is the type wanted for the result and the one named in
// errors.
Cell* make(Cell* proto, const Cell* spec, uint32_t type) {
  double d;
  switch (TYPE_OF(spec)) {
    case TYPE_INTEGER:
    case TYPE_CHAR: d = double(int32_t(spec->w2)); break;
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME: d = get_float(spec); break;
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_HASH: {
      Cell b = *spec;
      if (block::rs_length(&b) != 2) bad_to(type, spec);
      Cell m = block::rs_head(&b)[0], e = block::rs_head(&b)[1];
      // The pair means mantissa and power of ten, with the exponent cut to a whole number: [1.5
      // 3.9] gives 1.5 x 10^3 = 1500.0.
      double mantissa = get_any(&m), exponent = std::trunc(get_any(&e));
      d = mantissa * std::pow(10.0, exponent);
      break;
    }
    case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL:
    case TYPE_REF:
      if (type == TYPE_PERCENT) {
        d = percent_from_text(spec);
      } else {
        int32_t error = 0;
        d = numbers::scan_float(spec, &error);
        if (error) bad_to(type, spec);
      }
      break;
    case TYPE_BINARY: d = from_binary(spec); break;
    case TYPE_MONEY:
      if (!money::to_float) bad_to(type, spec);
      d = money::to_float(spec);
      break;
    default: bad_to(type, spec);
  }
  *proto = make_float_of(type, d);
  return proto;
}

// An integer! base turns into float!, other bases keep their type. No result raises: a negative
// base with a fractional exponent gives NaN.
Cell* power(Cell* base, Cell* exponent) {
  uint32_t et = TYPE_OF(exponent);
  if (et != TYPE_INTEGER && et != TYPE_FLOAT) numbers::expect_arg(exponent, "exponent");
  double x = TYPE_OF(base) == TYPE_INTEGER ? double(get_integer(base)) : get_float(base);
  double r = std::pow(x, get_any(exponent));
  if (TYPE_OF(base) == TYPE_INTEGER) set_type(base, TYPE_FLOAT);
  put_float(base, r);
  return base;
}

namespace {

// The rounding of v to a whole number under the refinements.
double round_whole(double v, const round_options& o) {
  if (o.down) return std::trunc(v);
  if (o.floor) return std::floor(v);
  if (o.ceiling) return std::ceil(v);
  // Rounds the magnitude and restores the sign at the end, so the tie options act symmetrically:
  // 2.5 gives 3 by default and 2 with `even` or `half_down`. `half_ceiling` depends on the sign
  // and so uses v itself: -2.5 gives -2, where the default gives -3.
  double a = std::fabs(v), f = std::floor(a), half = f + 0.5, r;
  if (a < half) r = f;
  else if (a > half) r = f + 1;
  else if (o.even) r = std::fmod(f, 2.0) >= 1 ? f + 1 : f;
  else if (o.half_down) r = f;
  else if (o.half_ceiling) return std::ceil(v);
  else r = f + 1;
  return std::signbit(v) ? -r : r;
}

}  // namespace

Cell* round(Cell* value, const round_options& o) {
  // A percent! is stored as a fraction, so its whole unit is 0.01: 0.123 rounds to 0.12. An
  // explicit scale counts in percent and is divided by 100 below, and its sign is dropped.
  double scale = TYPE_OF(value) == TYPE_PERCENT ? 0.01 : 1.0;
  if (o.scale) {
    uint32_t st = TYPE_OF(o.scale);
    if (st == TYPE_MONEY) {
      Cell w = word::make_global(symbol::make("round"));
      numbers::not_related(w, TYPE_MONEY);
    }
    if (st != TYPE_INTEGER && st != TYPE_FLOAT) numbers::expect_arg(o.scale, "scale");
    scale = std::fabs(get_any(o.scale));
    if (TYPE_OF(value) == TYPE_PERCENT) scale /= 100.0;
  }
  double v = get_float(value);
  // A zero scale leaves the value as it is, as integer! rounding does
  // (the general path would turn it into NaN).
  if (scale == 0.0) return value;
  // Beyond 2^53 times the scale every double is already a multiple.
  if (std::fabs(v) * 0x1p-53 > scale) return value;
  double result;
  if (scale >= 1.0) {
    result = round_whole(v / scale, o) * scale;
  } else {
    // 1 / scale overflows for the tiniest scales: work on both scaled by
    // the scale's binary exponent and scale the result back.
    int e = 0;
    std::frexp(scale, &e);
    if (e < -1021) {
      // The scaled-up scale lies between 0.5 and 1, so its inverse is at most 2. The value cannot
      // overflow when scaled alike, because the check above limits it to 2^53 times the scale.
      double inverse = 1.0 / std::ldexp(scale, -e);
      result = std::ldexp(round_whole(std::ldexp(v, -e) * inverse, o) / inverse, e);
    } else {
      // Dividing by the inverse avoids the error of a fractional scale: 0.31 at scale 0.1 gives 3
      // / 10 = 0.3, where 3 * 0.1 would give 0.30000000000000004.
      double inverse = 1.0 / scale;
      result = round_whole(v * inverse, o) / inverse;
    }
  }
  if (std::fabs(result) == std::numeric_limits<double>::max()) fire(err::MATH, err::math::OVERFLOW);
  put_float(value, result);
  return value;
}

namespace {

Cell* random(Cell* v, bool seed, bool secure, bool) {
  if (seed) {
    // Both halves of the double are folded into the 32-bit seed, so values that differ in one half
    // only still give different seeds.
    random::seed(int32_t(v->w2 ^ v->w3));
    *v = make_unset();
    return v;
  }
  put_float(v, get_random(get_float(v), secure));
  return v;
}

int32_t form(const Cell* v, Cell* out, int32_t part) {
  return part - append_text(out, get_float(v), MODE_FLOAT);
}

int32_t mold(const Cell* v, Cell* out, bool, bool, bool, int32_t part, int32_t) {
  char text[dtoa::FORM_BUFFER];
  int n = dtoa::form_float_to(text, get_float(v), 0, true);
  return part - string::append_literal(out, std::string_view(text, size_t(n)));
}

Cell* absolute(Cell* v) {
  put_float(v, abs(get_float(v)));
  return v;
}

Cell* negate(Cell* v) {
  // Subtracting from 0.0 keeps zero positive, where a unary minus would give -0.0.
  put_float(v, 0.0 - get_float(v));
  return v;
}

// Binds the operation at compile time, so that each instance fits the row's two-operand slots.
template <int32_t OP>
Cell* math(Cell* a, Cell* b) {
  return do_math(a, b, OP);
}

// The parity of the value truncated to an integer (wrapping to 32 bits
// keeps the lowest bit, so the wide value's parity is the same); infinity
// and NaN count as even.
bool odd_q(const Cell* v) {
  // Comparing with zero rather than one matters for negatives: -3.5 truncates to -3, whose fmod is
  // -1.
  double t = std::trunc(get_float(v));
  return std::isfinite(t) && std::fmod(t, 2.0) != 0.0;
}
bool even_q(const Cell* v) { return !odd_q(v); }

constexpr action_row ROW = [] {
  action_row r = unsupported_row();
  r.make = make;
  r.random = random;
  r.to = make;
  r.form = form;
  r.mold = mold;
  r.compare = compare;
  r.absolute = absolute;
  r.add = math<OP_ADD>;
  r.divide = math<OP_DIV>;
  r.multiply = math<OP_MUL>;
  r.negate = negate;
  r.power = power;
  r.remainder = math<OP_REM>;
  r.round = round;
  r.subtract = math<OP_SUB>;
  r.even_q = even_q;
  r.odd_q = odd_q;
  return r;
}();

}  // namespace

// The 0 stands where file! passes its parent type: float! has none, which is why its row starts
// from `unsupported_row`.
void init() { datatype::register_type(TYPE_FLOAT, 0, "float!", ROW); }

}  // namespace float_
}  // namespace kez
