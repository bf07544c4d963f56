// Token loaders: one function per value token, turning the bytes the
// tokenizer delimited into one value on the lexer's cell stack. With build
// off a loader only checks the token (scan and prescan modes); every loader
// leaves the input position after what it consumed.
//
// What must stay true: a malformed token raises the error of the loader's
// datatype (through throw_error, so that scan modes and callbacks can
// decline it); a series is allocated once, at its exact size, after its text
// was checked; nothing keeps a buffer address across an allocation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/float_text.h"
#include "foundation/unicode.h"
#include "services/lexer_engine.h"
#include "services/lexer_values.h"
#include "services/scan_number.h"
#include "types/binary.h"
#include "values/char.h"
#include "values/context.h"
#include "values/string.h"
#include "values/symbol.h"
#include "values/word.h"

namespace kez::lexer {

namespace {

inline bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }
// OR with 0x20 folds A-Z onto a-z, and no other byte lands in that range: "@" becomes 0x60, just
// below "a", and "[" becomes 0x7B, just above "z".
inline bool is_alpha(uint8_t b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; }
// The value of one hexadecimal digit in either case, or -1. The -1 has to be tested before the
// value is used, as the loops below do.
inline int hex_value(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if ((b | 0x20) >= 'a' && (b | 0x20) <= 'f') return (b | 0x20) - 'a' + 10;
  return -1;
}

// The string unit a token's UTF-8 flags ask for.
uint32_t flags_unit(uint32_t flags) {
  // The unit sits in the top two bits: 0 gives one byte per character, 1 gives two, and 2 or 3
  // gives four, so a token with both bits set gets the widest unit.
  uint32_t wide = flags >> 30;
  return wide == 0 ? 1 : wide == 1 ? 2 : 4;
}

}  // namespace

// --- Escapes -------------------------------------------------------------------------

int32_t unescape_char(const uint8_t*& p, const uint8_t* end, int* digits) {
  *digits = 0;
  // p stands just after the "^" and must be below end, because this byte is read without a test;
  // the callers check that first. A refused "(" form returns -1 with p unmoved. Digits stays 0
  // except for the hexadecimal form, whose length measure_text needs.
  uint8_t b = *p;
  switch (b) {
    case '"': p++; return 0x22;
    case '-': p++; return 0x09;
    case '/': p++; return 0x0A;
    case '^': p++; return 0x5E;
    case '{': p++; return 0x7B;
    case '}': p++; return 0x7D;
    case '~': p++; return 0x7F;
    case '@': p++; return 0x00;
    case '(': {
      // "(" up to six hexadecimal digits, or a name, then ")" at most seven
      // bytes after the "(".
      const uint8_t* close = p + 1;
      while (close < end && close - p <= 7 && *close != ')') close++;
      // The loop can stop with close eight bytes after the "(", where a ")" may well stand, so the
      // distance is tested again. "(10FFFF)" closes at distance 7 and passes, "(1234567)" closes
      // at 8 and is refused.
      if (close >= end || *close != ')' || close - p > 7) return -1;
      const uint8_t* text = p + 1;
      auto n = uint32_t(close - text);
      if (n == 0) return -1;
      uint32_t value = 0;
      // Hexadecimal is tried first. That cannot hide a name, since each name in the table below
      // has at least one letter beyond "f".
      bool hex = n <= 6;
      for (uint32_t i = 0; i < n && hex; i++) {
        int h = hex_value(text[i]);
        hex = h >= 0;
        // For a bad digit h is -1 and this wraps, but hex is already false, so the value is never
        // used. Six digits need 24 bits at most.
        value = value * 16 + uint32_t(h);
      }
      if (hex) {
        if (!char_::valid_code_point(value)) return -1;
        *digits = int(n);
        p = close + 1;
        return int32_t(value);
      }
      static constexpr struct {
        const char* name;
        int32_t code;
      } NAMES[] = {{"null", 0}, {"back", 8}, {"tab", 9}, {"line", 10},
                   {"page", 12}, {"esc", 27}, {"del", 127}};
      for (const auto& entry : NAMES) {
        // Equal length is required first, so that the loop below never indexes past the end of the
        // name and a prefix such as "nul" does not match.
        if (std::strlen(entry.name) != n) continue;
        bool same = true;
        for (uint32_t i = 0; i < n && same; i++) same = (text[i] | 0x20) == entry.name[i];
        if (same) {
          p = close + 1;
          return entry.code;
        }
      }
      return -1;
    }
    default:
      break;
  }
  // Letters give control codes 1 to 26 in both cases: "a" is 97 - 96 = 1, and "A" below is 65 - 64
  // = 1.
  if (b >= 'a' && b <= 'z') {
    p++;
    return b - 96;
  }
  // The same subtraction gives 27 for "[", 28 for the backslash, 29 for "]" and 31 for "_". The
  // missing 30 would be "^", which the switch has already taken as a literal caret.
  if ((b >= 'A' && b <= 'Z') || b == '[' || b == '\\' || b == ']' || b == '_') {
    p++;
    return b - 64;
  }
  // An ASCII character with no special meaning stands for itself, so "^!" is "!".
  if (b < 0x80) {
    p++;
    return b;
  }
  // A character beyond ASCII after the "^" also stands for itself. Invalid UTF-8 comes back as a
  // negative cp, which the callers have to test.
  int32_t cp;
  p = unicode::fast_decode_utf8_char(p, end, &cp);
  return cp;
}

// --- Numbers ---------------------------------------------------------------------------

// Signs, digits with single apostrophes between (or ending a part), an
// optional fraction, an optional exponent.
bool check_float(const uint8_t* start, const uint8_t* end) {
  // The length limit matters to read_float, which copies into a buffer of that size and stops
  // silently when it is full. This check therefore has to come before read_float.
  if (end - start > int64_t(MAX_FLOAT_TEXT) || start == end) return false;
  // A state machine over five character classes: 1 sign, 2 digit, 3 exponent letter, 4 point, 5
  // apostrophe. LEAD_POINT is kept apart from POINT because a point with no digit before it needs
  // one after it: "1." is a float, "." is not.
  enum { START, SIGN, INT, INT_QUOTE, POINT, LEAD_POINT, FRAC, FRAC_QUOTE, EXP, EXP_SIGN, EXP_DIGITS };
  int st = START;
  for (const uint8_t* p = start; p < end; p++) {
    uint8_t b = *p;
    int cls = is_digit(b) ? 2 : (b == '+' || b == '-') ? 1 : (b == 'e' || b == 'E') ? 3
              : b == '.' ? 4 : b == '\'' ? 5 : 0;
    if (cls == 0) return false;
    switch (st) {
      case START: st = cls == 1 ? SIGN : cls == 2 ? INT : cls == 4 ? LEAD_POINT : -1; break;
      case SIGN: st = cls == 2 ? INT : cls == 4 ? LEAD_POINT : -1; break;
      case INT: st = cls == 2 ? INT : cls == 5 ? INT_QUOTE : cls == 4 ? POINT : cls == 3 ? EXP : -1; break;
      // No transition for class 5 here, which is what refuses two apostrophes in a row: "1'000"
      // passes, "1''000" does not.
      case INT_QUOTE: st = cls == 2 ? INT : cls == 4 ? POINT : cls == 3 ? EXP : -1; break;
      case POINT: st = cls == 2 ? FRAC : cls == 3 ? EXP : -1; break;
      case LEAD_POINT: st = cls == 2 ? FRAC : -1; break;
      case FRAC: st = cls == 2 ? FRAC : cls == 5 ? FRAC_QUOTE : cls == 3 ? EXP : -1; break;
      case FRAC_QUOTE: st = cls == 2 ? FRAC : cls == 3 ? EXP : -1; break;
      case EXP: st = cls == 1 ? EXP_SIGN : cls == 2 ? EXP_DIGITS : -1; break;
      case EXP_SIGN: st = cls == 2 ? EXP_DIGITS : -1; break;
      case EXP_DIGITS: st = cls == 2 ? EXP_DIGITS : -1; break;
      default: return false;
    }
    if (st < 0) return false;
  }
  // The text may end only where a number is complete. "1e" stops in EXP and "-" in SIGN, so both
  // are refused, while "1." and "1'" are accepted.
  return st == INT || st == INT_QUOTE || st == POINT || st == FRAC || st == FRAC_QUOTE ||
         st == EXP_DIGITS;
}

