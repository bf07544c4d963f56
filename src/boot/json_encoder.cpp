// json::encode: the text `to-json` writes of a value, in one walk.
//
// The text is gathered outside the collector's heap, in the narrowest unit
// that holds it, and becomes a string! once complete, so the walk allocates
// only where it takes a value's text from its own form or mold (a file!, a
// date...) or the keys of a map or object (`words-of`, as the Kez body
// does): it re-reads every series through its node after each of those,
// and keeps what they make on the value stack. It declines where the Kez
// body would raise (a container inside itself) and on what it leaves to it:
// values without a plain text form (functions, errors, unset! ...), and
// nesting deeper than the Kez body's recursion could surely go from here.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "boot/json.h"
#include "evaluator/actions.h"
#include "evaluator/stack.h"
#include "foundation/float_text.h"
#include "foundation/memory.h"
#include "foundation/platform.h"
#include "values/block.h"
#include "values/string.h"
#include "values/symbol.h"
#include "values/words.h"

namespace kez::json {

namespace {

// Stack room the Kez body takes for each level of nesting (measured: 39
// cells and 8 frames for an object's member, the most), with a margin, and
// for the value at the bottom of it all.
constexpr uint32_t KEZ_LEVEL_CELLS = 48;
constexpr uint32_t KEZ_LEVEL_FRAMES = 12;
constexpr uint32_t KEZ_BASE_CELLS = 512;
constexpr uint32_t KEZ_BASE_FRAMES = 64;

// Text in characters of 1, 2 or 4 bytes, widened when a wider one comes.
class text_sink {
 public:
  text_sink() = default;
  text_sink(const text_sink&) = delete;
  text_sink& operator=(const text_sink&) = delete;
  ~text_sink() { std::free(bytes); }

  void put(uint32_t c) {
    if (c > limit()) widen(c);
    grow(1);
    store(count++, c);
  }

  void put_ascii(std::string_view s) {
    grow(s.size());
    if (unit == 1) {
      std::memcpy(bytes + count, s.data(), s.size());
      count += s.size();
    } else {
      for (char c : s) store(count++, uint8_t(c));
    }
  }

  // n characters of the type C.
  template <class C>
  void put_run(const C* chars, size_t n) {
    if (sizeof(C) > unit) {
      uint32_t top = 0;
      for (size_t i = 0; i < n; i++) top |= chars[i];
      if (top > limit()) widen(top);
    }
    grow(n);
    if (sizeof(C) == unit) {
      std::memcpy(bytes + count * unit, chars, n * unit);
      count += n;
    } else {
      for (size_t i = 0; i < n; i++) store(count++, chars[i]);
    }
  }

  // A new string! of the text into `out` (a value-stack cell).
  void make_string(Cell* out) const {
    string::make_at(out, uint32_t(count), unit);
    series_buffer* b = GET_BUFFER(out);
    if (count) std::memcpy(b->data(), bytes, count * unit);
    b->tail = uint32_t(count * unit);
  }

 private:
  uint8_t* bytes = nullptr;
  size_t room = 0;  // bytes
  size_t count = 0;
  uint32_t unit = 1;

  uint32_t limit() const { return unit == 1 ? 0xFF : unit == 2 ? 0xFFFF : 0xFFFFFFFF; }

  void grow(size_t n) {
    size_t need = (count + n) * unit;
    if (need > room) resize(std::max(need, room * 2));
  }

  void resize(size_t size) {
    auto* b = static_cast<uint8_t*>(std::realloc(bytes, std::max<size_t>(size, 64)));
    if (!b) throw std::bad_alloc();
    bytes = b;
    room = std::max<size_t>(size, 64);
  }

  void store(size_t i, uint32_t c) { unicode::put_char(bytes + i * unit, unit, c); }

  // Rewrites the text in the unit a code point needs, from the end down.
  void widen(uint32_t c) {
    uint32_t to = c < 0x10000 ? 2 : 4;
    resize(std::max(room / unit * to, (count + 1) * to));
    for (size_t i = count; i-- > 0;)
      unicode::put_char(bytes + i * to, to, unicode::get_char(bytes + i * unit, unit));
    unit = to;
  }
};

const char HEX[] = "0123456789ABCDEF";

class encoder {
 public:
  encoder(const Cell* indent_in, bool ascii, uint32_t max_depth)
      : ascii(ascii), pretty(TYPE_OF(indent_in) == TYPE_STRING), max_depth(max_depth) {
    if (pretty) {
      Cell s = *indent_in;
      series_buffer* b = GET_BUFFER(&s);
      uint32_t unit = b->unit(), n = string::rs_length(&s);
      for (uint32_t i = 0; i < n; i++)
        indent.push_back(unicode::get_char(b->head_ptr() + size_t(s.w1 + i) * unit, unit));
    }
  }

  text_sink out;

