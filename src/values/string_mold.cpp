// Forming and molding strings, and the caret escapes that char! and the
// quoted file! form share.
//
// A molded string must load back as the same text: short single-line texts
// go between double quotes with every special character escaped; long
// texts, texts with three or more line feeds and texts holding a double
// quote go between braces, where a brace is written bare only when the
// braces stay balanced (an unmatched one gets a caret). Forming copies the
// characters as they are.
#include <algorithm>
#include <array>
#include <vector>

#include "values/string.h"

namespace kez::string {

namespace {

// The character written after a caret for the code points 0-94 that have one.
constexpr char CONTROL_ESCAPES[] = "@ABCDEFGH-/KLMNOPQRSTUVWXYZ[\\]^_";

// Texts at least this long, or with at least this many line feeds, mold in braces.
constexpr uint32_t BRACE_LENGTH = 50;
constexpr uint32_t BRACE_LINES = 3;

// What the scan before molding notes of a code point below 256 (any above
// is K_HIGH alone).
enum : uint8_t { K_QUOTE = 1, K_LF = 2, K_BRACE = 4, K_ESCAPE = 8, K_HIGH = 16 };
constexpr std::array<uint8_t, 256> make_kinds() {
  std::array<uint8_t, 256> k{};
  for (uint32_t c = 0; c < 256; c++) {
    uint8_t f = 0;
    if (c == '"') f |= K_QUOTE;
    if (c == '\n') f |= K_LF;
    if (c == '{' || c == '}') f |= K_BRACE;
    // Written with a caret whatever the mode.
    if (c < 32 || c == '^' || c == 127 || (c >= 128 && c <= 159)) f |= K_ESCAPE;
    if (c >= 128) f |= K_HIGH;
    k[c] = f;
  }
  return k;
}
constexpr std::array<uint8_t, 256> KINDS = make_kinds();

char escape_of(uint32_t cp) {
  if (cp < 32) return CONTROL_ESCAPES[cp];
  if (cp == '"') return '"';
  if (cp == '^') return '^';
  return 0;
}

}  // namespace

void append_escaped_char(Cell* out, uint32_t cp, bool all) {
  node_t node = out->w2;
  if (cp == 30 || (cp >= 128 && cp <= 159) || (all && cp > 127)) {
    append_literal(out, "^(");
    append_literal(out, to_hex(int32_t(cp), true));
    append_char(node, ')');
    return;
  }
  if (char e = cp < 95 ? escape_of(cp) : 0) {
    append_char(node, '^');
    append_char(node, uint8_t(e));
    return;
  }
  if (cp == 127) {
    append_literal(out, "^~");
    return;
  }
  append_char(node, cp);
}

int32_t form(const Cell* s, Cell* out, int32_t part) {
  Cell v = *s;
  uint32_t n = rs_length(&v);
  append_string(out, &v, -1);
  return part - int32_t(std::min<uint32_t>(n, 0x7FFFFFFF));
}

namespace {

// Position (from the range's start) of the first opening brace that no
// later closing brace closes, or the range's length when all are closed.
uint32_t first_unclosed_brace(const uint8_t* p, uint32_t unit, uint32_t n) {
  std::vector<uint32_t> open;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t c = get_char(p + uint64_t(i) * unit, unit);
    if (c == '{') open.push_back(i);
    else if (c == '}' && !open.empty()) open.pop_back();
  }
  return open.empty() ? n : open.front();
}

// Whether a molded text writes `c` as it is: no caret escape, and in
// braces no brace (which may need one) but a bare double quote.
inline bool written_plain(uint32_t c, bool braces, bool all) {
  if (c < 32 || c == '^' || c == 127 || (c >= 128 && c <= 159) || (all && c > 127)) return false;
  if (braces) return c != '{' && c != '}';
  return c != '"';
}

// How many characters from absolute index `from` (at most `n`) are written
// as they are.
uint32_t plain_run(const Cell* v, uint32_t from, uint32_t n, bool braces, bool all) {
  series_buffer* b = GET_BUFFER(v);
  uint32_t unit = b->unit();
  const uint8_t* p = b->head_ptr() + uint64_t(from) * unit;
  uint32_t i = 0;
  if (unit == 1) {
    while (i < n && written_plain(p[i], braces, all)) i++;
  } else {
    while (i < n && written_plain(get_char(p + uint64_t(i) * unit, unit), braces, all)) i++;
  }
  return i;
}

}  // namespace

int32_t mold(const Cell* s, Cell* out, bool, bool all, bool, int32_t part, int32_t) {
  Cell v = *s;
  v.w1 = std::min(v.w1, rs_abs_length(&v));
  uint32_t length = rs_length(&v);
  uint32_t n = part <= 0 ? 0 : std::min<uint32_t>(length, uint32_t(part));
  uint32_t quotes = 0, lines = 0;
  uint8_t seen = 0;
  {
    series_buffer* b = GET_BUFFER(&v);
    uint32_t unit = b->unit();
    const uint8_t* p = b->head_ptr() + uint64_t(v.w1) * unit;
    auto note = [&](uint8_t k) {
      seen |= k;
      quotes += k & K_QUOTE;
      lines += (k & K_LF) >> 1;
    };
    if (unit == 1) {
      for (uint32_t i = 0; i < n; i++) note(KINDS[p[i]]);
    } else {
      for (uint32_t i = 0; i < n; i++) {
        uint32_t c = get_char(p + uint64_t(i) * unit, unit);
        note(c < 256 ? KINDS[c] : uint8_t(K_HIGH));
      }
    }
  }
  bool braces = lines >= BRACE_LINES || quotes > 0 || length >= BRACE_LENGTH;
  node_t node = out->w2;
  append_char(node, braces ? '{' : '"');
  uint32_t unclosed = n;
  bool brace_seen = braces && (seen & K_BRACE);
  if (brace_seen) {
    series_buffer* b = GET_BUFFER(&v);
    unclosed = first_unclosed_brace(b->head_ptr() + uint64_t(v.w1) * b->unit(), b->unit(), n);
  }
  uint32_t depth = 0;
  bool apart = v.w2 != node;
  bool escapes = (seen & K_ESCAPE) || (all && (seen & K_HIGH));
  uint32_t todo = n;
  if (apart && !escapes && !brace_seen) {
    // Every character is written as it is (a double quote only in braces).
    append_chars(node, &v, v.w1, n);
    todo = 0;
  }
  for (uint32_t i = 0; i < todo; i++) {
    if (apart) {
      // A run of characters written as they are goes in one step.
      uint32_t run = plain_run(&v, v.w1 + i, todo - i, braces, all);
      if (run) {
        append_chars(node, &v, v.w1 + i, run);
        i += run - 1;
        continue;
      }
    }
    // Appending may move the source when it is the output itself: re-read.
    uint32_t c = rs_abs_at(&v, v.w1 + i);
    if (!braces) {
      append_escaped_char(out, c, all);
      continue;
    }
    switch (c) {
      case '{':
        if (i < unclosed) {
          depth++;
        } else {
          append_char(node, '^');
        }
        append_char(node, '{');
        break;
      case '}':
        if (depth > 0) depth--;
        else append_char(node, '^');
        append_char(node, '}');
        break;
      case '"': append_char(node, '"'); break;
      default: append_escaped_char(out, c, all);
    }
  }
  append_char(node, braces ? '}' : '"');
  return part - int32_t(n) - 2;
}

}  // namespace kez::string