// Converts text that check_float has accepted: the apostrophes are dropped into a local copy,
// since strtod is not to see them, and shift is handed on to it as is. The result counts only when
// no character was left unparsed.
bool read_float(const uint8_t* start, const uint8_t* end, int32_t shift, double* out) {
  char text[MAX_FLOAT_TEXT + 1];
  uint32_t n = 0;
  for (const uint8_t* p = start; p < end && n < MAX_FLOAT_TEXT; p++)
    if (*p != '\'') text[n++] = char(*p);
  int32_t unparsed = 0;
  *out = dtoa::strtod(text, text + n, shift, &unparsed);
  return unparsed == 0;
}

namespace {

// A decimal integer with an optional sign and single apostrophes, within
// 32 bits.
bool parse_int32(const uint8_t* p, const uint8_t* end, int32_t* out) {
  // The sign is consumed here and applied after the digits, so that v grows as a positive number.
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t v = 0;
  uint32_t digits = 0;
  bool quote = false;
  for (; p < end; p++) {
    if (*p == '\'') {
      // An apostrophe needs a digit before it, so "'1" and "1''2" fail. One at the very end is
      // accepted: "1'" is 1.
      if (quote || digits == 0) return false;
      quote = true;
      continue;
    }
    if (!is_digit(*p)) return false;
    quote = false;
    v = v * 10 + (*p - '0');
    // Testing after each digit keeps v far from overflowing 64 bits however long the text is. The
    // bound is one above the largest int32 so that "-2147483648" gets through.
    if (v > 2147483648LL) return false;
    digits++;
  }
  if (digits == 0) return false;
  if (negative) v = -v;
  // Catches the one value the loop let pass without a minus: 2147483648 fails here, -2147483648
  // does not.
  if (v > 2147483647LL) return false;
  *out = int32_t(v);
  return true;
}

void push_float_of(state& s, uint32_t type, double d) { push_value(s, make_float_of(type, d)); }

void load_float(state& s, const uint8_t* start, const uint8_t* end, uint32_t, bool build) {
  // The position is moved before the token is checked, so it already lies past the token if an
  // error is raised. The other loaders that set it first do so for the same reason.
  s.in_pos = end;
  // Set here because load_integer also hands its out-of-range tokens to this function, and their
  // type is then no longer integer.
  s.type = TYPE_FLOAT;
  double d;
  // The code after token_error counts on it not returning: d has a value only when the read
  // succeeded.
  if (!read_float_token(start, end, &d)) token_error(s, TYPE_FLOAT);
  if (build) push_float_of(s, TYPE_FLOAT, d);
}

void load_integer(state& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool build) {
  s.in_pos = end;
  const uint8_t* p = start;
  bool negative = false;
  // Reads the first byte without a bounds test, so the token must not be empty.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // A shortcut for single digits, with or without a sign; it gives what the general path below
  // would give.
  if (end - p == 1 && is_digit(*p)) {
    if (build) push_value(s, make_integer(negative ? -(*p - '0') : *p - '0'));
    return;
  }
  int64_t v = 0;
  uint32_t digits = 0;
  bool quote = false;
  for (; p < end; p++) {
    if (*p == '\'') {
      if (quote) token_error(s, TYPE_INTEGER);
      quote = true;
      continue;
    }
    if (!is_digit(*p)) token_error(s, TYPE_INTEGER);
    quote = false;
    // Digits beyond the eleventh are counted but not added, so v stays below 10^11 and cannot
    // overflow. Such a token becomes a float anyway, because of its digit count.
    if (digits < 11) v = v * 10 + (*p - '0');
    digits++;
  }
  if (digits == 0) token_error(s, TYPE_INTEGER);
  if (negative) v = -v;
  // A whole number that does not fit 32 bits is read again as a float, from start so that its sign
  // is included. 2147483647 stays an integer, while 2147483648 becomes a float.
  if (digits > 10 || v < INT32_MIN || v > INT32_MAX) {
    load_float(s, start, end, flags, build);
    return;
  }
  if (build) push_value(s, make_integer(int32_t(v)));
}

void load_special_float(state& s, const uint8_t* start, const uint8_t* end, uint32_t, bool build) {
  s.in_pos = end;
  const uint8_t* p = start;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // Matches exactly six characters after the sign, "1.#" and three letters in any case, such as
  // "1.#NaN". The length is tested first, so the indexing stays inside the token.
  auto rest_is = [&](const char* word) {
    if (end - p != 6 || p[0] != '1' || p[1] != '.' || p[2] != '#') return false;
    for (int i = 0; i < 3; i++)
      if ((p[3 + i] | 0x20) != word[i]) return false;
    return true;
  };
  double d;
  // The sign has no effect on a NaN: "-1.#NaN" and "1.#NaN" give the same bits. It does choose
  // between the two infinities.
  if (rest_is("nan")) d = std::bit_cast<double>(uint64_t(0x7FF8000000000000));
  else if (rest_is("inf")) d = negative ? -HUGE_VAL : HUGE_VAL;
  else token_error(s, TYPE_FLOAT);
  if (build) push_float_of(s, TYPE_FLOAT, d);
}

void load_percent(state& s, const uint8_t* start, const uint8_t* end, uint32_t, bool build) {
  // Here end is the "%" itself, which is not part of the number but has to be consumed with it.
  s.in_pos = end + 1;
  double d;
  // The shift of -2 scales by a hundredth during the conversion, so the decimal text is rounded
  // once and not again by a division. The check runs first because read_float relies on the length
  // it enforces.
  if (!check_float(start, end) || !read_float(start, end, -2, &d)) token_error(s, TYPE_PERCENT);
  if (build) push_float_of(s, TYPE_PERCENT, d);
}

void load_hex(state& s, const uint8_t* start, const uint8_t* end, uint32_t, bool build) {
  s.in_pos = end;
  const uint8_t* last = end - 1;  // the "h"
  auto n = uint32_t(last - start);
  uint32_t v = 0;
  // Eight digits fill the 32 bits exactly, so v cannot overflow. The pattern is then taken as
  // signed: "FFFFFFFFh" is -1.
  bool valid = n >= 2 && n <= 8;
  for (const uint8_t* p = start; p < last && valid; p++) {
    int h = hex_value(*p);
    valid = h >= 0;
    v = v * 16 + uint32_t(h);
  }
  // The datatype of the error depends on the text: one letter and the "h", as in "gh", is reported
  // as a word, any other bad form as an integer.
  if (!valid) token_error(s, n == 1 && is_alpha(*start) ? TYPE_WORD : TYPE_INTEGER);
  if (build) push_value(s, make_integer(int32_t(v)));
}

void load_tuple(state& s, const uint8_t* start, const uint8_t* end, uint32_t, bool build) {
  s.in_pos = end;
  uint8_t bytes[12];
  uint32_t count = 0;
  // -1 means that no digit has been seen since the last dot. It makes an empty part fail, as in
  // "1..2" or ".1.2".
  int32_t v = -1;
  for (const uint8_t* p = start; p < end; p++) {
    if (is_digit(*p)) {
      v = (v < 0 ? 0 : v) * 10 + (*p - '0');
      // Tested after every digit, so v never exceeds 2559 and a long run of digits cannot
      // overflow.
      if (v > 255) token_error(s, TYPE_TUPLE);
    } else if (*p == '.' && v >= 0 && count < 12) {
      // A part is stored when its dot is reached; the last one has no dot and is stored after the
      // loop.
      bytes[count++] = uint8_t(v);
      v = -1;
    } else {
      token_error(s, TYPE_TUPLE);
    }
  }
  // Twelve parts have eleven dots, so count may be at most 11 here, leaving one slot for the last
  // part. A thirteenth part would arrive with count at 12 and is refused before it is written.
  if (v < 0 || count >= 12) token_error(s, TYPE_TUPLE);
  bytes[count++] = uint8_t(v);
  // Two parts such as "1.2" are no tuple; "1.2.3" leaves the loop with count at 2 and reaches 3
  // just above.
  if (count < 3) token_error(s, TYPE_TUPLE);
  if (!build) return;
  Cell c{TYPE_UNSET | new_line_bit(s), 0, 0, 0};
  values::make_tuple(&c, bytes, count);
  push_value(s, c);
}

void load_pair(state& s, const uint8_t* start, const uint8_t* end, uint32_t, bool build) {
  s.in_pos = end;
  // The search starts at the second byte because the first must belong to the first number.
  // "10x20" splits into 10 and 20, and "X" works as well.
  const uint8_t* x = start + 1;
  while (x < end && (*x | 0x20) != 'x') x++;
  int32_t a = 0, b = 0;
  // The order of the tests matters: x == end has to be ruled out before x + 1 is used as the start
  // of the second number.
  if (std::find(start, end, '.') != end || !parse_int32(start, x, &a) ||
      x == end || !parse_int32(x + 1, end, &b))
    token_error(s, TYPE_PAIR);
  if (!build) return;
  Cell c{TYPE_UNSET | new_line_bit(s), 0, 0, 0};
  values::make_pair(&c, a, b);
  push_value(s, c);
}

void load_time(state& s, const uint8_t* start, const uint8_t* end, uint32_t, bool build) {
  s.in_pos = end;
  auto fail = [&s]() { token_error(s, TYPE_TIME); };
  if (end[-1] == ':') fail();
  // check_float would accept an exponent in the seconds, so any "e" is refused for the whole token
  // beforehand.
  for (const uint8_t* p = start; p < end; p++)
    if (*p == 'e' || *p == 'E') fail();
  const uint8_t* p = start;
  // The sign is remembered apart from the number, because "-0:30" parses its first field as 0 and
  // would otherwise lose it.
  bool negative = *p == '-';
  const uint8_t* first_end = std::find(p, end, ':');
  int32_t first = 0, second = 0;
  if (!parse_int32(p, first_end, &first)) fail();
  // Steps over the colon, so the token has to contain one.
  const uint8_t* q = first_end + 1;
  const uint8_t* second_end = q;
  while (second_end < end && (is_digit(*second_end) || *second_end == '\'')) second_end++;
  if (!parse_int32(q, second_end, &second) || second < 0) fail();
  // The seconds with their fraction, whose decimal mark may be a comma
  // (followed by a digit, so that a comma after a time in a list is not
  // taken for one).
  auto read_seconds = [&](const uint8_t* from) {
    // The seconds are copied because a decimal comma is rewritten to a point below, and the input
    // itself must not change. The length is checked before the copy, as the buffer holds
    // MAX_FLOAT_TEXT bytes.
    uint8_t text[MAX_FLOAT_TEXT];
    auto n = end - from;
    if (n > int64_t(MAX_FLOAT_TEXT)) fail();
    std::copy(from, end, text);
    uint8_t* comma = std::find(text, text + n, ',');
    if (comma < text + n) {
      if (comma + 1 == text + n || !is_digit(comma[1])) fail();
      *comma = '.';
    }
    double v = 0;
    // check_float allows a sign, so a negative result has to be refused separately: "1:30:-5"
    // fails here.
    if (!check_float(text, text + n) || !read_float(text, text + n, 0, &v) || v < 0) fail();
    return v;
  };
  // The fields start out as hours and minutes, which is final for "1:30": 3600 + 1800 = 5400
  // seconds. The conversion to double comes before fabs, so that even the smallest int32 has a
  // magnitude.
  double hours = std::fabs(double(first)), minutes = second, seconds = 0;
  if (second_end < end) {
    // A second colon means hours, minutes and seconds: "1:30:15" is 3600 + 1800 + 15 = 5415
    // seconds.
    if (*second_end == ':') {
      seconds = read_seconds(second_end + 1);
    } else if (*second_end == '.' || *second_end == ',') {
      // m:s.f: the fields are minutes and seconds with a fraction.
      seconds = read_seconds(q);
      minutes = hours;
      hours = 0;
    } else {
      fail();
    }
  }
  double total = hours * 3600 + minutes * 60 + seconds;
  // The sign applies to the whole time and not just to the first field: "-1:30" is -5400 seconds.
  if (negative || first < 0) total = -total;
  if (!build) return;
  Cell c{TYPE_UNSET | new_line_bit(s), 0, 0, 0};
  values::make_time(&c, total);
  push_value(s, c);
}

// --- Dates ----------------------------------------------------------------------------------

struct date_reader {
  // A cursor over the token. The steps of a date form consume from p one after another, and
  // load_date finally requires p to equal end, so text left over anywhere makes the token invalid.
  const uint8_t* p;
  const uint8_t* end;

