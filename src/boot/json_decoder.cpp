// The JSON decoder's native half: `unescape`, the routine that resolves the
// backslash escapes of a string literal's text in place, and json::decode,
// which reads a whole document in one pass to the values the parse rules of
// `load-json` make.
//
// unescape reads at `r` and writes at `w <= r`: every escape is at least as
// long as the character it stands for, so writing never overtakes reading.
// Both are character indexes, so they stay valid when a wide code point
// widens the buffer (which may move it: the buffer is re-read after every
// widening). Nothing there allocates except that widening.
//
// json::decode reads a copy of the input's characters, so that the values
// it allocates may move the input's buffer; every value under construction
// sits on the value stack (an open array or object is the block it fills),
// so a collection meets nothing half made. It declines whatever the parse
// rules reject or would raise on, and what it leaves to them: nesting
// deeper than MAX_DEPTH, and member names whose word test needs the lexer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boot/json.h"
#include "boot/routines.h"
#include "evaluator/stack.h"
#include "foundation/memory.h"
#include "foundation/platform.h"
#include "foundation/raise.h"
#include "foundation/unicode.h"
#include "services/scan_number.h"
#include "types/map.h"
#include "values/block.h"
#include "values/error_ids.h"
#include "values/string.h"
#include "values/symbol.h"
#include "values/word.h"

namespace kez {

namespace {

// The value of one hexadecimal digit, or -1.
int hex_digit(uint32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  return -1;
}

// The four hexadecimal digits from `i` of a text of `length` characters
// read by `at`, or -1 when fewer are left or one is no digit.
template <class At>
int32_t hex4(const At& at, uint32_t length, uint32_t i) {
  if (length - i < 4) return -1;
  int32_t v = 0;
  for (uint32_t k = 0; k < 4; k++) {
    int d = hex_digit(at(i + k));
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

// The code point of the escape whose backslash is at `i`, and the index
// after it; false when it is no valid escape. A high surrogate must be
// followed by the escape of a low one: the two give one code point. A low
// one that comes first stays as it is.
template <class At>
bool read_escape(const At& at, uint32_t length, uint32_t i, uint32_t& cp, uint32_t& next) {
  if (i + 1 >= length) return false;
  uint32_t c = at(i + 1);
  next = i + 2;
  switch (c) {
    case '"': case '\\': case '/': cp = c; return true;
    case 'b': cp = 0x08; return true;
    case 'f': cp = 0x0C; return true;
    case 'n': cp = 0x0A; return true;
    case 'r': cp = 0x0D; return true;
    case 't': cp = 0x09; return true;
    case 'u': break;
    default: return false;
  }
  int32_t v = hex4(at, length, i + 2);
  if (v < 0) return false;
  next = i + 6;
  cp = uint32_t(v);
  if (cp < 0xD800 || cp > 0xDBFF) return true;
  if (length - next < 6 || at(next) != '\\' || at(next + 1) != 'u') return false;
  int32_t low = hex4(at, length, next + 2);
  if (low < 0xDC00 || low > 0xDFFF) return false;
  cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(low) - 0xDC00);
  next += 6;
  return true;
}

}  // namespace

namespace boot {

namespace {

struct unescaper {
  node_t node;
  series_buffer* b;
  uint32_t unit;
  uint32_t length;  // characters from the buffer's first element

  uint32_t at(uint32_t i) const { return string::get_char(b->head_ptr() + i * unit, unit); }