  // Writes `v` (a copy outside any buffer); false to decline.
  bool value(const Cell* v, uint32_t depth) {
    switch (TYPE_OF(v)) {
      case TYPE_NONE: out.put_ascii("null"); return true;
      case TYPE_LOGIC: out.put_ascii(v->w1 ? "true" : "false"); return true;
      case TYPE_INTEGER: {
        char text[16];
        auto r = std::to_chars(text, text + sizeof text, get_integer(v));
        out.put_ascii(std::string_view(text, size_t(r.ptr - text)));
        return true;
      }
      // The shortest text that reads back as the same double; NaN and the
      // infinities have no JSON form.
      case TYPE_FLOAT:
      case TYPE_PERCENT: {
        char text[dtoa::FORM_BUFFER];
        int n = dtoa::form_float_to(text, get_float(v), 0, true);
        std::string_view t(text, size_t(n));
        out.put_ascii(t.find('#') == t.npos ? t : "null");
        return true;
      }
      case TYPE_STRING: string_value(v); return true;
      case TYPE_MAP:
      case TYPE_OBJECT: return entries(v, depth);
      case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
        text_of(v, false);
        return true;
      case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD:
      case TYPE_REFINEMENT: case TYPE_ISSUE: case TYPE_CHAR: case TYPE_PAIR: case TYPE_TUPLE:
      case TYPE_TIME: case TYPE_DATE: case TYPE_MONEY: case TYPE_DATATYPE: case TYPE_POINT2D:
      case TYPE_POINT3D: case TYPE_BINARY:
        text_of(v, true);
        return true;
      default:
        // Every other block kind is written as the block! of its items
        // from its head, which is what its conversion holds.
        if (block::is_block_type(TYPE_OF(v))) return items(v, depth);
        return false;
    }
  }

 private:
  bool ascii;
  bool pretty;
  uint32_t max_depth;
  std::vector<uint32_t> indent;
  uint32_t level = 0;
  // The nodes of the containers being written, outermost first: one met
  // again is inside itself, an error the Kez body raises (it compares the
  // values with `same?`, which also takes the position: a shared node at
  // another position is left to it as well).
  std::vector<node_t> parents;

  bool is_normal(uint32_t c) const {
    if (c < 0x20 || c == '"' || c == '\\') return false;
    return !ascii || c < 0x80;
  }

  void escape(uint32_t c) {
    char short_form = 0;
    switch (c) {
      case '"': short_form = '"'; break;
      case '\\': short_form = '\\'; break;
      case 0x08: short_form = 'b'; break;
      case 0x0C: short_form = 'f'; break;
      case 0x0A: short_form = 'n'; break;
      case 0x0D: short_form = 'r'; break;
      case 0x09: short_form = 't'; break;
      default: break;
    }
    if (short_form) {
      char text[2] = {'\\', short_form};
      out.put_ascii(std::string_view(text, 2));
      return;
    }
    // Beyond the first plane as a surrogate pair.
    if (c > 0xFFFF) {
      c -= 0x10000;
      escape_u(0xD800 + (c >> 10));
      c = 0xDC00 + (c & 1023);
    }
    escape_u(c);
  }

  void escape_u(uint32_t c) {
    char text[6] = {'\\', 'u', HEX[c >> 12 & 15], HEX[c >> 8 & 15], HEX[c >> 4 & 15], HEX[c & 15]};
    out.put_ascii(std::string_view(text, 6));
  }

  // The characters as a JSON string: runs that need no escape are copied
  // as they are.
  template <class C>
  void text(const C* chars, size_t n) {
    out.put('"');
    size_t i = 0;
    while (i < n) {
      size_t start = i;
      while (i < n && is_normal(chars[i])) i++;
      if (i > start) out.put_run(chars + start, i - start);
      if (i < n) escape(chars[i++]);
    }
    out.put('"');
  }

  // A string-like value's characters from its head. Nothing allocates
  // while they are read.
  void string_value(const Cell* s) {
    uint32_t n = string::rs_length(s);
    series_buffer* b = GET_BUFFER(s);
    const uint8_t* head = b->head_ptr() + size_t(s->w1) * b->unit();
    switch (b->unit()) {
      case 1: text(head, n); break;
      case 2: text(reinterpret_cast<const uint16_t*>(head), n); break;
      default: text(reinterpret_cast<const uint32_t*>(head), n); break;
    }
  }

  // The formed or molded text of a value, as a JSON string.
  void text_of(const Cell* v, bool mold) {
    Cell held = *v;
    Cell* s = string::push_new(16);
    if (mold) actions::mold(&held, s, false, false, false, 0x7FFFFFFF, 0);
    else actions::form(&held, s, 0x7FFFFFFF);
    string_value(s);
    stack::pop(1);
  }

  void new_line() {
    out.put('\n');
    for (uint32_t i = 0; i < level; i++)
      for (uint32_t c : indent) out.put(c);
  }

  // Enters a container: false when it lies too deep or inside itself.
  bool enter(node_t node, uint32_t depth) {
    if (depth >= max_depth || platform::stack_exhausted()) return false;
    for (node_t n : parents)
      if (n == node) return false;
    parents.push_back(node);
    return true;
  }

  // The opening bracket of a container with items.
  void open(char bracket) {
    out.put(uint32_t(bracket));
    if (pretty) {
      level++;
      new_line();
    }
  }