  bool at(uint8_t b) const { return p < end && *p == b; }
  bool take(uint8_t b) {
    if (!at(b)) return false;
    p++;
    return true;
  }
  bool digit() const { return p < end && is_digit(*p); }
  // Up to `max` digits (at least one): their value and count.
  bool number(uint32_t max, int32_t* value, uint32_t* count = nullptr) {
    // The callers ask for four digits at most, so v cannot overflow.
    int32_t v = 0;
    uint32_t n = 0;
    while (n < max && digit()) v = v * 10 + (*p++ - '0'), n++;
    // The count is given even when no digit was found, so it can be read after a failure too.
    if (count) *count = n;
    *value = v;
    return n > 0;
  }
  // Digits are consumed even when there are too few of them. There is no way back to another form
  // after that, so a caller has to fail the token.
  bool exactly(uint32_t n, int32_t* value) {
    uint32_t got;
    return number(n, value, &got) && got == n;
  }
};

struct date_time {
  bool has_time = false;
  double seconds = 0;
  int32_t hour = 0, minute = 0;
  double second = 0;
  // Kept beside zone_hours, which carries the sign as well, because a zone such as "-0:30" has 0
  // hours and cannot show it. zone_minutes stays positive.
  bool zone_negative = false;
  int32_t zone_hours = 0, zone_minutes = 0;
};

// Seconds: digits and "." read as a float.
bool read_seconds(date_reader& r, double* out) {
  // The loop takes digits and points alone, so signs, exponents and apostrophes never reach
  // check_float, which is left to refuse something like "12.5.1". An empty run fails.
  const uint8_t* from = r.p;
  while (r.p < r.end && (is_digit(*r.p) || *r.p == '.')) r.p++;
  return r.p > from && check_float(from, r.p) && read_float(from, r.p, 0, out);
}

// "Z", or a sign, hours, an optional ":" and minutes.
bool read_zone(date_reader& r, date_time& t, uint32_t digits) {
  // The digits argument chooses the style: 2 demands two digits for both hours and minutes and no
  // colon, as in "+0530", while 1 allows one or two digits with an optional colon, as in "+5:30".
  if (r.take('Z')) return true;
  // A missing zone is valid. Any other character here is left unread, and load_date refuses the
  // token for it at the end.
  if (!r.at('+') && !r.at('-')) return true;
  t.zone_negative = *r.p++ == '-';
  uint32_t n;
  // Once there is a sign, both hours and minutes are needed: "+05" alone fails at the minutes.
  if (!r.number(2, &t.zone_hours, &n) || (digits == 2 && n != 2)) return false;
  if (digits == 1) r.take(':');
  if (!r.number(2, &t.zone_minutes, &n) || (digits == 2 && n != 2)) return false;
  if (t.zone_negative) t.zone_hours = -t.zone_hours;
  return true;
}

// Hours ":" minutes [":" seconds] [zone].
bool read_time_part(date_reader& r, date_time& t) {
  t.has_time = true;
  if (!r.number(2, &t.hour) || !r.take(':') || !r.number(2, &t.minute)) return false;
  if (r.take(':') && !read_seconds(r, &t.second)) return false;
  return read_zone(r, t, 1);
}

// A date without a time passes untested. Second 60 and hour 24 are both out of range.
bool time_in_range(const date_time& t) {
  return !t.has_time || (t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
                         t.second >= 0 && t.second < 60 && t.zone_hours >= -15 &&
                         t.zone_hours <= 15);
}

// The month indexes the table, so it must be 1 to 12; load_date tests that first. The table holds
// 29 for February, and the line before its use handles the common years.
int32_t month_length(int32_t year, int32_t month) {
  static constexpr int32_t DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && !values::leap_year(year)) return 28;
  return DAYS[month - 1];
}