  void put(uint32_t i, uint32_t cp) {
    uint32_t need = string::unit_for_store(cp);
    if (need > unit) {
      b = unicode::widen(node, need);
      unit = need;
    }
    string::put_char(b->head_ptr() + i * unit, unit, cp);
  }
};

// A failed escape raises invalid-data with the string, whose text before
// the escape is already resolved: the unread rest is moved down behind it
// first, so that the message shows one coherent text rather than leftovers.
void unescape() {
  Cell* s = stack::arguments();
  node_t node = s->w2;
  series_buffer* b = memory::buffer(node);
  unescaper u{node, b, b->unit(), b->used() / b->unit()};
  auto at = [&u](uint32_t i) { return u.at(i); };
  uint32_t r = s->w1, w = s->w1;
  while (r < u.length) {
    uint32_t c = u.at(r);
    uint32_t next = r + 1;
    if (c == '\\' && !read_escape(at, u.length, r, c, next)) {
      while (r < u.length) u.put(w++, u.at(r++));
      string::truncate_at(node, w);
      Cell bad = *s;
      fire(err::SCRIPT, err::script::INVALID_DATA, &bad);
    }
    u.put(w++, c);
    r = next;
  }
  string::truncate_at(node, w);
}

constexpr routine_entry JSON_ROUTINES[] = {
    {"_unescape", "str [string!]", unescape},
};

}  // namespace

void make_json_routines() { define_routines(JSON_ROUTINES); }

}  // namespace boot

namespace json {

namespace {

// Deepest nesting of arrays and objects decoded here. The parse rules keep
// at most 8 frames of their own a level (a member's value after the first
// member, the deepest way down) against their limit of 3,333 frames, so
// they reach at least 415 levels: below this depth they never hit their
// limit, and deeper documents are theirs.
constexpr uint32_t MAX_DEPTH = 300;
// Room the Kez body needs on the value stack besides its parse rules' own
// stack (the actions' calls): where less is left it may overflow, so the
// call is left to it.
constexpr uint32_t KEZ_CELLS = 1024;
constexpr uint32_t KEZ_FRAMES = 64;

inline bool is_blank(uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }

// What the word test of a member name answers.
enum class name_kind { word, text, unsure };

// The characters no word holds (the decoder's `not-word-char`).
bool is_not_word_char(uint32_t c) {
  switch (c) {
    case '/': case '\\': case '^': case ',': case '[': case ']': case '(': case ')': case '{':
    case '}': case '"': case '#': case '%': case '$': case '@': case ':': case ';': case '\n':
    case 0xA0: case ' ': case '\t': case '\r': case '<': case '>':
      return true;
    default:
      return false;
  }
}

// A character beyond ASCII that the lexer reads inside a word, also as its
// first character: it neither ends a word (the blanks beyond ASCII do) nor
// is skipped (a leading byte-order mark), and has a UTF-8 form.
bool is_plain_high(uint32_t c) {
  if (c < 0xA1 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  return c != 0x1680 && c != 0x180E && !(c >= 0x2000 && c <= 0x200B) && c != 0x2028 &&
         c != 0x2029 && c != 0x202F && c != 0x205F && c != 0x3000 && c != 0xFEFF;
}

inline bool is_letter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Punctuation the lexer reads inside a word that begins with a letter.
bool is_word_punctuation(uint32_t c) {
  switch (c) {
    case '-': case '+': case '.': case '\'': case '!': case '&': case '*': case '?': case '|':
    case '~': case '`': case '=': case '_':
      return true;
    default:
      return false;
  }
}

// The decoder's test of a member name: a word when the name matches
// [word-1st any word-char] and reads back as that same word, else a
// string. A name that passes the character test is a word for sure when it
// begins with a letter (or "_", or a plain character beyond ASCII) and
// holds only letters, digits, plain characters beyond ASCII and word
// punctuation; any other (a leading sign or point, control characters,
// blanks beyond ASCII) needs the lexer's answer, which is left to the Kez
// body.
template <class C>
name_kind classify(const C* s, uint32_t n) {
  if (n == 0) return name_kind::text;
  uint32_t first = s[0];
  if (is_not_word_char(first) || is_digit(first) || first == '\'') return name_kind::text;
  bool sure = is_letter(first) || first == '_' || is_plain_high(first);
  for (uint32_t i = 1; i < n; i++) {
    uint32_t c = s[i];
    if (is_not_word_char(c)) return name_kind::text;
    if (!(is_letter(c) || is_digit(c) || is_word_punctuation(c) || is_plain_high(c))) sure = false;
  }
  return sure ? name_kind::word : name_kind::unsure;
}

// Copies n characters between units, narrowing or widening each.
template <class To, class From>
void copy_units(uint8_t* to, const From* from, uint32_t n) {
  To* t = reinterpret_cast<To*>(to);
  for (uint32_t i = 0; i < n; i++) t[i] = To(from[i]);
}

// A new string! of the n characters at `chars` into `out` (a value-stack
// cell), in the narrowest unit that holds them.
template <class C>
void make_string(Cell* out, const C* chars, uint32_t n) {
  uint32_t top = 0;
  if constexpr (sizeof(C) > 1)
    for (uint32_t i = 0; i < n; i++) top |= chars[i];
  uint32_t unit = top < 0x100 ? 1 : top < 0x10000 ? 2 : 4;
  string::make_at(out, n, unit);
  series_buffer* b = GET_BUFFER(out);
  uint8_t* to = b->data();
  if (sizeof(C) == unit) {
    if (n) std::memcpy(to, chars, size_t(n) * unit);
  } else if (unit == 1) {
    copy_units<uint8_t>(to, chars, n);
  } else if (unit == 2) {
    copy_units<uint16_t>(to, chars, n);
  } else {
    copy_units<uint32_t>(to, chars, n);
  }
  b->tail = n * unit;
}

// What each member name met so far (the text of a literal without
// escapes, in the document's copy) stands for: its word, or none! for a
// string. A document repeats its few names many times. Open addressing,
// probed linearly, at most half full.
template <class C>
class name_table {
 public:
  static uint32_t hash(const C* s, uint32_t n) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < n; i++) h = (h ^ uint32_t(s[i])) * 16777619u;
    return h;
  }