  void close(char bracket) {
    if (pretty) {
      level--;
      new_line();
    }
    out.put(uint32_t(bracket));
  }

  void separate() {
    out.put(',');
    if (pretty) new_line();
  }

  bool items(const Cell* v, uint32_t depth) {
    node_t node = v->w2;
    uint32_t i = v->w1;
    if (!enter(node, depth)) return false;
    if (block::rs_length(v) <= 0) {
      out.put_ascii("[]");
      parents.pop_back();
      return true;
    }
    open('[');
    for (bool first = true;; first = false, i++) {
      series_buffer* b = memory::buffer(node);
      if (i >= b->used() / sizeof(Cell)) break;
      Cell item = cell_head(b)[i];
      if (!first) separate();
      if (!value(&item, depth + 1)) return false;
    }
    close(']');
    parents.pop_back();
    return true;
  }

  bool entries(const Cell* v, uint32_t depth) {
    if (!enter(TYPE_OF(v) == TYPE_MAP ? v->w2 : v->w1, depth)) return false;
    bool ok = TYPE_OF(v) == TYPE_MAP && plain_keys(v) ? pairs(v, depth) : members(v, depth);
    if (ok) parents.pop_back();
    return ok;
  }

  // Opens a container's brackets at its first entry, or writes both when
  // it has none.
  void entry_separator(bool& first) {
    if (first) open('{');
    else separate();
    first = false;
  }

  void close_entries(bool first) {
    if (first) out.put_ascii("{}");
    else close('}');
  }

  // Whether every live key of a map is a string or a word (so all maps
  // load-json makes): then `select/case` of each of its words finds that
  // pair's own value, as the map holds no two keys strictly equal, and the
  // pairs are written as they stand.
  static bool plain_keys(const Cell* m) {
    series_buffer* b = GET_BUFFER(m);
    const Cell* cells = cell_head(b);
    uint32_t n = b->used() / sizeof(Cell);
    for (uint32_t pos = 0; pos + 1 < n; pos += 2) {
      if (cells[pos + 1].header == 0) continue;  // removed
      uint32_t t = TYPE_OF(cells + pos);
      if (t != TYPE_SET_WORD && t != TYPE_STRING) return false;
    }
    return true;
  }

  bool pairs(const Cell* m, uint32_t depth) {
    node_t node = m->w2;
    bool first = true;
    for (uint32_t pos = 0;; pos += 2) {
      series_buffer* b = memory::buffer(node);
      if (pos + 1 >= b->used() / sizeof(Cell)) break;
      Cell key = cell_head(b)[pos], item = cell_head(b)[pos + 1];
      if (item.header == 0) continue;
      entry_separator(first);
      if (!member(&key, &item, depth)) return false;
    }
    close_entries(first);
    return true;
  }

  // A map's or an object's words (`words-of`) and the value of each
  // (`select/case`), through their own actions as the Kez body takes them.
  bool members(const Cell* v, uint32_t depth) {
    Cell* container = stack::push(v);
    Cell* keys = stack::push(v);
    actions::get_reflect(keys)(keys, words::words);
    find_options by_case;
    by_case.case_sensitive = true;
    bool first = true;
    for (uint32_t i = 0; i < uint32_t(std::max(block::rs_length(keys), 0)); i++) {
      Cell key = block::rs_head(keys)[i];
      Cell* slot = stack::push(container);
      actions::get_select(slot)(slot, &key, by_case);
      Cell item = *slot;
      stack::pop(1);
      entry_separator(first);
      if (!member(&key, &item, depth)) return false;
    }
    close_entries(first);
    stack::pop(2);
    return true;
  }

  bool member(const Cell* key, const Cell* item, uint32_t depth) {
    key_text(key);
    out.put(':');
    if (pretty) out.put(' ');
    return value(item, depth + 1);
  }

  // A key as a JSON string: a string as it is, a word as its spelling, any
  // other key molded.
  void key_text(const Cell* key) {
    switch (TYPE_OF(key)) {
      case TYPE_STRING: string_value(key); return;
      case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: {
        Cell name = make_series(TYPE_STRING, symbol::cache_string(key->w2));
        string_value(&name);
        return;
      }
      default: text_of(key, true); return;
    }
  }
};

}  // namespace

bool encode(const Cell* value, const Cell* indent, bool ascii, Cell* out) {
  int64_t cells = stack::CELLS_LIMIT - stack::top - int64_t(KEZ_BASE_CELLS);
  int64_t frames = stack::FRAMES_LIMIT - stack::frames_top - int64_t(KEZ_BASE_FRAMES);
  if (cells <= 0 || frames <= 0) return false;
  auto max_depth = uint32_t(std::min(cells / KEZ_LEVEL_CELLS, frames / KEZ_LEVEL_FRAMES));
  Cell* saved = stack::top;
  encoder e(indent, ascii, max_depth);
  Cell v = *value;
  bool ok = e.value(&v, 0);
  stack::top = saved;
  if (ok) {
    Cell* text = stack::push_unset();
    e.out.make_string(text);
    *out = *text;
    stack::top = saved;
  }
  return ok;
}

}  // namespace kez::json