// A month name of 3 to 9 letters, any case, that begins a month's name.
bool read_month_name(date_reader& r, int32_t* month) {
  static constexpr const char* MONTHS[] = {"january", "february", "march", "april",
                                           "may", "june", "july", "august",
                                           "september", "october", "november", "december"};
  const uint8_t* from = r.p;
  while (r.p < r.end && is_alpha(*r.p)) r.p++;
  auto n = size_t(r.p - from);
  // Three letters are the least that tell all the months apart, as "ju" would fit both June and
  // July. So the first match in the loop is the only one.
  if (n < 3 || n > 9) return false;
  for (int32_t m = 0; m < 12; m++) {
    // Skips names shorter than the text, which keeps the index below inside the name and refuses
    // "mayo", while "sept" matches September.
    if (std::strlen(MONTHS[m]) < n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; i++) same = (from[i] | 0x20) == MONTHS[m][i];
    if (same) {
      *month = m + 1;
      return true;
    }
  }
  return false;
}

void load_date(state& s, const uint8_t* start, const uint8_t* end, uint32_t, bool build) {
  s.in_pos = end;
  auto fail = [&s]() { token_error(s, TYPE_DATE); };
  date_reader r{start, end};
  date_time t;
  // Month and day start at 1 so that the week and day-of-year forms, which never set them, pass
  // the range check below and build from 1 January.
  int32_t year = 0, month = 1, day = 1;
  // Zero means not given for these three; the setters at the end run only for those that are not
  // zero.
  int32_t week = 0, weekday = 0, yearday = 0;
  bool negative = r.take('-');
  int32_t first;
  uint32_t first_digits;
  // At most four digits are taken, so a further digit directly after them can only mean the
  // compact form, as in 20240131T101500Z.
  if (!r.number(4, &first, &first_digits)) fail();
  if (negative) first = -first;
  if (r.digit()) {
    // yyyymmddThhmm[ss][Z|zone]
    year = first;
    if (first_digits != 4 || !r.exactly(2, &month) || !r.exactly(2, &day) || !r.take('T') ||
        !r.exactly(2, &t.hour) || !r.exactly(2, &t.minute))
      fail();
    t.has_time = true;
    if (!r.take('Z')) {
      if (!read_seconds(r, &t.second) || !read_zone(r, t, 2)) fail();
    }
  } else if (r.at('-') && first_digits == 4 && !negative && r.end - r.p > 1 && r.p[1] == 'W') {
    // yyyy-Www[-d]
    year = first;
    r.p += 2;
    if (!r.exactly(2, &week)) fail();
    // The weekday is optional, but once there is a "-" it must be a single digit from 1 to 7.
    if (r.take('-') && (!r.exactly(1, &weekday) || weekday < 1 || weekday > 7)) fail();
    if ((r.take('/') || r.take('T')) && !read_time_part(r, t)) fail();
  } else if (r.at('-') && first_digits == 4 && !negative && r.end - r.p >= 4 &&
             is_digit(r.p[1]) && is_digit(r.p[2]) && is_digit(r.p[3]) &&
             (r.end - r.p == 4 || r.p[4] == '/' || r.p[4] == 'T')) {
    // yyyy-ddd
    year = first;
    // The condition has already seen three digits followed by the end or a time mark, so the read
    // below cannot fail. That look ahead is what keeps "2024-12-25" out of this branch: its third
    // character after the dash is "-".
    r.p++;
    r.exactly(3, &yearday);
    if (yearday == 0) fail();
    if ((r.take('/') || r.take('T')) && !read_time_part(r, t)) fail();
  } else if (r.at('-') || r.at('/')) {
    // Whichever separator comes first must come again: "25/12/2024" is a date, "25/12-2024" is
    // not.
    uint8_t separator = *r.p++;
    if (r.digit() ? !r.number(2, &month) : !read_month_name(r, &month)) fail();
    if (!r.take(separator)) fail();
    bool third_negative = r.take('-');
    int32_t third;
    uint32_t third_digits;
    if (!r.number(4, &third, &third_digits)) fail();
    if (third_negative) third = -third;
    uint32_t year_digits;
    // Decides which end holds the year. "25/12/2024" has a third field above 31, so 25 is the day.
    // "2024-12-25" meets none of the conditions and goes to the other branch. In "5/6/12" the
    // first field is at most 99, so it is the day and 12 the year.
    if (third_negative || third > 31 || first <= 99) {
      day = first;
      year = third;
      year_digits = third_digits;
    } else {
      year = first;
      day = third;
      year_digits = first_digits;
    }
    // Years written with one or two digits are placed in a century: 12 becomes 2012, 49 becomes
    // 2049 and 50 becomes 1950. The count of written digits decides, so "0012" stays the year 12.
    if (year_digits <= 2 && year >= 0 && year <= 99) year += year > 49 ? 1900 : 2000;
    if ((r.take('/') || r.take('T')) && !read_time_part(r, t)) fail();
  } else {
    fail();
  }
  // All forms meet here. The month has to be tested before month_length uses it as an index, which
  // the left to right order guarantees.
  if (r.p != r.end || month < 1 || month > 12 || year < -9999 || year > 9999 || day < 1 ||
      day > month_length(year, month) || !time_in_range(t))
    fail();
  if (!build) return;
  Cell c{TYPE_UNSET | new_line_bit(s), 0, 0, 0};
  double seconds = t.hour * 3600.0 + t.minute * 60.0 + t.second;
  values::make_date(&c, year, month, day, seconds, t.zone_negative, t.zone_hours, t.zone_minutes,
                    t.has_time);
  // For these forms the cell was made with 1 January of the year, and the setters then apply the
  // week, the weekday and the day of the year to it.
  if (week) {
    values::date_set_isoweek(&c, week);
    if (weekday) values::date_set_weekday(&c, weekday);
  }
  if (yearday) values::date_set_yearday(&c, yearday);
  push_value(s, c);
}