  const Cell* find(const C* s, uint32_t n, uint32_t h) const {
    for (uint32_t i = h & mask;; i = (i + 1) & mask) {
      const slot& e = slots[i];
      if (!e.text) return nullptr;
      if (e.hash == h && e.size == n && std::memcmp(e.text, s, size_t(n) * sizeof(C)) == 0)
        return &e.value;
    }
  }

  void add(const C* s, uint32_t n, uint32_t h, Cell value) {
    if (2 * (used + 1) > slots.size()) grow();
    insert(slot{s, n, h, value});
    used++;
  }

 private:
  struct slot {
    const C* text;
    uint32_t size;
    uint32_t hash;
    Cell value;
  };
  std::vector<slot> slots = std::vector<slot>(64);
  uint32_t mask = 63;
  uint32_t used = 0;

  void insert(const slot& e) {
    uint32_t i = e.hash & mask;
    while (slots[i].text) i = (i + 1) & mask;
    slots[i] = e;
  }

  void grow() {
    std::vector<slot> old(slots.size() * 2);
    old.swap(slots);
    mask = uint32_t(slots.size() - 1);
    for (const slot& e : old)
      if (e.text) insert(e);
  }
};

// One document of characters of type C.
template <class C>
class decoder {
 public:
  // `marker` is the input cell's new-line marker (CELL_NEW_LINE or 0).
  decoder(const C* begin, const C* end, uint32_t marker) : p(begin), end(end), marker(marker) {}

  // The whole text as one value into `out` (a value-stack cell).
  bool document(Cell* out) {
    if (!value(out) || p != end) return false;
    mark(out);
    return true;
  }

 private:
  const C* p;
  const C* end;
  uint32_t marker;
  uint32_t depth = 0;
  std::vector<uint32_t> chars;  // an escaped literal's characters
  std::string text;             // a number's or a name's bytes
  name_table<C> names;

  void skip_blanks() {
    while (p < end && is_blank(*p)) p++;
  }

  bool at(uint32_t c) const { return p < end && *p == c; }

  // Blanks, a value, blanks.
  bool value(Cell* out) {
    skip_blanks();
    if (p == end) return false;
    bool ok;
    switch (*p) {
      case '"': p++; ok = literal(out); break;
      case '{': p++; ok = object(out); break;
      case '[': p++; ok = array(out); break;
      case 't': ok = keyword("true", make_logic(true), out); break;
      case 'f': ok = keyword("false", make_logic(false), out); break;
      case 'n': ok = keyword("null", make_none(), out); break;
      default: ok = number(out); break;
    }
    skip_blanks();
    return ok;
  }

