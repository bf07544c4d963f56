// Number scanners for conversions of text.
//
// They read characters of any unit through unicode::get_char and never
// allocate; the float scanner goes through the same grammar and correctly
// rounded conversion as float literals.
#include "services/scan_number.h"

#include <limits>

#include "foundation/unicode.h"
#include "services/lexer_engine.h"
#include "services/lexer_values.h"

namespace kez::lexer {

namespace {
// The index is widened before the multiplication, so a far character of a wide unit cannot wrap
// the offset at 32 bits.
inline uint32_t char_at(const uint8_t* chars, uint32_t i, uint32_t unit) {
  return unicode::get_char(chars + uint64_t(i) * unit, unit);
}
inline bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }
inline bool is_letter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

bool read_float_token(const uint8_t* start, const uint8_t* end, double* out) {
  return check_float(start, end) && read_float(start, end, 0, out);
}

int32_t scan_integer(const uint8_t* chars, uint32_t count, uint32_t unit, int32_t* error) {
  *error = 0;
  uint32_t i = 0;
  bool negative = false;
  if (count > 0) {
    uint32_t c = char_at(chars, 0, unit);
    // Empty text or a lone sign leaves the loop nothing to read: the answer is 0 and `error` stays
    // 0.
    if (c == '+' || c == '-') negative = c == '-', i = 1;
  }
  // Accumulated negatively: the minimum has no positive counterpart.
  int64_t v = 0;
  for (; i < count; i++) {
    uint32_t c = char_at(chars, i, unit);
    if (c == '\'') continue;
    if (!is_digit(c)) {
      *error = SCAN_BAD_CHAR;
      break;
    }
    int64_t next = v * 10 - int64_t(c - '0');
    // Unsigned "2147483648" arrives at next = -2147483648 and fails against -2147483647; with "-"
    // in front it passes. On overflow v keeps the value before the refused digit.
    if (next < (negative ? -2147483648LL : -2147483647LL)) {
      *error = SCAN_OVERFLOW;
      break;
    }
    v = next;
  }
  return int32_t(negative ? v : -v);
}

double scan_float(const uint8_t* chars, uint32_t count, uint32_t unit, int32_t* error) {
  *error = 0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Checked before the copy, since the stack buffer holds MAX_FLOAT_TEXT bytes.
  if (count > MAX_FLOAT_TEXT) {
    *error = -1;
    return nan;
  }
  uint8_t text[MAX_FLOAT_TEXT];
  for (uint32_t i = 0; i < count; i++) {
    uint32_t c = char_at(chars, i, unit);
    // Refused before narrowing to a byte, which would turn U+0131 into 0x31, the digit "1".
    if (c > 0x7F) {
      *error = -1;
      return nan;
    }
    text[i] = c == ',' ? '.' : uint8_t(c);
  }
  double d;
  if (!check_float(text, text + count) || !read_float(text, text + count, 0, &d)) {
    *error = -1;
    return nan;
  }
  return d;
}

// `error` starts as failure, so each early return needs no further step; it is cleared only after
// the amount has been made.
Cell* scan_money(const uint8_t* chars, uint32_t count, uint32_t unit, int32_t* error, Cell* out) {
  *error = -1;
  uint32_t i = 0;
  bool negative = false;
  if (count > 0 && (char_at(chars, 0, unit) == '+' || char_at(chars, 0, unit) == '-'))
    negative = char_at(chars, i++, unit) == '-';
  char code[4] = {};
  bool has_code = false;
  if (i < count && is_letter(char_at(chars, i, unit))) {
    // Three letters, "$" and at least one more character: "EUR$5" is the shortest form, so the
    // fixed offsets below stay inside the text.
    if (count - i < 5) return out;
    for (uint32_t k = 0; k < 3; k++) {
      uint32_t c = char_at(chars, i + k, unit);
      if (!is_letter(c)) return out;
      code[k] = char(c);
    }
    if (char_at(chars, i + 3, unit) != '$') return out;
    has_code = true;
    i += 4;
  } else if (i < count && char_at(chars, i, unit) == '$') {
    i++;
  }
  if (i >= count) return out;
  uint8_t integer[17], fraction[5];
  uint32_t ni = 0, nf = 0;
  bool point = false;
  uint32_t previous = 0;  // the character before, 0 at the start
  for (; i < count; i++) {
    uint32_t c = char_at(chars, i, unit);
    bool last = i + 1 == count;
    if (c == '.') {
      // A point needs a digit right before it and something after it: ".5", "5." and "1'.5" are
      // refused.
      if (point || previous == 0 || previous == '\'' || last) return out;
      point = true;
    } else if (c == '\'') {
      if (point || previous == 0 || previous == '\'' || last) return out;
    } else if (is_digit(c)) {
      if (point) {
        // Fraction digits past the fifth are checked but dropped, not rounded: "1.234567" keeps 2,
        // 3, 4, 5, 6.
        if (nf < 5) fraction[nf++] = uint8_t(c - '0');
      } else if (ni > 0 || c != '0') {
        // More integer digits than money holds would lose the leading ones.
        if (ni == 17) return out;
        // Leading zeros are not stored and do not count toward the 17: "007" gives one digit, and
        // "0" leaves ni at 0.
        integer[ni++] = uint8_t(c - '0');
      }
    } else {
      return out;
    }
    previous = c;
  }
  // The amount can still be refused here, and `error` then keeps its -1.
  if (!values::make_money(out, negative, has_code ? code : nullptr, integer, ni, fraction, nf))
    return out;
  *error = 0;
  return out;
}

}  // namespace kez::lexer