// --- Money -----------------------------------------------------------------------------

void load_money(state& s, const uint8_t* start, const uint8_t* end, uint32_t, bool build) {
  s.in_pos = end;
  auto fail = [&s]() { token_error(s, TYPE_MONEY); };
  const uint8_t* p = start;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const uint8_t* code = p;
  while (p < end && is_alpha(*p)) p++;
  auto letters = p - code;
  // Either no currency code or one of exactly three letters, followed by "$": "$10" and "USD$10"
  // are read, "US$10" is not.
  if ((letters != 0 && letters != 3) || p == end || *p != '$') fail();
  p++;
  if (p == end || !is_digit(*p)) fail();
  // Room for 17 integer digits and 5 fraction digits, one digit per byte. More than that is an
  // error and is not rounded.
  uint8_t integer[17], fraction[5];
  uint32_t ni = 0, nf = 0, seen = 0;
  bool quote = false;
  for (; p < end && (is_digit(*p) || *p == '\''); p++) {
    if (*p == '\'') {
      if (quote || seen == 0) fail();
      quote = true;
      continue;
    }
    quote = false;
    seen++;
    // Leading zeros are counted in seen but not stored, so they use up none of the 17 places.
    // "$0.50" ends with ni at 0 and the fraction digits 5 and 0.
    if (ni == 0 && *p == '0') continue;  // leading zeros
    if (ni == 17) fail();
    integer[ni++] = uint8_t(*p - '0');
  }
  // An apostrophe must stand between digits here, so "$1'" fails, although parse_int32 would
  // accept such an ending.
  if (quote) fail();
  if (p < end && (*p == '.' || *p == ',')) {
    // A comma is a decimal mark only before a digit: "$1," is no amount.
    if (*p == ',' && (p + 1 == end || !is_digit(p[1]))) fail();
    for (p++; p < end && is_digit(*p); p++) {
      if (nf == 5) fail();
      fraction[nf++] = uint8_t(*p - '0');
    }
  }
  if (p != end) fail();
  // Filled with zeros, so the three copied letters are followed by a terminator.
  char currency[4] = {};
  if (letters) std::memcpy(currency, code, 3);
  Cell c{TYPE_UNSET | new_line_bit(s), 0, 0, 0};
  // Made even when build is off, because make_money can refuse the amount and a mere check of the
  // token must report that too. The cell is then simply dropped.
  if (!values::make_money(&c, negative, letters ? currency : nullptr, integer, ni, fraction, nf))
    fail();
  if (build) push_value(s, c);
}

// --- Binary ------------------------------------------------------------------------------

// Each decoder writes to `out` when given and answers the byte count, or -1
// when the body is invalid.
const uint8_t* skip_comment(const uint8_t* p, const uint8_t* end) {
  while (p < end && *p != '\n') p++;
  return p;
}

int64_t decode_base16(const uint8_t* p, const uint8_t* end, uint8_t* out) {
  int64_t n = 0;
  // Holds the first digit of a pair, or -1 between pairs. Blanks and comments leave it alone, so a
  // byte may be split by them: "1 F" is 0x1F.
  int high = -1;
  for (; p < end; p++) {
    uint8_t b = *p;
    if (b == '\t' || b == '\n' || b == '\r' || b == ' ') continue;
    if (b == ';') {
      p = skip_comment(p, end);
      // A comment that runs to the end leaves p at end, and the loop's own increment must not
      // carry it further. Otherwise p is on the newline, which the increment skips.
      if (p == end) break;
      continue;
    }
    int h = hex_value(b);
    if (h < 0) return -1;
    if (high < 0) {
      high = h;
    } else {
      if (out) out[n] = uint8_t(high * 16 + h);
      n++;
      high = -1;
    }
  }
  // A digit without its partner makes the body invalid: "1F0" answers -1.
  return high < 0 ? n : -1;
}

int64_t decode_base2(const uint8_t* p, const uint8_t* end, uint8_t* out) {
  int64_t n = 0;
  uint32_t bits = 0, acc = 0;
  for (; p < end; p++) {
    uint8_t b = *p;
    if (b == '\t' || b == '\n' || b == '\r' || b == ' ') continue;
    if (b == ';') {
      p = skip_comment(p, end);
      if (p == end) break;
      continue;
    }
    if (b != '0' && b != '1') return -1;
    acc = acc << 1 | uint32_t(b - '0');
    if (++bits == 8) {
      if (out) out[n] = uint8_t(acc);
      n++;
      bits = acc = 0;
    }
  }
  // The digits must come in whole groups of eight; a partial byte is refused, not padded.
  return bits == 0 ? n : -1;
}

int base64_value(uint8_t b) {
  if (b >= 'A' && b <= 'Z') return b - 'A';
  if (b >= 'a' && b <= 'z') return b - 'a' + 26;
  if (b >= '0' && b <= '9') return b - '0' + 52;
  if (b == '+') return 62;
  if (b == '/') return 63;
  return -1;
}

int64_t decode_base64(const uint8_t* p, const uint8_t* end, uint8_t* out) {
  int64_t n = 0;
  uint32_t count = 0, acc = 0;
  // Counts every byte but stores it only when there is a buffer, so the checking pass and the
  // writing pass share the same code.
  auto put = [&](uint32_t byte) {
    if (out) out[n] = uint8_t(byte);
    n++;
  };
  for (; p < end; p++) {
    uint8_t b = *p;
    if (b == 8 || b == '\t' || b == '\n' || b == 12 || b == '\r' || b == ' ' || b == '\'') continue;
    if (b == ';') {
      p = skip_comment(p, end);
      if (p == end) break;
      continue;
    }
    if (b == '=') {
      // Padding after two characters leaves 12 bits, of which the top 8 are a byte. "TQ==" has T =
      // 19 and Q = 16, so acc is 19 * 64 + 16 = 1232, and shifted right by 4 that is 77. After
      // three characters there are 18 bits, which hold two bytes.
      if (count == 2) put(acc >> 4);
      else if (count == 3) put(acc >> 10), put((acc >> 2) & 0xFF);
      else return -1;
      // The first "=" ends the decoding; nothing after it is read.
      return n;
    }
    int v = base64_value(b);
    if (v < 0) return -1;
    acc = acc << 6 | uint32_t(v);
    if (++count == 4) {
      // Four characters of 6 bits make 24 bits, written as three bytes from the highest down.
      put(acc >> 16);
      put((acc >> 8) & 0xFF);
      put(acc & 0xFF);
      count = acc = 0;
    }
  }
  return count == 0 ? n : -1;
}