  // The Kez body copies a literal's text out of the input, and the copy
  // keeps the input cell's new-line marker: a non-empty string takes it
  // where it stands as an item or as the result (make map! clears the
  // markers of a map's keys and values).
  void mark(Cell* v) const {
    if (TYPE_OF(v) == TYPE_STRING && string::rs_length(v) > 0) v->header |= marker;
  }

  bool keyword(std::string_view word, Cell v, Cell* out) {
    if (size_t(end - p) < word.size()) return false;
    for (char c : word)
      if (*p++ != uint32_t(c)) return false;
    *out = v;
    return true;
  }

  // The text of a string literal after its opening quote: its bounds
  // [s, e), and whether it holds an escape. The closing quote is passed.
  bool scan_literal(const C*& s, const C*& e, bool& escaped) {
    s = p;
    escaped = false;
    while (true) {
      while (p < end && *p >= 0x20 && *p != '"' && *p != '\\') p++;
      if (p == end || *p < 0x20) return false;
      if (*p == '"') break;
      escaped = true;
      if (end - p < 2) return false;
      switch (p[1]) {
        case '"': case 't': case '\\': case '/': case 'n': case 'r': case 'b': case 'f':
          p += 2;
          break;
        case 'u':
          if (end - p < 6) return false;
          for (int k = 2; k < 6; k++)
            if (hex_digit(p[k]) < 0) return false;
          p += 6;
          break;
        default:
          return false;
      }
    }
    e = p++;
    return true;
  }

  // The characters of an escaped literal's text into `chars`; false where
  // unescape would raise (a high surrogate alone).
  bool unescape_into(const C* s, const C* e) {
    chars.clear();
    uint32_t n = uint32_t(e - s);
    auto at = [s](uint32_t i) { return uint32_t(s[i]); };
    for (uint32_t i = 0; i < n;) {
      uint32_t c = s[i];
      if (c != '\\') {
        chars.push_back(c);
        i++;
        continue;
      }
      uint32_t next;
      if (!read_escape(at, n, i, c, next)) return false;
      chars.push_back(c);
      i = next;
    }
    return true;
  }

  bool literal(Cell* out) {
    const C *s, *e;
    bool escaped;
    if (!scan_literal(s, e, escaped)) return false;
    if (!escaped) {
      make_string(out, s, uint32_t(e - s));
      return true;
    }
    if (!unescape_into(s, e)) return false;
    make_string(out, chars.data(), uint32_t(chars.size()));
    return true;
  }

  // The word of a name (the code points at `s`) that the test found sure.
  template <class D>
  Cell name_word(const D* s, uint32_t n) {
    text.clear();
    for (uint32_t i = 0; i < n; i++) {
      uint8_t bytes[4];
      int k = unicode::cp_to_utf8(uint32_t(s[i]), bytes);
      text.append(reinterpret_cast<const char*>(bytes), size_t(k));
    }
    return word::make_global(symbol::make_alt(text.data(), uint32_t(text.size())));
  }

  // A member name after its opening quote, as the key: a word or a string.
  bool name(Cell* out) {
    const C *s, *e;
    bool escaped;
    if (!scan_literal(s, e, escaped)) return false;
    uint32_t n = uint32_t(e - s);
    if (escaped) {
      if (!unescape_into(s, e)) return false;
      switch (classify(chars.data(), uint32_t(chars.size()))) {
        case name_kind::word: *out = name_word(chars.data(), uint32_t(chars.size())); return true;
        case name_kind::text: make_string(out, chars.data(), uint32_t(chars.size())); return true;
        default: return false;
      }
    }
    Cell known;
    uint32_t hash = names.hash(s, n);
    if (const Cell* found = names.find(s, n, hash)) {
      known = *found;
    } else {
      switch (classify(s, n)) {
        case name_kind::word: known = name_word(s, n); break;
        case name_kind::text: known = make_none(); break;
        default: return false;
      }
      names.add(s, n, hash, known);
    }
    if (TYPE_OF(&known) == TYPE_NONE) make_string(out, s, n);
    else *out = known;
    return true;
  }