void load_binary(state& s, const uint8_t* start, const uint8_t* end, uint32_t, bool build) {
  s.in_pos = end + 1;
  const uint8_t* hash = std::find(start, end, '#');
  int32_t base = 16;
  // Without a prefix the base stays 16. parse_int32 would accept a sign, so one is refused
  // separately: "+64#{...}" is an error.
  if (hash != start && (!parse_int32(start, hash, &base) || *start == '+' || *start == '-'))
    token_error(s, TYPE_BINARY);
  const uint8_t* body = hash + 2;
  auto length = uint64_t(end - body);
  int64_t (*decode)(const uint8_t*, const uint8_t*, uint8_t*) = decode_base16;
  // An upper bound taken from the length of the text, since blanks and comments are counted in it.
  // For base 64, "TQ==" has length 4 and so capacity 4, for one decoded byte.
  uint64_t capacity = 0;
  switch (base) {
    case 16: decode = decode_base16; capacity = length / 2; break;
    case 64: decode = decode_base64; capacity = length * 3 / 4 + 1; break;
    case 2: decode = decode_base2; capacity = length / 8; break;
    default: token_error(s, TYPE_BINARY);
  }
  // The first pass checks the whole body without a buffer, so that a bad body raises its error
  // before a cell is pushed or a series allocated.
  if (decode(body, end, nullptr) < 0) token_error(s, TYPE_BINARY);
  if (!build) return;
  uint32_t i = push_cell(s);
  binary::make_at(&cells[i], uint32_t(capacity));
  series_buffer* b = GET_BUFFER(&cells[i]);
  // The second pass writes the bytes, and its count becomes the tail, which may be less than the
  // capacity. The buffer was looked up after make_at because that call allocates.
  b->tail = uint32_t(decode(body, end, b->data()));
  cells[i].header |= new_line_bit(s);
}

// --- Text ----------------------------------------------------------------------------------

enum text_mode { RAW, ESCAPED, PERCENT };

// "%" and two hexadecimal digits at p.
bool percent_escape(const uint8_t* p, const uint8_t* end, uint8_t* byte) {
  // Fails quietly near the end of the text, so decode_text can probe for further escapes without
  // testing bounds itself.
  if (end - p < 3 || *p != '%') return false;
  int h = hex_value(p[1]), l = hex_value(p[2]);
  if (h < 0 || l < 0) return false;
  *byte = uint8_t(h * 16 + l);
  return true;
}

// Decodes the text one code point at a time into `put(cp, digits)`;
// false on invalid UTF-8 or an invalid escape.
template <class Put>
bool decode_text(const uint8_t* p, const uint8_t* end, text_mode mode, Put&& put) {
  while (p < end) {
    uint8_t b = *p;
    if (b < 0x80) {
      if (b == '^' && mode == ESCAPED) {
        // A caret as the last character escapes nothing and makes the text invalid. The test also
        // guarantees unescape_char a byte to read.
        if (++p >= end) return false;
        int digits;
        int32_t cp = unescape_char(p, end, &digits);
        if (cp < 0) return false;
        put(uint32_t(cp), digits);
        continue;
      }
      uint8_t first;
      if (b == '%' && mode == PERCENT && percent_escape(p, end, &first)) {
        int n = unicode::utf8_char_size(first);
        if (n == 0) {
          // A byte for which utf8_char_size answers 0 starts no sequence and is stored as the
          // character with that number.
          put(first, 0);
          p += 3;
          continue;
        }
        // The escapes together must spell one whole UTF-8 character. "%C3%A9" has the lead byte C3
        // and size 2, the pair decodes to E9, and p moves on by 6.
        uint8_t seq[4] = {first};
        bool all = true;
        for (int k = 1; k < n && all; k++) all = percent_escape(p + 3 * k, end, &seq[k]);
        int32_t cp = -1;
        if (all && unicode::fast_decode_utf8_char(seq, seq + n, &cp) == seq + n && cp >= 0) {
          put(uint32_t(cp), 0);
          p += 3 * n;
          continue;
        }
      }
      // Also reached by a "%" that begins no usable escape: it is kept as a plain "%", and the
      // characters after it are read as ordinary text.
      put(b, 0);
      p++;
      continue;
    }
    int32_t cp;
    p = unicode::fast_decode_utf8_char(p, end, &cp);
    if (cp < 0) return false;
    put(uint32_t(cp), 0);
  }
  return true;
}

// Checks the text and answers its character count and unit.
bool measure_text(const uint8_t* start, const uint8_t* end, text_mode mode, uint32_t flags,
                  uint32_t* chars, uint32_t* unit) {
  // Starts from the unit the token's flags ask for, and the characters can only widen it.
  uint32_t n = 0, u = flags_unit(flags);
  bool ok = decode_text(start, end, mode, [&](uint32_t cp, int digits) {
    n++;
    // A "^(...)" escape widens by its digit count; other characters as
    // appending them would.
    if (digits > 0)
      u = std::max({u, digits > 4 ? 4u : digits > 2 ? 2u : 1u, string::unit_for_store(cp)});
    else
      u = std::max(u, string::unit_for_append(cp));
  });
  *chars = n;
  *unit = u;
  return ok;
}

void build_text(state& s, const uint8_t* start, const uint8_t* end, text_mode mode,
                uint32_t flags, uint32_t type, bool build) {
  uint32_t chars, unit;
  // Plain ASCII is copied as it is.
  bool plain = !(flags & F_HIGH) && (mode != ESCAPED || !(flags & F_CARET)) &&
               (mode != PERCENT || !(flags & F_PERCENT));
  if (plain) {
    // One byte is one character here, so neither a decoding pass nor a check is needed.
    chars = uint32_t(end - start);
    unit = 1;
  } else if (!measure_text(start, end, mode, flags, &chars, &unit)) {
    token_error(s, type);
  }
  if (!build) return;
  // The cell is pushed before the series is allocated and is addressed by index from then on.
  uint32_t i = push_cell(s);
  cells[i].header |= new_line_bit(s);
  node_t node = memory::alloc_codepoints(chars, unit);
  // The address is looked up after the allocation and is used up before anything else allocates.
  series_buffer* b = memory::buffer(node);
  uint8_t* out = b->data();
  if (plain) {
    std::memcpy(out, start, chars);
  } else {
    // Runs the same decoder in the same mode as measure_text did, so it cannot fail now and yields
    // exactly the chars characters the series was sized for. If the two calls came to differ, this
    // loop could write past the series.
    decode_text(start, end, mode, [&](uint32_t cp, int) {
      unicode::put_char(out, unit, cp);
      out += unit;
    });
  }
  // The tail counts bytes, not characters: 3 characters in units of 2 give 6.
  b->tail = chars * unit;
  cells[i] = Cell{type | new_line_bit(s), 0, node, 0};
}

// A datatype already set in s.mtype wins, so a body can be built as something other than a string;
// zero or a negative value means a plain string.
inline uint32_t text_type(const state& s) { return s.mtype > 0 ? uint32_t(s.mtype) : TYPE_STRING; }

}  // namespace