  // A number, read as the same text in Kez source: an integer! when it has
  // neither fraction nor exponent and fits 32 bits, else a float!.
  bool number(Cell* out) {
    const C* s = p;
    if (at('-')) p++;
    if (p == end || !is_digit(*p)) return false;
    if (*p++ != '0')
      while (p < end && is_digit(*p)) p++;
    const C* digits_end = p;
    if (at('.') && p + 1 < end && is_digit(p[1])) {
      p += 2;
      while (p < end && is_digit(*p)) p++;
    }
    if (at('e') || at('E')) {
      const C* q = p + 1;
      if (q < end && (*q == '+' || *q == '-')) q++;
      if (q < end && is_digit(*q)) {
        p = q + 1;
        while (p < end && is_digit(*p)) p++;
      }
    }
    if (p == digits_end) {
      bool negative = *s == '-';
      const C* d = s + negative;
      if (digits_end - d <= 10) {
        int64_t v = 0;
        for (; d < digits_end; d++) v = v * 10 + (*d - '0');
        if (negative) v = -v;
        if (v >= INT32_MIN && v <= INT32_MAX) {
          *out = make_integer(int32_t(v));
          return true;
        }
      }
    }
    text.assign(s, p);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    double d;
    if (!lexer::read_float_token(bytes, bytes + text.size(), &d)) return false;
    *out = make_float(d);
    return true;
  }

  // An array's items or an object's members after the opening bracket, up
  // to the closing one, each read by `one` into the block `out` through a
  // value-stack cell of its own.
  template <class F>
  bool sequence(Cell* out, uint32_t close, F one) {
    if (++depth > MAX_DEPTH || platform::stack_exhausted()) return false;
    block::make_at(out, 8);
    skip_blanks();
    if (!at(close)) {
      Cell* item = stack::push_unset();
      while (true) {
        if (!one(out, item)) return false;
        if (!at(',')) break;
        p++;
      }
      stack::pop(1);
      if (!at(close)) return false;
    }
    p++;
    depth--;
    return true;
  }

  bool array(Cell* out) {
    return sequence(out, ']', [this](Cell* list, Cell* item) {
      if (!value(item)) return false;
      mark(item);
      block::rs_append(list, item);
      return true;
    });
  }

  // The members go to a block of key/value pairs, which then becomes the
  // map in place (later duplicates of a key give the first its value).
  bool object(Cell* out) {
    auto member = [this](Cell* pairs, Cell* item) {
      skip_blanks();
      if (!at('"')) return false;
      p++;
      if (!name(item)) return false;
      block::rs_append(pairs, item);
      skip_blanks();
      if (!at(':')) return false;
      p++;
      if (!value(item)) return false;
      block::rs_append(pairs, item);
      return true;
    };
    if (!sequence(out, '}', member)) return false;
    map::make_at(out, out, uint32_t(block::rs_length(out)));
    return true;
  }
};

template <class C>
bool decode_units(const uint8_t* units, uint32_t n, uint32_t marker, Cell* out) {
  const auto* begin = reinterpret_cast<const C*>(units);
  decoder<C> d(begin, begin + n, marker);
  return d.document(out);
}

}  // namespace

bool decode(const Cell* input, Cell* out) {
  if (stack::top + KEZ_CELLS + 2 * MAX_DEPTH >= stack::CELLS_LIMIT ||
      stack::frames_top + KEZ_FRAMES >= stack::FRAMES_LIMIT)
    return false;
  // A copy of the characters: the values made may move the input's buffer.
  Cell s = *input;
  series_buffer* b = GET_BUFFER(&s);
  uint32_t unit = b->unit();
  uint32_t n = string::rs_length(&s);
  std::unique_ptr<uint8_t[]> units(new uint8_t[size_t(n) * unit + 1]);
  std::memcpy(units.get(), b->head_ptr() + size_t(s.w1) * unit, size_t(n) * unit);
  Cell* saved = stack::top;
  Cell* value = stack::push_unset();
  uint32_t marker = s.header & CELL_NEW_LINE;
  bool ok = unit == 1   ? decode_units<uint8_t>(units.get(), n, marker, value)
            : unit == 2 ? decode_units<char16_t>(units.get(), n, marker, value)
                        : decode_units<char32_t>(units.get(), n, marker, value);
  if (ok) *out = *value;
  stack::top = saved;
  return ok;
}

}  // namespace json
}  // namespace kez