void load_string_body(state& s, const uint8_t* start, const uint8_t* end, uint32_t flags,
                      bool build) {
  // Without the caret flag there is nothing to unescape, and RAW mode spares the test. The input
  // position is left to the caller, as load_string shows.
  build_text(s, start, end, (flags & F_CARET) ? ESCAPED : RAW, flags, text_type(s), build);
}

namespace {

void load_string(state& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool build) {
  s.in_pos = end + 1;
  load_string_body(s, start + 1, end, flags, build);
}

void load_file(state& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool build) {
  s.mtype = TYPE_FILE;
  // The quoted form takes caret escapes and has a closing quote to consume. The bare form takes
  // percent escapes and ends where its token ends.
  if (end - start >= 2 && start[1] == '"') {
    s.in_pos = end + 1;
    build_text(s, start + 2, end, ESCAPED, flags, TYPE_FILE, build);
  } else {
    s.in_pos = end;
    build_text(s, start + 1, end, PERCENT, flags, TYPE_FILE, build);
  }
}

void load_tag(state& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool build) {
  s.mtype = TYPE_TAG;
  s.in_pos = end + 1;
  build_text(s, start + 1, end, RAW, flags, TYPE_TAG, build);
}

void load_url(state& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool build) {
  s.mtype = TYPE_URL;
  s.in_pos = end;
  // A url cannot carry a word's prefix; the error names the kind of word that the prefix promised.
  if (*start == ':') token_error(s, TYPE_GET_WORD);
  if (*start == '\'') token_error(s, TYPE_LIT_WORD);
  build_text(s, start, end, (flags & F_PERCENT) ? PERCENT : RAW, flags, TYPE_URL, build);
}

void load_email(state& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool build) {
  s.mtype = TYPE_EMAIL;
  s.in_pos = end;
  build_text(s, start, end, RAW, flags, TYPE_EMAIL, build);
}

void load_ref(state& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool build) {
  s.mtype = TYPE_REF;
  s.in_pos = end;
  build_text(s, start + 1, end, RAW, flags, TYPE_REF, build);
}

void load_char(state& s, const uint8_t* start, const uint8_t* end, uint32_t, bool build) {
  s.in_pos = end + 1;
  if (*start != '#') token_error(s, TYPE_CHAR);
  // Skips the "#" and the opening quote; end is the closing quote, so an empty literal has p equal
  // to end and fails.
  const uint8_t* p = start + 2;
  if (p >= end) token_error(s, TYPE_CHAR);
  int32_t cp;
  if (*p == '^') {
    if (++p >= end) token_error(s, TYPE_CHAR);
    int digits;
    cp = unescape_char(p, end, &digits);
  } else if (*p < 0x80) {
    cp = *p++;
  } else {
    p = unicode::fast_decode_utf8_char(p, end, &cp);
  }
  // Exactly one character must fill the quotes: with "ab" between them p stops before end, and the
  // token is refused.
  if (!char_::valid_code_point(cp) || p != end) token_error(s, TYPE_CHAR);
  if (build) push_value(s, make_char(uint32_t(cp)));
}

// %{...}% with as many "%" after the "}" as before the "{".
void load_raw_string(state& s, const uint8_t* start, const uint8_t* end, uint32_t flags,
                     bool build) {
  s.mtype = TYPE_STRING;
  uint32_t before = 0;
  const uint8_t* p = start;
  while (*p == '%') p++, before++;
  const uint8_t* body = p + 1;
  const uint8_t* close = end;
  uint32_t after = 0;
  while (close > body && close[-1] == '%') close--, after++;
  close--;  // the "}"
  // Whether the byte after the "%"-run may end the string (a token handed
  // over from the tokenizer's error stops at one that may not).
  bool ended = end >= s.in_end || TRANSITIONS[12 * CLASS_COUNT + (CLASSES[*end] & 0xFF)] == 100;
  const uint8_t* next = end;
  // More "%" than opened the string is an error, and so is the right number followed by a byte
  // that may not come after a string.
  if (after > before || (after == before && !ended)) token_error(s, TYPE_STRING);
  if (after < before) {
    // The "}" and its "%" were content: the string ends at the next "}"
    // followed by as many "%" as opened it.
    const uint8_t* q = close + 1;
    for (;; q++) {
      // The search goes beyond the token into the rest of the input. Reaching the end of the input
      // means the string was never closed.
      if (q >= s.in_end) token_error(s, TYPE_STRING);
      if (*q != '}') continue;
      uint32_t n = 0;
      while (n < before && q + 1 + n < s.in_end && q[1 + n] == '%') n++;
      // Take "%%{a}% b}%%": two "%" open it and the token stops after "}%" with one, so the search
      // goes on and finds the "}" that two "%" follow. The text is "a}% b".
      if (n == before) break;
    }
    close = q;
    next = q + 1 + before;
    // The lines of the text read here were not counted by the tokenizer.
    if (s.in_pos <= end) s.line += int32_t(std::count(end, next, '\n'));
  }
  s.in_pos = next;
  if (!build && !s.load && (s.events & (EV_OPEN | EV_CLOSE))) {
    fire_event(s, EV_OPEN, TYPE_STRING, start, start, nullptr);
    fire_event(s, EV_CLOSE, TYPE_STRING, start, next, nullptr);
    // The events can run a callback. Unless s.moved says the position was changed, it is set back
    // to the end of the string.
    if (!s.moved) s.in_pos = next;
  }
  // The flags describe just the bytes of the token. Those read beyond it must add theirs, or
  // build_text could take wide characters for plain ASCII and copy their bytes unchecked.
  uint32_t all_flags = flags;
  for (const uint8_t* q = end; q < close; q++)
    all_flags |= CLASSES[*q] & (F_UTF8_2 | F_UTF8_4 | F_HIGH);
  build_text(s, body, close, RAW, all_flags, TYPE_STRING, build);
}

// A coordinate of a point: a float, or one of the special forms.
bool read_coordinate(const uint8_t* start, const uint8_t* end, double* out) {
  const uint8_t* p = start;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (end - p == 6 && p[0] == '1' && p[1] == '.' && p[2] == '#') {
    char w[3] = {char(p[3] | 0x20), char(p[4] | 0x20), char(p[5] | 0x20)};
    if (std::memcmp(w, "nan", 3) == 0) {
      *out = std::bit_cast<double>(uint64_t(0x7FF8000000000000));
      return true;
    }
    if (std::memcmp(w, "inf", 3) == 0) {
      *out = negative ? -HUGE_VAL : HUGE_VAL;
      return true;
    }
    return false;
  }
  // Parses from start, not p, so that the sign is included.
  return check_float(start, end) && read_float(start, end, 0, out);
}

// (x, y) or (x, y, z): `start` is the "(", `end` the ")".
void load_point(state& s, const uint8_t* start, const uint8_t* end, uint32_t, bool build) {
  s.in_pos = end + 1;
  const uint8_t* p = start + 1;
  float v[3];
  uint32_t count = 0;
  auto blank = [](uint8_t b) { return b == ' ' || b == '\t'; };
  // The datatype of the error follows how far the reading got: with two coordinates already read
  // it is a 3D point, before that a 2D one.
  auto fail = [&s, &count]() { token_error(s, count >= 2 ? TYPE_POINT3D : TYPE_POINT2D); };
  for (;;) {
    while (p < end && blank(*p)) p++;
    const uint8_t* q = p;
    while (q < end && *q != ',' && !blank(*q)) q++;
    if (q - p > int64_t(MAX_FLOAT_TEXT)) token_error(s, TYPE_FLOAT);
    double d = 0;
    // An empty coordinate fails, as in "(1,,2)" or "(1, 2,)". Testing count before the store below
    // keeps a fourth one out of the array.
    if (q == p || count == 3 || !read_coordinate(p, q, &d)) fail();
    v[count++] = values::to_single(d);
    p = q;
    while (p < end && blank(*p)) p++;
    if (p == end) break;
    // Blanks may surround a coordinate but do not separate two of them: "(1 2)" fails here.
    if (*p != ',') fail();
    p++;
  }
  if (count < 2) fail();
  // The type is known only once the coordinates are counted, and it is set with build off as well,
  // so that scanning reports the right one.
  s.type = int32_t(count == 2 ? TYPE_POINT2D : TYPE_POINT3D);
  if (!build) return;
  Cell c{TYPE_UNSET | new_line_bit(s), 0, 0, 0};
  if (count == 2) values::make_point2d(&c, v[0], v[1]);
  else values::make_point3d(&c, v[0], v[1], v[2]);
  push_value(s, c);
}

// --- Words -------------------------------------------------------------------------------

void load_word_token(state& s, const uint8_t* start, const uint8_t* end, uint32_t flags,
                     bool build) {
  load_word(s, start, end, flags, build);
}

void load_refinement(state& s, const uint8_t* start, const uint8_t* end, uint32_t flags,
                     bool build) {
  s.in_pos = end;
  // ":/a" and "'/a" name no word: "/a" is a refinement, not a word's name.
  if (*start == ':') token_error(s, TYPE_GET_WORD);
  if (*start == '\'') token_error(s, TYPE_LIT_WORD);
  // Tells load_word which header to give the cell; the "/" is dropped by passing start + 1.
  s.word_kind = TYPE_REFINEMENT;
  load_word(s, start + 1, end, flags, build);
}

void load_issue(state& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool build) {
  s.in_pos = end;
  // A lone "#" is refused, as no name would be left after it.
  if (*start != '#' || end - start < 2) token_error(s, TYPE_ISSUE);
  s.word_kind = TYPE_ISSUE;
  load_word(s, start + 1, end, flags, build);
}

// Words repeat: a small cache from spelling to the global word spares the
// symbol and context lookups. An entry is trusted only when the symbol's
// own name still matches the text.
struct cached_word {
  uint32_t hash = 0;
  uint32_t symbol = 0;
  uint32_t index = 0;
  node_t context = 0;
};
constexpr uint32_t WORD_CACHE_SIZE = 1024;  // a power of two
cached_word word_cache[WORD_CACHE_SIZE];

uint32_t spelling_hash(const uint8_t* start, const uint8_t* end) {
  uint32_t h = 2166136261u;
  for (const uint8_t* p = start; p < end; p++) h = (h ^ *p) * 16777619u;
  return h | 1;  // 0 marks an empty entry
}

Cell global_word(const uint8_t* start, const uint8_t* end) {
  auto length = uint32_t(end - start);
  uint32_t h = spelling_hash(start, end);
  // Each spelling has one possible slot. A different word that falls on the same slot simply
  // replaces the entry, which costs a lookup later but never gives a wrong word.
  cached_word& e = word_cache[h & (WORD_CACHE_SIZE - 1)];
  // The symbol number has to be checked against the current count before symbol::entry uses it,
  // and an entry made for another global context is ignored.
  if (e.hash == h && e.context == context::global_node && e.symbol <= symbol::count()) {
    series_buffer* name = memory::buffer(symbol::entry(e.symbol)->w3);
    // Different spellings can share a hash, so the bytes decide. They are compared exactly, so
    // "Foo" and "foo" do not answer for each other.
    if (name->used() == length && std::memcmp(name->head_ptr(), start, length) == 0)
      return word::make(TYPE_WORD, e.context, e.symbol, e.index);
  }
  uint32_t sym = symbol::make_alt(reinterpret_cast<const char*>(start), length);
  Cell w = word::make_global(sym);
  // Keeps the context and index that make_global answered, which is all word::make needs to
  // rebuild the cell on a hit.
  e = cached_word{h, sym, w.w3, w.w1};
  return w;
}

}  // namespace

void load_word(state& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool build) {
  uint32_t kind = s.word_kind;
  // Drops the one-byte prefix of a get-word or lit-word, so that the symbol is the bare name.
  if (kind == TYPE_GET_WORD || kind == TYPE_LIT_WORD) start++;
  // The length test keeps a lone ":" from being reduced to an empty name.
  if (kind == TYPE_SET_WORD && end - start > 1 && end[-1] == ':') end--;
  // Checks the UTF-8 of the name, and only when the flags report a byte beyond ASCII; otherwise
  // the loop does not run at all.
  for (const uint8_t* p = start; p < end && (flags & F_HIGH);) {
    if (*p < 0x80) {
      p++;
      continue;
    }
    int32_t cp;
    p = unicode::fast_decode_utf8_char(p, end, &cp);
    if (cp < 0) token_error(s, int32_t(kind));
  }
  // The check above is done in every mode, but symbols and global words are made only for a real
  // load.
  if (!build) return;
  Cell w = global_word(start, end);
  // global_word answers a cell of type word; replacing its header makes it the kind that was asked
  // for, with the same symbol and binding.
  w.header = kind;
  push_value(s, w);
}

bool plain_word(const uint8_t* start, const uint8_t* end, Cell* out) {
  // The tokenizer's own walk: every byte keeps the word state, so the token
  // is a word with no prefix or suffix that ends with the text.
  if (start == end) return false;
  uint32_t state = S_START;
  for (const uint8_t* p = start; p < end; p++) {
    // Text beyond ASCII is declined, not judged: its UTF-8 would need the check that load_word
    // does.
    if (*p >= 0x80) return false;
    state = TRANSITIONS[state * CLASS_COUNT + (CLASSES[*p] & 0xFF)];
    // Leaving the word state even once means a prefix, a suffix or another kind of token. The out
    // cell is not touched in that case.
    if (state != S_WORD) return false;
  }
  *out = global_word(start, end);
  return true;
}

// Indexed by token kind, so the order here must follow the enumeration of the tokens; a kind
// inserted there needs its slot here. The thirteen null entries at the front have no loader, and
// must not be called.
const loader_fn LOADERS[TOKEN_COUNT] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr,
    load_string,         // T_STRING
    load_word_token,     // T_WORD
    load_issue,          // T_ISSUE
    load_integer,        // T_INTEGER
    load_refinement,     // T_REFINEMENT
    load_char,           // T_CHAR
    load_file,           // T_FILE
    load_binary,         // T_BINARY
    load_percent,        // T_PERCENT
    load_float,          // T_FLOAT
    load_special_float,  // T_SPECIAL_FLOAT
    load_tuple,          // T_TUPLE
    load_date,           // T_DATE
    load_pair,           // T_PAIR
    load_point,          // T_POINT
    load_time,           // T_TIME
    load_money,          // T_MONEY
    load_tag,            // T_TAG
    load_url,            // T_URL
    load_email,          // T_EMAIL
    load_hex,            // T_HEX
    load_raw_string,     // T_RAW_STRING
    load_ref,            // T_REF
};

}  // namespace kez::lexer
