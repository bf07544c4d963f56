// Strings: the character primitives and the actions of string! that change
// text (make, to, append, insert, change, swap, take, trim, path access,
// compare).
//
// Every change goes through `splice`, which replaces a range of a buffer by
// copies of a source range in one step: it takes the source's characters
// before it widens or grows anything (a source in the same buffer is copied
// aside first), so appending a string to itself or inserting it into itself
// reads the old text. Buffers are re-read through their node after every call
// that may allocate. Checks that can fail run before the first change.
#include "values/string.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "evaluator/stack.h"
#include "foundation/casefold.h"
#include "foundation/float_text.h"
#include "foundation/raise.h"
#include "foundation/unicode.h"
#include "values/block.h"
#include "values/error_ids.h"
#include "values/ownership.h"
#include "values/registry.h"
#include "values/word.h"
#include "values/words.h"

namespace kez::string {

namespace {

// Characters in a buffer (a shift for the text units, which are the common case).
inline uint32_t buffer_chars(series_buffer* b) {
  // The count runs from the buffer's first element, so characters before a value's head are
  // included. Ten used bytes hold ten characters at unit 1, five at unit 2 and two at unit 4.
  uint32_t unit = b->unit();
  return unit == 1 ? b->used() : unit == 2 ? b->used() >> 1 : b->used() / unit;
}

// These are the three widths a text buffer may have. A wide vector element or a cell is also a
// series unit, so buffers reached through a cell are checked before their bytes are read as
// characters.
inline bool is_unit(uint32_t unit) { return unit == 1 || unit == 2 || unit == 4; }
inline void check_unit(uint32_t unit) {
  if (!is_unit(unit)) unicode::bad_unit();
}

[[noreturn]] void no_memory() { fire(err::INTERNAL, err::internal::NO_MEMORY); }

// Copies `n` characters from `from`, in units of `from_unit`, to `to`, in
// units of `to_unit`, wide enough for each: one move when the units agree.
void copy_units(uint8_t* to, uint32_t to_unit, const uint8_t* from, uint32_t from_unit,
                uint64_t n) {
  // memcpy needs ranges that do not overlap. That is one reason splice copies a source in the
  // target's own buffer aside when the change could move it.
  if (to_unit == from_unit) {
    std::memcpy(to, from, n * to_unit);
    return;
  }
  for (uint64_t i = 0; i < n; i++)
    put_char(to + i * to_unit, to_unit, get_char(from + i * from_unit, from_unit));
}

}  // namespace

// --- Making ------------------------------------------------------------------

Cell* make_at(Cell* cell, uint32_t capacity, uint32_t unit) {
  *cell = make_unset();
  // The cell was made unset first, so it does not show its old series during the allocation.
  // Nothing refers to the new node yet, which is why it is stored straight afterwards.
  node_t node = memory::alloc_codepoints(capacity, unit);
  *cell = make_series(TYPE_STRING, node);
  return cell;
}

Cell* push_new(uint32_t capacity) {
  // The stack slot is taken before the buffer is made, so the new string goes directly into a slot
  // that holds it. The caller pops it when done.
  Cell* c = stack::push_unset();
  return make_at(c, capacity, 1);
}

Cell* push(const Cell* s) { return stack::push(s); }

Cell* load_at(const char* bytes, uint32_t length, Cell* cell, uint32_t type) {
  *cell = make_unset();
  node_t node = unicode::load_utf8_new(reinterpret_cast<const uint8_t*>(bytes), length);
  *cell = make_series(type, node);
  return cell;
}

Cell* load(std::string_view utf8) {
  Cell* c = stack::push_unset();
  return load_at(utf8.data(), uint32_t(utf8.size()), c);
}

// The string lives on the stack while the block may grow to take it. The result is the slot given
// by rs_append, not the stack slot, which is popped.
Cell* load_in(std::string_view utf8, Cell* block) {
  Cell* s = load(utf8);
  Cell* slot = block::rs_append(block, s);
  stack::pop(1);
  return slot;
}

// --- Reading -----------------------------------------------------------------

uint32_t rs_length(const Cell* s) {
  series_buffer* b = GET_BUFFER(s);
  uint32_t n = buffer_chars(b);
  // Another value may have shortened the buffer, leaving this head past the tail. With a head of 7
  // and 5 characters the plain subtraction would wrap to a huge unsigned number, so 0 is answered.
  return s->w1 < n ? n - s->w1 : 0;
}

uint32_t rs_abs_length(const Cell* s) { return buffer_chars(GET_BUFFER(s)); }

// Unlike rs_length this writes to the cell: a head past the tail is pulled back to it. The pointer
// goes straight into the buffer, so it must be fetched again after a call that may allocate.
uint8_t* rs_head(Cell* s) {
  series_buffer* b = GET_BUFFER(s);
  uint32_t n = buffer_chars(b);
  if (s->w1 > n) s->w1 = n;
  return b->head_ptr() + uint64_t(s->w1) * b->unit();
}

uint8_t* rs_tail(const Cell* s) { return GET_BUFFER(s)->tail_ptr(); }
bool rs_tail_q(const Cell* s) { return rs_length(s) == 0; }

bool rs_skip(Cell* s, int32_t n) {
  uint32_t total = rs_abs_length(s);
  // The sum is done in 64 bits so that neither a negative n nor a large one wraps. With 5
  // characters and the head at 3, skipping 2 sets the head to 5 and answers true, skipping 3
  // leaves it at 3 and answers true, and skipping -9 sets it to 0 and answers false.
  int64_t at = int64_t(std::min(s->w1, total)) + n;
  if (at < 0) at = 0;
  if (at > int64_t(total)) return true;
  s->w1 = uint32_t(at);
  return uint32_t(at) == total;
}

// The index counts from the buffer's first character and is not checked here, so callers must make
// sure it lies before the tail.
uint32_t rs_abs_at(const Cell* s, uint32_t index) {
  series_buffer* b = GET_BUFFER(s);
  return get_char(b->head_ptr() + uint64_t(index) * b->unit(), b->unit());
}

void rs_reset(Cell* s) {
  series_buffer* b = GET_BUFFER(s);
  // Going back to one-byte units is sound because the tail is moved to the head in the next step:
  // no wider character is left to be misread. Other values on the same buffer see it emptied too.
  b->flags = (b->flags & ~SERIES_UNIT_MASK) | 1;
  b->tail = b->head;
  s->w1 = 0;
}

std::string to_utf8(const Cell* s, int32_t limit) {
  std::string out;
  series_buffer* b = GET_BUFFER(s);
  uint32_t unit = b->unit();
  uint32_t n = rs_length(s);
  // The limit counts characters, not bytes, and a negative one means no limit. A limit of 2 on
  // "aé" yields three bytes. The reserve below is therefore exact for ASCII and a lower bound for
  // other text.
  if (limit >= 0 && uint32_t(limit) < n) n = uint32_t(limit);
  const uint8_t* p = b->head_ptr() + uint64_t(s->w1) * unit;
  out.reserve(n);
  uint8_t seq[4];
  for (uint32_t i = 0; i < n; i++) {
    uint32_t cp = get_char(p + uint64_t(i) * unit, unit);
    if (cp < 0x80) {
      out.push_back(char(cp));
      continue;
    }
    int len = unicode::cp_to_utf8(cp, seq);
    out.append(reinterpret_cast<char*>(seq), size_t(len));
  }
  return out;
}

// The match is exact, without case folding, and the offset answered counts from the head rather
// than from the buffer's first character.
int32_t find_char(const Cell* s, uint32_t cp) {
  series_buffer* b = GET_BUFFER(s);
  uint32_t unit = b->unit();
  uint32_t n = rs_length(s);
  const uint8_t* p = b->head_ptr() + uint64_t(s->w1) * unit;
  for (uint32_t i = 0; i < n; i++) {
    if (get_char(p + uint64_t(i) * unit, unit) == cp) return int32_t(i);
  }
  return -1;
}

bool has_char(const Cell* s, uint32_t cp, uint32_t skip, bool case_sensitive) {
  series_buffer* b = GET_BUFFER(s);
  uint32_t unit = b->unit();
  uint32_t n = rs_length(s);
  // A step of 0 would keep the loop on the first character for good. With a step of 3 and 7
  // characters, offsets 0, 3 and 6 are tested.
  if (skip == 0) skip = 1;
  const uint8_t* p = b->head_ptr() + uint64_t(s->w1) * unit;
  // The wanted character is folded once here, and each character read is folded in the loop, so
  // both sides go through the same mapping.
  if (!case_sensitive) cp = case_folding::to_upper(cp);
  for (uint32_t i = 0; i < n; i += skip) {
    uint32_t c = get_char(p + uint64_t(i) * unit, unit);
    if (!case_sensitive) c = case_folding::to_upper(c);
    if (c == cp) return true;
  }
  return false;
}

bool match_c_string(const Cell* s, std::string_view bytes) {
  series_buffer* b = GET_BUFFER(s);
  uint32_t unit = b->unit();
  // This is a prefix test: text after the match does not matter, and empty bytes match at once.
  // Each byte is compared as one code point, so UTF-8 sequences are not decoded.
  if (rs_length(s) < bytes.size()) return false;
  const uint8_t* p = b->head_ptr() + uint64_t(s->w1) * unit;
  for (size_t i = 0; i < bytes.size(); i++) {
    if (get_char(p + i * unit, unit) != uint8_t(bytes[i])) return false;
  }
  return true;
}

// --- Changing characters ---------------------------------------------------------

series_buffer* widen(series_buffer* b, uint32_t, uint32_t to) {
  // The unnamed second argument has no effect. Widening goes through the node, so the caller must
  // go on with the returned buffer and drop the pointer it passed in.
  if (to != 2 && to != 4) unicode::bad_unit();
  return unicode::widen(b->node, to);
}

namespace {
series_buffer* ensure_unit(node_t node, uint32_t unit) {
  series_buffer* b = memory::buffer(node);
  check_unit(b->unit());
  // A buffer is widened when the character needs it and is otherwise left alone; it is not
  // narrowed here. Widening may move it, so callers replace their own pointer with the result.
  if (b->unit() < unit) b = unicode::widen(node, unit);
  return b;
}
}  // namespace

series_buffer* append_char(node_t node, uint32_t cp) {
  // The width is settled before the room is checked, because the room needed is one element in the
  // final unit. The reverse order could reserve one byte and then write two.
  series_buffer* b = ensure_unit(node, unit_for_append(cp));
  if (b->tail + b->unit() > b->size) b = memory::ensure_room(node, b->unit());
  put_char(b->tail_ptr(), b->unit(), cp);
  b->tail += b->unit();
  return b;
}

series_buffer* overwrite_char(node_t node, uint32_t index, uint32_t cp) {
  series_buffer* b = ensure_unit(node, unit_for_store(cp));
  uint32_t unit = b->unit();
  // `end` is the byte just past the character, counted from the head. If it exceeds the buffer,
  // room is asked for beyond the tail: with head 0, tail and size 4, unit 1 and index 4, `end` is
  // 5 and one more byte is requested.
  uint64_t end = (uint64_t(index) + 1) * unit;
  if (uint64_t(b->head) + end > b->size) {
    b = memory::ensure_room(node, uint64_t(b->head) + end - b->tail);
  }
  put_char(b->head_ptr() + uint64_t(index) * unit, unit, cp);
  // Overwriting an existing character leaves the tail where it is; writing just past the last one
  // moves the tail to take it in.
  if (uint64_t(b->head) + end > b->tail) b->tail = uint32_t(b->head + end);
  return b;
}

series_buffer* insert_char(node_t node, uint32_t index, uint32_t cp) {
  series_buffer* b = ensure_unit(node, unit_for_store(cp));
  b = memory::ensure_room(node, b->unit());
  uint32_t unit = b->unit();
  // An index past the tail is cut to it, which turns the insertion into an append. The address is
  // computed after ensure_room, since that call may move the buffer.
  index = std::min(index, buffer_chars(b));
  uint8_t* at = b->head_ptr() + uint64_t(index) * unit;
  // The old and new places of the moved text overlap, so this must be memmove. memcpy could
  // overwrite characters not yet copied.
  std::memmove(at + unit, at, size_t(b->tail_ptr() - at));
  put_char(at, unit, cp);
  b->tail += unit;
  return b;
}

series_buffer* poke_char(node_t node, uint32_t byte_offset, uint32_t cp) {
  series_buffer* b = memory::buffer(node);
  uint32_t unit = b->unit();
  check_unit(unit);
  uint32_t need = unit_for_store(cp);
  if (need > unit) {
    // The offset was measured in the old unit, so it is turned into a character index before
    // widening. Offset 6 in two-byte units is index 3, which becomes offset 12 in four-byte units.
    uint32_t index = byte_offset / unit;
    b = unicode::widen(node, need);
    unit = need;
    byte_offset = index * unit;
  }
  // The tail is not touched, so the position must already hold a character; use append_char or
  // overwrite_char to lengthen a string.
  put_char(b->head_ptr() + byte_offset, unit, cp);
  return b;
}

void remove_chars(Cell* s, uint32_t index, uint32_t n) {
  series_buffer* b = GET_BUFFER(s);
  uint32_t unit = b->unit();
  uint32_t total = buffer_chars(b);
  if (index >= total) return;
  // The index is absolute and the count is cut to what is there. Removing 5 characters at index 7
  // of 10 removes 3, moves no bytes and takes the tail back by 3 elements.
  n = std::min(n, total - index);
  uint8_t* at = b->head_ptr() + uint64_t(index) * unit;
  std::memmove(at, at + uint64_t(n) * unit, size_t(b->tail_ptr() - at - uint64_t(n) * unit));
  b->tail -= n * unit;
}

void truncate_at(node_t node, uint32_t index) {
  series_buffer* b = memory::buffer(node);
  uint64_t off = b->head + uint64_t(index) * b->unit();
  // An index at or past the tail changes nothing, so the call can shorten a string but cannot
  // lengthen it. The sum is in 64 bits so that a large index does not wrap into a small offset.
  if (off < b->tail) b->tail = uint32_t(off);
}

// The two lengths are in bytes, and the runs must lie next to each other. With lengths 2 and 3,
// "abcde" in one-byte units becomes "cdeab".
void swap_parts(uint8_t* at, uint32_t a, uint32_t b) { std::rotate(at, at + a, at + a + b); }

// --- Splicing ----------------------------------------------------------------------

namespace {

// Characters to write: `count` characters of a buffer from an absolute index,
// or (node 0) the code point `cp` once, needing `unit`.
struct text_source {
  // The source is kept as a node and an index, not as a pointer, so that it can still be found
  // after the target was widened or grown.
  node_t node = 0;
  uint32_t index = 0;
  uint32_t count = 0;
  uint32_t cp = 0;
  // For a buffer source this is the width its characters are stored in when the source is taken.
  // If that buffer is widened later, the source must be taken again.
  uint32_t unit = 1;
};

text_source source_of(const Cell* value, int32_t part) {
  Cell v = *value;
  text_source s;
  if (TYPE_OF(&v) == TYPE_CHAR) {
    s.cp = v.w2;
    s.count = 1;
    s.unit = unit_for_append(s.cp);
    return s;
  }
  // A symbol's second word is the node of its name. Viewed as a string! from its first character,
  // it can be read by the same code as other text.
  if (TYPE_OF(&v) == TYPE_SYMBOL) v = make_series(TYPE_STRING, v.w2);
  s.node = v.w2;
  series_buffer* b = memory::buffer(s.node);
  s.unit = b->unit();
  check_unit(s.unit);
  uint32_t total = buffer_chars(b);
  // The head is cut to the tail before the count is taken. With 10 characters, a head of 4 and a
  // part of 3 give index 4 and count 3, and a head of 12 gives count 0. A negative part takes
  // everything.
  s.index = std::min(v.w1, total);
  s.count = total - s.index;
  if (part >= 0 && uint32_t(part) < s.count) s.count = uint32_t(part);
  return s;
}

// Replaces `removed` characters at absolute index `at` of the target by
// `dup` copies of the source; returns the number of characters written.
uint32_t splice(Cell* target, uint32_t at, uint32_t removed, const text_source& src,
                uint32_t dup) {
  node_t tn = target->w2;
  series_buffer* t = memory::buffer(tn);
  uint32_t tunit = t->unit();
  check_unit(tunit);
  uint32_t total = buffer_chars(t);
  at = std::min(at, total);
  removed = std::min(removed, total - at);
  // The count is a product of two 32-bit numbers, so it is formed in 64 bits. Both limits are
  // tested before the first change, so a splice that is too large leaves the target as it was.
  uint64_t ins = uint64_t(src.count) * dup;
  if (ins > 0x7FFFFFFF) no_memory();
  uint32_t nu = std::max(tunit, src.unit);
  // The size is worked out for the final text in the final unit. Replacing 3 of 10 characters by 5
  // gives 12, and if the source is two bytes wide the check is made on 24 bytes.
  uint64_t new_total = uint64_t(total) - removed + ins;
  if (new_total * nu > MAX_SERIES_SIZE) no_memory();
  // With nothing to write or remove, the target is not even widened to the source's unit.
  if (ins == 0 && removed == 0) return 0;

  // A source in the target's own buffer is read before anything moves,
  // unless it lies wholly before the change and keeps its width (as when
  // /dup repeats what was just put at the tail): then nothing it reads moves.
  std::vector<uint8_t> aside;
  // When two characters at index 5 are repeated from index 7, 5 + 2 <= 7 holds and they can be
  // read in place. Inserting at index 6 would split them, so they are copied first.
  bool stays = src.unit == nu && uint64_t(src.index) + src.count <= at;
  if (src.node && src.node == tn && src.count && !stays) {
    const uint8_t* p = t->head_ptr() + uint64_t(src.index) * src.unit;
    // The copy is taken in the source's old unit, before the widening below. That is why
    // copy_units is later given src.unit even if the buffer is wider by then.
    aside.assign(p, p + uint64_t(src.count) * src.unit);
  }
  if (nu > tunit) t = unicode::widen(tn, nu);
  uint64_t needed = uint64_t(t->head) + new_total * nu;
  if (needed > t->size) {
    uint64_t want = new_total * nu;
    // Growing to at least double the old size keeps a long row of small appends from copying the
    // text each time. A 64-byte buffer that needs 100 bytes asks for 128; one that needs 300 asks
    // for 300.
    uint64_t grown = std::max<uint64_t>(want, uint64_t(t->size) * 2);
    grown = std::min<uint64_t>(grown, MAX_SERIES_SIZE);
    t = memory::expand_series(t, std::max<uint64_t>(grown, 16));
  }
  // The address is read after widening and growing, as either may have moved the buffer.
  uint8_t* data = t->head_ptr();
  uint64_t rest = uint64_t(total - at - removed) * nu;
  // The text after the replaced range moves before the new text is written, or it would be
  // overwritten. With 10 characters, 2 removed at index 4 and 5 put in, the last 4 move from index
  // 6 to index 9. Equal counts need no move.
  if (ins != removed) std::memmove(data + (at + ins) * nu, data + (uint64_t(at) + removed) * nu, rest);
  uint8_t* to = data + uint64_t(at) * nu;
  if (src.count) {
    if (!src.node) {
      // The final unit is at least the one the code point needs, so at unit 1 the code point fits
      // a byte and a byte fill is enough.
      if (nu == 1) std::memset(to, int(src.cp), ins);
      else for (uint64_t i = 0; i < ins; i++) put_char(to + i * nu, nu, src.cp);
    } else {
      // The source's address is looked up here, not earlier, because growing the target may have
      // moved buffers. A source in the target's own buffer that stayed in place is found at its
      // new address the same way.
      const uint8_t* from = aside.empty()
                                ? memory::buffer(src.node)->head_ptr() + uint64_t(src.index) * src.unit
                                : aside.data();
      uint64_t one = uint64_t(src.count) * nu;
      copy_units(to, nu, from, src.unit, src.count);
      // The first copy has already been converted to the target's unit, so the others are plain
      // block copies of it, each placed after the one before.
      for (uint32_t k = 1; k < dup; k++) std::memcpy(to + k * one, to, one);
    }
  }
  // The tail is set last, from the computed total, and covers growth and shrinking alike. The
  // target cell's head is not moved; callers place it.
  t->tail = uint32_t(t->head + new_total * nu);
  return uint32_t(ins);
}

}  // namespace

void move_chars(Cell* source, Cell* target, uint32_t n) {
  Cell src = *source;
  // The count is capped at the largest signed value because source_of reads a negative part as
  // "everything". The source cell is copied first, so the removal below works from its original
  // node.
  text_source s = source_of(&src, int32_t(std::min<uint32_t>(n, 0x7FFFFFFF)));
  if (!s.count) return;
  uint32_t at = std::min(target->w1, rs_abs_length(target));
  uint32_t from = s.index;
  splice(target, at, 0, s, 1);
  // Inserting in front of the source's own characters moved them up.
  if (target->w2 == src.w2 && at <= from) from += s.count;
  remove_chars(&src, from, s.count);
}

// --- Appending text ------------------------------------------------------------------

int32_t append_literal(Cell* out, std::string_view text) {
  node_t node = out->w2;
  bool ascii = true;
  // One pass decides the path: a single byte of 0x80 or more sends the whole text through
  // append_char, which can widen the buffer.
  for (unsigned char c : text) ascii &= c < 0x80;
  if (!ascii) {
    // A Latin-1 byte may widen the string: take it a character at a time.
    for (unsigned char c : text) append_char(node, c);
    return int32_t(text.size());
  }
  // ASCII fits every unit, so the run goes in with one check for room.
  series_buffer* b = memory::buffer(node);
  uint32_t unit = b->unit();
  check_unit(unit);
  // Room is counted in the target's unit: five ASCII characters take 5 bytes at unit 1 and 20 at
  // unit 4.
  uint64_t bytes = uint64_t(text.size()) * unit;
  if (b->tail + bytes > b->size) b = memory::ensure_room(node, bytes);
  uint8_t* to = b->tail_ptr();
  if (unit == 1) {
    std::memcpy(to, text.data(), text.size());
  } else {
    for (size_t i = 0; i < text.size(); i++) put_char(to + i * unit, unit, uint8_t(text[i]));
  }
  b->tail += uint32_t(bytes);
  return int32_t(text.size());
}

int32_t append_utf8(Cell* out, std::string_view utf8) {
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  const uint8_t* end = p + utf8.size();
  int32_t count = 0;
  while (p < end) {
    unicode::outside_char c = unicode::decode_outside(p, end);
    append_char(out->w2, c.cp);
    // The step is the byte size of the decoded sequence, while the count goes up by one, so the
    // result is in characters. "é" as two bytes of UTF-8 counts as 1.
    p += c.size;
    count++;
  }
  return count;
}

int32_t append_string(Cell* out, const Cell* source, int32_t part) {
  // concatenate answers the buffer, not a count, so the characters added are measured as the
  // difference in length. Passing true for keep_source leaves the source's unit unchanged.
  uint32_t before = rs_abs_length(out);
  concatenate(out, source, part, 0, true, 0);
  return int32_t(rs_abs_length(out) - before);
}

void append_chars(node_t node, const Cell* source, uint32_t from, uint32_t n) {
  if (!n) return;
  uint32_t su = GET_UNIT(source);
  check_unit(su);
  const uint8_t* p = GET_BUFFER(source)->head_ptr() + uint64_t(from) * su;
  uint32_t widest = 1;
  if (su == 1) {
    // Bytes from 0x80 up take two: test eight at a time for a high bit.
    uint32_t i = 0;
    uint64_t high = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // All the words are merged by OR, so a high bit in a single byte survives to the one test
      // after the loops. The leftover bytes go into the lowest byte, which the mask also covers.
      high |= w;
    }
    for (; i < n; i++) high |= p[i];
    if (high & 0x8080808080808080ull) widest = 2;
  } else {
    // The scan stops as soon as the widest unit is called for, since later characters cannot raise
    // it further.
    for (uint32_t i = 0; i < n && widest < 4; i++)
      widest = std::max(widest, unit_for_append(get_char(p + uint64_t(i) * su, su)));
  }
  series_buffer* b = ensure_unit(node, widest);
  uint32_t unit = b->unit();
  uint64_t bytes = uint64_t(n) * unit;
  if (b->tail + bytes > b->size) b = memory::ensure_room(node, bytes);
  p = GET_BUFFER(source)->head_ptr() + uint64_t(from) * su;  // growing may move buffers
  copy_units(b->tail_ptr(), unit, p, su, n);
  b->tail += uint32_t(bytes);
}

void append_c_string(Cell* out, const char* bytes) {
  for (; *bytes; bytes++) append_char(out->w2, uint8_t(*bytes));
}

void append_bytes(Cell* out, const uint8_t* bytes, uint32_t n) {
  // The bytes may lie in a buffer that appending moves: copy them aside.
  std::vector<uint8_t> copy(bytes, bytes + n);
  for (uint8_t c : copy) append_char(out->w2, c);
}

series_buffer* concatenate(Cell* target, const Cell* source, int32_t part, uint32_t offset,
                           bool keep_source, int mode) {
  Cell src = *source;
  // A symbol is read as a string over its name's buffer. Keeping the source is forced here,
  // because the widening below would otherwise change the symbol's own buffer.
  if (TYPE_OF(&src) == TYPE_SYMBOL) {
    src = make_series(TYPE_STRING, src.w2);
    keep_source = true;
  }
  node_t tn = target->w2;
  series_buffer* t = memory::buffer(tn);
  // Widening the source first lets the copy be a plain block move.
  if (!keep_source && src.w2 != tn && GET_UNIT(&src) < t->unit()) widen(GET_BUFFER(&src), 0, t->unit());
  // The source is described after the possible widening, so its recorded unit matches the buffer
  // as it is now.
  text_source s = source_of(&src, part);
  if (!s.count) return memory::buffer(tn);
  uint32_t total = buffer_chars(t);
  // Mode 0 writes at the tail and ignores the offset; the other modes write at the target's head
  // plus the offset, cut to the tail. A head of 2 and an offset of 3 give index 5 in a text of 10.
  uint32_t at = mode == 0 ? total : std::min<uint64_t>(uint64_t(target->w1) + offset, total);
  // Mode 2 overwrites as much as exists and extends past it: 4 characters written at index 8 of 10
  // replace 2 and lengthen the text by 2.
  uint32_t removed = mode == 2 ? std::min(s.count, total - at) : 0;
  splice(target, at, removed, s, 1);
  return memory::buffer(tn);
}

void cut_to(Cell* s, int32_t limit) {
  if (limit < 0) return;
  // The limit counts from the head, while truncate_at wants an absolute index. A head of 3 and a
  // limit of 4 cut the buffer at index 7, and the characters before the head stay.
  if (rs_length(s) > uint32_t(limit)) truncate_at(s->w2, s->w1 + uint32_t(limit));
}

// --- Numbers as text ------------------------------------------------------------------

const char* to_hex(int32_t value, bool short_form) {
  // The text is in a static buffer that the next call overwrites, so a caller must use or copy it
  // before converting another number.
  static char text[9];
  static const char digits[] = "0123456789ABCDEF";
  auto v = uint32_t(value);
  // The digits are filled from the last to the first, taking the low four bits each time. Going
  // through an unsigned value makes the shift bring in zeros, so -1 gives "FFFFFFFF".
  for (int i = 7; i >= 0; i--, v >>= 4) text[i] = digits[v & 15];
  text[8] = 0;
  if (!short_form) return text;
  if (value == 0) return "00";
  // Leading zeros are skipped, but the last digit is kept: 255 is stored as "000000FF" and gives
  // "FF", and 10 gives "A". Zero was answered above as two digits.
  int first = 0;
  while (first < 7 && text[first] == '0') first++;
  return text + first;
}

const char* byte_to_hex(uint8_t byte) {
  static char text[3];
  static const char digits[] = "0123456789ABCDEF";
  text[0] = digits[byte >> 4];
  text[1] = digits[byte & 15];
  text[2] = 0;
  return text;
}

double to_float(const char* bytes, uint32_t length) {
  return dtoa::strtod(bytes, bytes + length, 0, nullptr);
}

// --- Actions -------------------------------------------------------------------------------

namespace {

// Appends the text of `value` at the target's tail as `append` reads it:
// text values by their characters, a char! as one character, a tag! between
// angle brackets, a block's values formed one after another, anything else
// formed. `part` (-1 for all) counts block values, or characters with /only
// and for text; returns nothing, the caller measures.
void append_value(Cell* target, const Cell* value_in, int32_t part, bool only) {
  Cell value = *value_in;
  uint32_t vt = TYPE_OF(&value);
  if (is_text_value(vt)) {
    text_source s = source_of(&value, part);
    splice(target, rs_abs_length(target), 0, s, 1);
    return;
  }
  switch (vt) {
    case TYPE_CHAR:
      append_char(target->w2, value.w2);
      return;
    case TYPE_TAG: {
      // The brackets count towards the part. For a tag holding abc, a part of 3 writes "<", then
      // two characters, and stops at "<ab"; a part of 5 writes the whole "<abc>".
      int64_t left = part < 0 ? INT64_MAX : part;
      if (left-- > 0) append_char(target->w2, '<');
      if (left > 0) left -= append_string(target, &value, int32_t(std::min<int64_t>(left, 0x7FFFFFFF)));
      if (left > 0) append_char(target->w2, '>');
      return;
    }
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_HASH: {
      // The block and the current value are held in stack slots while values are formed, since
      // forming may allocate. The length and the value's address are read anew on each pass.
      Cell* held = stack::push(value);
      Cell* item = stack::push_unset();
      uint32_t start = rs_abs_length(target);
      for (int32_t i = 0; i < block::rs_length(held); i++) {
        if (part >= 0 && !only && i >= part) break;
        *item = block::rs_head(held)[i];
        if (part >= 0 && only) {
          // With /only the part is a budget of characters shared by the whole block. If 5 are
          // allowed and the first value wrote 3, the next is given 2.
          int64_t left = int64_t(part) - (rs_abs_length(target) - start);
          if (left <= 0) break;
          uint32_t before = rs_abs_length(target);
          actions::form(item, target, int32_t(left));
          // The limit passed to form does not guarantee that it stops exactly there, so anything
          // written beyond the budget is cut off.
          if (rs_abs_length(target) - before > left) truncate_at(target->w2, before + uint32_t(left));
        } else {
          actions::form(item, target, 0x7FFFFFFF);
        }
      }
      stack::pop(2);
      return;
    }
    default: {
      Cell* held = stack::push(value);
      actions::form(held, target, 0x7FFFFFFF);
      stack::pop(1);
    }
  }
}

// The characters a value inserts: its own (text, char!) or, for any other
// value, its text built in a new string pushed on the stack (`pushed` tells).
text_source inserted_text(const Cell* value, int32_t part, bool only, bool& pushed) {
  pushed = false;
  uint32_t vt = TYPE_OF(value);
  // Text and char! values are read where they are, without a temporary string, and `pushed` stays
  // false so that the caller has nothing to pop.
  if (is_text_value(vt) || vt == TYPE_CHAR) return source_of(value, part);
  Cell* temp = push_new(16);
  pushed = true;
  append_value(temp, value, part, only);
  // The part was already applied while the temporary string was built, so all of it is taken. The
  // caller pops it after splicing, because until then the stack slot is what holds the text.
  return source_of(temp, -1);
}

// A text series is never an object: only an owned buffer has an owner to
// look up and tell.
bool tell_owner(Cell* series, uint32_t word, const Cell* value, uint32_t index, uint32_t count) {
  // The answer tells the caller whether to report again, with the past-form word, once the change
  // is made.
  if (!(GET_BUFFER(series)->flags & SERIES_OWNED)) [[likely]] return false;
  return ownership::check(series, word, value, int32_t(index), int32_t(count));
}

// Out of line, so that the short paths of append need no frame.
[[gnu::noinline]] Cell* append_general(Cell* series, Cell* value, int32_t part, bool only,
                                       int32_t dup) {
  // The old length is kept because it is both the index reported to the owner and the place where
  // the added text begins.
  uint32_t start = rs_abs_length(series);
  bool owned = tell_owner(series, words::append, value, start, 0);
  append_value(series, value, part, only);
  uint32_t added = rs_abs_length(series) - start;
  if (dup > 1 && added) {
    // The value is formed once and its text then repeated from the buffer itself. For "ab" added
    // at index 5 with a dup of 3, the source is 2 characters at index 5, spliced twice at index 7.
    // The unit is read now, since appending may have widened the buffer.
    text_source again{series->w2, start, added, 0, GET_UNIT(series)};
    splice(series, start + added, 0, again, uint32_t(dup - 1));
  }
  if (owned) tell_owner(series, words::appended, value, start, rs_abs_length(series) - start);
  series->w1 = 0;
  return series;
}

// The short paths of append: a char!, or the text of another series in
// units no wider, put at the tail of a buffer with room and no owner.
// Nothing widens, grows or allocates; false leaves it all to the general path.
inline bool takes_at_once(series_buffer* b) {
  return !(b->flags & SERIES_OWNED) && is_unit(b->unit());
}

inline bool append_char_at_once(Cell* series, uint32_t cp) {
  series_buffer* b = GET_BUFFER(series);
  uint32_t unit = b->unit();
  // Each refusal comes before the first write, so the general path starts from an unchanged
  // series. The sum is in 64 bits so that a tail near the 32-bit limit does not wrap and pass the
  // test.
  if (!takes_at_once(b) || unit_for_append(cp) > unit || uint64_t(b->tail) + unit > b->size)
    return false;
  put_char(b->tail_ptr(), unit, cp);
  b->tail += unit;
  return true;
}

inline bool append_text_at_once(Cell* series, const Cell* value, int32_t part) {
  series_buffer* b = GET_BUFFER(series);
  uint32_t unit = b->unit();
  // Text from the series' own buffer is left to the general path, where splice deals with a source
  // and a target that share memory.
  if (!takes_at_once(b) || value->w2 == series->w2) return false;
  series_buffer* from = GET_BUFFER(value);
  uint32_t from_unit = from->unit();
  if (from_unit > unit || !is_unit(from_unit)) return false;
  uint32_t total = buffer_chars(from);
  uint32_t index = std::min(value->w1, total);
  uint32_t count = total - index;
  if (part >= 0 && uint32_t(part) < count) count = uint32_t(part);
  uint64_t bytes = uint64_t(count) * unit;
  // Two bounds apply: the buffer must have the room now, and the text must stay within the largest
  // series size. An empty source passes both, writes nothing and still counts as done.
  if (b->tail + bytes > b->size || b->used() + bytes > MAX_SERIES_SIZE) return false;
  const uint8_t* p = from->head_ptr() + uint64_t(index) * from_unit;
  copy_units(b->tail_ptr(), unit, p, from_unit, count);
  b->tail += uint32_t(bytes);
  return true;
}

// Out of line: its loop would give the char! path a frame.
[[gnu::noinline]] Cell* append_text(Cell* series, Cell* value, int32_t part, bool only,
                                    int32_t dup) {
  if (!append_text_at_once(series, value, part))
    return append_general(series, value, part, only, dup);
  series->w1 = 0;
  return series;
}

}  // namespace

// The cheapest route that fits is tried first: one char! in place, then other text in place, then
// the general path with owners, growth and forming. A dup below 1 goes to the general path and
// appends once. The series is answered with its head at the first character.
Cell* append(Cell* series, Cell* value, int32_t part, bool only, int32_t dup) {
  bool one_char = TYPE_OF(value) == TYPE_CHAR && dup == 1;
  if (one_char && append_char_at_once(series, value->w2)) [[likely]] {
    // Not written when it holds (see store_cell).
    if (series->w1) series->w1 = 0;
    return series;
  }
  if (dup == 1 && is_text_value(TYPE_OF(value))) return append_text(series, value, part, only, dup);
  return append_general(series, value, part, only, dup);
}

// False means that nothing was changed and the caller still has to append by the full path. True
// means the value is in and the head was reset to the start.
[[gnu::noinline]] bool append_in_room(Cell* series, const Cell* value) {
  uint32_t t = TYPE_OF(value);
  bool done = t == TYPE_CHAR ? append_char_at_once(series, value->w2)
                             : is_text_value(t) && append_text_at_once(series, value, -1);
  if (done) series->w1 = 0;
  return done;
}

Cell* insert(Cell* series, Cell* value, int32_t part, bool only, int32_t dup) {
  uint32_t total = rs_abs_length(series);
  uint32_t head = std::min(series->w1, total);
  if (dup < 1) dup = 1;
  bool owned = tell_owner(series, words::insert, value, head, 0);
  uint32_t written;
  // At the tail the value can be formed straight into the series. Elsewhere its text must be
  // complete before a gap of the right size can be opened.
  if (head == total) {
    append_value(series, value, part, only);
    written = rs_abs_length(series) - total;
    if (dup > 1 && written) {
      text_source again{series->w2, total, written, 0, GET_UNIT(series)};
      written += splice(series, total + written, 0, again, uint32_t(dup - 1));
    }
  } else {
    bool pushed;
    text_source s = inserted_text(value, part, only, pushed);
    written = splice(series, head, 0, s, uint32_t(dup));
    if (pushed) stack::pop(1);
  }
  if (owned) tell_owner(series, words::inserted, value, head, written);
  // The head is left just after what was inserted, so repeated inserts keep their order. Three
  // characters inserted at index 4 put it at 7.
  series->w1 = head + written;
  return series;
}

Cell* change(Cell* series, Cell* value, int32_t part, bool only, int32_t dup) {
  uint32_t total = rs_abs_length(series);
  uint32_t head = std::min(series->w1, total);
  if (dup < 1) dup = 1;
  bool owned = tell_owner(series, words::change, value, head, part < 0 ? 0 : uint32_t(part));
  bool pushed;
  // Here the part counts the characters to replace, not how much of the value to use, so the value
  // is always taken whole.
  text_source s = inserted_text(value, -1, only, pushed);
  uint64_t written = uint64_t(s.count) * uint32_t(dup);
  // Without a part, as many characters are replaced as are written. "XY" with a dup of 2 at index
  // 4 of 6 writes 4, but the removal is cut to the 2 that exist, so the text grows to 8.
  uint64_t removed = part >= 0 ? uint64_t(part) : written;
  written = splice(series, head, uint32_t(std::min<uint64_t>(removed, total - head)), s, uint32_t(dup));
  if (pushed) stack::pop(1);
  if (owned) tell_owner(series, words::changed, value, head, uint32_t(written));
  series->w1 = head + uint32_t(written);
  return series;
}

namespace {

bool swappable(uint32_t t) { return is_string_type(t) || t == TYPE_BINARY; }

Cell* swap(Cell* a, Cell* b) {
  if (!swappable(TYPE_OF(a)) || !swappable(TYPE_OF(b))) {
    Cell v = *b;
    fire(err::SCRIPT, err::script::INVALID_ARG, &v);
  }
  // With either head at its tail there is no character to exchange, and the call answers without
  // telling an owner.
  if (rs_tail_q(a) || rs_tail_q(b)) return a;
  uint32_t ia = std::min(a->w1, rs_abs_length(a)), ib = std::min(b->w1, rs_abs_length(b));
  // Both characters are read before either is written. The two values may share a buffer, and the
  // first write could replace what the second still has to read.
  uint32_t ca = rs_abs_at(a, ia), cb = rs_abs_at(b, ib);
  // A byte of a binary! cannot hold a wider character.
  if (TYPE_OF(a) == TYPE_BINARY && cb > 0xFF) {
    Cell v = make_char(cb);
    fire(err::SCRIPT, err::script::INVALID_ARG, &v);
  }
  if (TYPE_OF(b) == TYPE_BINARY && ca > 0xFF) {
    Cell v = make_char(ca);
    fire(err::SCRIPT, err::script::INVALID_ARG, &v);
  }
  bool owned_a = tell_owner(a, words::swap, b, ia, 1);
  bool owned_b = tell_owner(b, words::swap, a, ib, 1);
  poke_char(a->w2, ia * GET_UNIT(a), cb);
  // The unit is asked for again here because the first poke may have widened a shared buffer; an
  // offset computed earlier would then point at the wrong character.
  poke_char(b->w2, ib * GET_UNIT(b), ca);
  if (owned_a) tell_owner(a, words::swaped, b, ia, 1);
  if (owned_b) tell_owner(b, words::swaped, a, ib, 1);
  return a;
}


// --- trim ---------------------------------------------------------------------------

// Whitespace at the ends and for /lines.
bool is_blank(uint32_t c) {
  // Code 0 is not a blank, so a trim of the ends stops at it.
  if (c >= 1 && c <= 32) return true;
  switch (c) {
    case 133: case 160: case 5760: case 6158: case 8232: case 8233: case 8239: case 8287:
    case 12288:
      return true;
    default: return c >= 8192 && c <= 8202;
  }
}

// Whitespace inside the lines of a default trim: space, tab and the blanks.
bool is_inner_blank(uint32_t c) {
  // Control codes other than tab are left out. A line feed therefore reaches its own branch in
  // trim, and a carriage return inside the text is kept like an ordinary character.
  return c == ' ' || c == '\t' || (c > 32 && is_blank(c));
}

struct text_view {
  // This is a direct pointer, good as long as nothing moves the buffer. trim meets this by writing
  // in place and not growing the text.
  uint8_t* data;  // the buffer's first element
  uint32_t unit;
  uint32_t get(uint32_t i) const { return get_char(data + uint64_t(i) * unit, unit); }
  void put(uint32_t i, uint32_t c) const { put_char(data + uint64_t(i) * unit, unit, c); }
};

// The characters a /with argument names (blanks for /all): the usual one
// or four in `fixed`, a longer text's in `more`.
struct trim_chars {
  uint32_t fixed[4];
  std::vector<uint32_t> more;
  // The two pointers mark the range in use, in `fixed` or in `more`, and start out as an empty
  // range. They point into the object itself, so it is passed by reference: a copy would still
  // point into the first one.
  const uint32_t* first = fixed;
  const uint32_t* last = fixed;
  bool has(uint32_t c) const { return std::find(first, last, c) != last; }
  bool empty() const { return first == last; }
};

void trim_set(const Cell* with, trim_chars& set) {
  if (!with) {
    static constexpr uint32_t blanks[4] = {9, 10, 13, 32};
    std::copy(blanks, blanks + 4, set.fixed);
    set.last = set.fixed + 4;
    return;
  }
  switch (TYPE_OF(with)) {
    case TYPE_CHAR:
    case TYPE_INTEGER:
      set.fixed[0] = with->w2;
      set.last = set.fixed + 1;
      return;
    default: {
      if (!is_string_type(TYPE_OF(with)) && TYPE_OF(with) != TYPE_BINARY) {
        Cell v = *with;
        fire(err::SCRIPT, err::script::INVALID_ARG, &v);
      }
      uint32_t n = rs_length(with);
      for (uint32_t i = 0; i < n; i++) set.more.push_back(rs_abs_at(with, with->w1 + i));
      // The pointers are taken after the last push_back, since a growing vector moves its
      // elements. An empty /with text gives an empty set, and trim then answers the series
      // unchanged.
      set.first = set.more.data();
      set.last = set.first + set.more.size();
      return;
    }
  }
}

// Whether characters [a, z) of `v` hold a line feed.
bool has_line_feed(const text_view& v, uint32_t a, uint32_t z) {
  if (a >= z) return false;
  // Byte search is valid for one-byte units alone; in wider text a byte equal to a line feed may
  // be half of another character.
  if (v.unit == 1) return std::memchr(v.data + a, '\n', z - a) != nullptr;
  for (uint32_t r = a; r < z; r++)
    if (v.get(r) == '\n') return true;
  return false;
}

Cell* trim(Cell* series, const trim_options& o) {
  if (o.automatic) fire(err::INTERNAL, err::internal::NOT_DONE);
  trim_chars set;
  bool remove_set = o.all || o.with;
  if (remove_set) {
    trim_set(o.with, set);
    if (set.empty()) return series;
  }
  uint32_t total = rs_abs_length(series);
  uint32_t head = std::min(series->w1, total);
  bool owned = tell_owner(series, words::trim, &none_value, head, total - head);
  series_buffer* b = GET_BUFFER(series);
  text_view v{b->head_ptr(), b->unit()};
  check_unit(v.unit);
  // `w` is where the next kept character goes. It starts at the head and does not pass the reading
  // index, so each character is read before its place can be overwritten.
  uint32_t w = head;
  if (remove_set && v.unit == 1) {
    // One-byte text: the set as a table of bytes (no wider character can
    // be among them).
    bool in_set[256] = {};
    for (const uint32_t* c = set.first; c != set.last; c++)
      if (*c < 256) in_set[*c] = true;
    uint8_t* d = v.data;
    for (uint32_t r = head; r < total; r++) {
      uint8_t c = d[r];
      if (!in_set[c]) d[w++] = c;
    }
  } else if (remove_set) {
    for (uint32_t r = head; r < total; r++) {
      uint32_t c = v.get(r);
      if (!set.has(c)) v.put(w++, c);
    }
  } else {
    uint32_t a = head, z = total;
    bool lf_at_tail = false;
    // The start is trimmed unless /tail alone was asked for, and the end unless /head alone was.
    // With neither option, or with both, both ends are trimmed.
    if (o.lines || o.head || !o.tail) {
      while (a < z && is_blank(v.get(a))) a++;
    }
    if (o.lines || o.tail || !o.head) {
      while (z > a && is_blank(v.get(z - 1))) {
        // The end loop drops line feeds along with other blanks, so it notes that one was there; a
        // default trim puts a single one back.
        if (v.get(z - 1) == '\n') lf_at_tail = true;
        z--;
      }
    }
    if (o.lines) {
      // A run of blanks of whatever kind becomes one space, written at its first character. With
      // the ends already cut, "  a \n  b " becomes "a b".
      bool in_blank = false;
      for (uint32_t r = a; r < z; r++) {
        uint32_t c = v.get(r);
        if (is_blank(c)) {
          if (!in_blank) v.put(w++, ' ');
          in_blank = true;
        } else {
          v.put(w++, c);
          in_blank = false;
        }
      }
    } else if (o.head || o.tail || !has_line_feed(v, a, z)) {
      // Without a line feed inside, a default trim keeps every inner
      // character: the text between the ends moves to the head.
      if (a > w) std::memmove(v.data + uint64_t(w) * v.unit, v.data + uint64_t(a) * v.unit,
                              uint64_t(z - a) * v.unit);
      w += z - a;
      // There is room for this, because at least one line feed was cut from the end. "  ab \n\n"
      // moves "ab" to the front and then ends as "ab\n".
      if (lf_at_tail && !(o.head || o.tail)) v.put(w++, '\n');
    } else {
      // Line by line: indentation after a line feed and blanks before one go.
      bool after_lf = false;
      // This remembers where in the written text the current run of blanks began, with the largest
      // value meaning that there is none. The run is written at first, since it may turn out to be
      // inside a line.
      uint32_t blank_start = UINT32_MAX;
      for (uint32_t r = a; r < z; r++) {
        uint32_t c = v.get(r);
        if (c == '\n') {
          // Stepping back to the start of the run drops the blanks before the line feed. In "a  \n
          // b" the run starts at 1 and `w` has reached 3; it returns to 1, the line feed follows,
          // the indentation is skipped, and the result is "a\nb".
          if (blank_start != UINT32_MAX) w = blank_start;
          blank_start = UINT32_MAX;
          v.put(w++, c);
          after_lf = true;
        } else if (is_inner_blank(c)) {
          if (after_lf) continue;
          if (blank_start == UINT32_MAX) blank_start = w;
          v.put(w++, c);
        } else {
          after_lf = false;
          blank_start = UINT32_MAX;
          v.put(w++, c);
        }
      }
      if (lf_at_tail) v.put(w++, '\n');
    }
  }
  // The text is shortened once, at the end, in bytes of the buffer's unit. Characters before the
  // head were not touched and stay in the count.
  b->tail = b->head + w * v.unit;
  series->w1 = head;
  if (owned) tell_owner(series, words::trimmed, &none_value, head, w - head);
  return series;
}

// --- Path access -----------------------------------------------------------------------

Cell* eval_path(path_step& step, Cell* out) {
  Cell el = *step.element;
  // The parent is kept in a stack slot while other actions run with `out` as their working cell.
  // Setting the stack top back to this slot at the end drops it and whatever was pushed after it.
  Cell* series = stack::push(*step.parent);
  switch (TYPE_OF(&el)) {
    case TYPE_INTEGER: {
      *out = *series;
      // With a value the path is an assignment: the element is poked and the path answers the
      // value assigned. Without one the element is picked.
      if (step.value) {
        Cell* v = stack::push(*step.value);
        actions::get_poke(out)(out, get_integer(&el), v, &el);
        *out = *v;
      } else {
        actions::get_pick(out)(out, get_integer(&el), &el);
      }
      break;
    }
    case TYPE_WORD: {
      Cell p = step.path ? *step.path : el;
      fire(err::SCRIPT, err::script::INVALID_PATH, &p, &el);
    }
    default: {
      find_options o;
      o.case_sensitive = step.case_sensitive;
      *out = *series;
      if (!step.value) {
        // Reading by something other than an index or a word is a select in the series, which
        // honours the case option of the path.
        actions::get_select(out)(out, &el, o);
        break;
      }
      actions::get_find(out)(out, &el, o);
      // Assignment needs an existing match: find moves `out` to it and change then writes there.
      // When nothing is found, the error is raised before the series is changed.
      if (TYPE_OF(out) == TYPE_NONE) {
        Cell p = step.path ? *step.path : el;
        fire(err::SCRIPT, err::script::BAD_PATH_SET, &p, &el);
      }
      Cell* v = stack::push(*step.value);
      actions::get_change(out)(out, v, -1, false, 1);
      *out = *v;
    }
  }
  stack::top = series;
  return out;
}

// --- make and to ---------------------------------------------------------------------------

[[noreturn]] void bad_to(uint32_t type, const Cell* spec) {
  Cell dt = make_datatype(type), v = *spec;
  fire(err::SCRIPT, err::script::BAD_TO_ARG, &dt, &v);
}

// Decodes the bytes of a binary! from its head into the result cell.
void decode_binary(Cell* result, const Cell* bin) {
  series_buffer* b = GET_BUFFER(bin);
  uint32_t total = b->used();
  uint32_t head = std::min(bin->w1, total);
  uint32_t length = total - head;
  // The offset counts from the start of the buffer's data, not from its head, so the same number
  // serves the decoder and the copy of the bad bytes below.
  uint32_t offset = b->head + head;
  node_t source = bin->w2;
  uint32_t remainder = 0;
  *result = make_unset();
  node_t node = unicode::load_utf8_from(source, offset, length, 0, &remainder, false);
  *result = make_series(TYPE_STRING, node);
  if (remainder) {
    // A sequence cut by the end is as invalid as a wrong one.
    node_t bad = memory::alloc_bytes(remainder);
    // Both addresses are fetched after the allocation, which may move buffers. With 10 bytes and a
    // remainder of 2, the last two bytes are copied for the error to show.
    series_buffer* from = memory::buffer(source);
    series_buffer* to = memory::buffer(bad);
    std::memcpy(to->data(), from->data() + offset + length - remainder, remainder);
    to->tail = remainder;
    Cell arg = make_series(TYPE_BINARY, bad);
    fire(err::ACCESS, err::access::INVALID_UTF8, &arg);
  }
}

}  // namespace

Cell* to(Cell* proto, const Cell* spec_in, uint32_t type) {
  // The source is copied to the stack first, because `proto` is overwritten while the text is
  // still needed and may be the same cell.
  Cell* spec = stack::push(*spec_in);
  uint32_t st = TYPE_OF(spec);
  if (st == TYPE_NONE) bad_to(type, spec);
  if (is_string_type(st)) {
    text_source s = source_of(spec, -1);
    // The new buffer is made with the source's own width and count, so the splice has no widening
    // to do. The source is known by its node, so it is still found if this allocation moves
    // buffers.
    make_at(proto, s.count, s.unit);
    splice(proto, 0, 0, s, 1);
  } else if (st == TYPE_BINARY) {
    decode_binary(proto, spec);
  } else {
    make_at(proto, 16, 1);
    if (st == TYPE_BLOCK || st == TYPE_PAREN || st == TYPE_HASH) {
      append_value(proto, spec, -1, false);
    } else if (st == TYPE_REFINEMENT && type != TYPE_STRING) {
      actions::mold(spec, proto, false, false, false, 0x7FFFFFFF, 0);
    } else {
      actions::form(spec, proto, 0x7FFFFFFF);
    }
  }
  // The text is built as a string! whatever the wanted type, and the cell is given that type once
  // its content is complete.
  set_type(proto, type);
  proto->w3 = 0;
  stack::top = spec;
  return proto;
}

Cell* make(Cell* proto, const Cell* spec, uint32_t type) {
  switch (TYPE_OF(spec)) {
    case TYPE_INTEGER:
    case TYPE_FLOAT: {
      double size = TYPE_OF(spec) == TYPE_INTEGER ? get_integer(spec) : get_float(spec);
      // Written as a negated range test, this also rejects a NaN, for which both comparisons are
      // false. The number is a capacity: the new string is empty, and a size of 2.7 reserves 2.
      if (!(size >= 0 && size <= 0x7FFFFFFF)) {
        Cell v = *spec;
        fire(err::SCRIPT, err::script::OUT_OF_RANGE, &v);
      }
      make_at(proto, uint32_t(size), 1);
      set_type(proto, type);
      return proto;
    }
    default: break;
  }
  if (type == TYPE_BINARY) {
    if (TYPE_OF(spec) == TYPE_MONEY) {
      Cell dt = make_datatype(type), v = *spec;
      fire(err::SCRIPT, err::script::BAD_MAKE_ARG, &dt, &v);
    }
    to_fn binary_to = actions::peek_to(TYPE_BINARY);
    // The binary! conversion is looked up at run time. If none is registered, or the one found is
    // this same function, an error is raised, since it would not give binary! its own conversion.
    if (!binary_to || binary_to == to) fire(err::INTERNAL, err::internal::NOT_DONE);
    return binary_to(proto, spec, type);
  }
  return to(proto, spec, type);
}

// --- compare ---------------------------------------------------------------------------------

namespace {

bool is_equality(int32_t op) {
  switch (op) {
    case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL: case COMP_FIND:
    case COMP_STRICT_EQUAL_WORD: case COMP_EQUAL_WORD:
      return true;
    default: return false;
  }
}

bool folds(int32_t op) {
  // Three operations compare exact characters; the others treat letters that differ in case as the
  // same.
  return op != COMP_STRICT_EQUAL && op != COMP_CASE_SORT && op != COMP_STRICT_EQUAL_WORD;
}

// The offset of the first byte in which two runs of `bytes` bytes differ,
// `bytes` when they are the same.
inline uint64_t first_difference(const uint8_t* a, const uint8_t* b, uint64_t bytes) {
  uint64_t k = 0;
  for (; k + 8 <= bytes; k += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + k, 8);
    std::memcpy(&y, b + k, 8);
    if (x != y) {
      uint64_t d = x ^ y;
      // The first differing byte in memory is the lowest one of a little-endian word and the
      // highest of a big-endian one, hence the two counts. A lowest set bit of 19 on a
      // little-endian machine means byte 2.
      int bit = std::endian::native == std::endian::little ? std::countr_zero(d)
                                                           : std::countl_zero(d);
      return k + uint64_t(bit >> 3);
    }
  }
  while (k < bytes && a[k] == b[k]) k++;
  return k;
}

// A symbol! stands for its name, read from its first character.
Cell text_of(const Cell* v) {
  Cell c = *v;
  if (TYPE_OF(&c) == TYPE_SYMBOL) c = make_series(TYPE_STRING, c.w2);
  return c;
}

}  // namespace

int32_t compare_strings(const Cell* a_in, const Cell* b_in, int32_t op, bool match) {
  Cell a = text_of(a_in), b = text_of(b_in);
  // Sameness is about identity: the same buffer and the same head. Equal text in two buffers is
  // not the same.
  if (op == COMP_SAME) return a.w2 == b.w2 && a.w1 == b.w1 ? 0 : -1;
  if (a.w2 == b.w2 && a.w1 == b.w1 && is_equality(op)) return 0;
  uint32_t la = rs_length(&a), lb = rs_length(&b);
  uint32_t n;
  if (match) {
    // In match mode `b` must be a prefix of `a`. An empty `b` is no match for find but a match for
    // the other operations.
    if (lb == 0) return op == COMP_FIND ? 1 : 0;
    if (la < lb) return 1;
    n = lb;
  } else {
    // For equality a difference in length settles the matter without reading the text, so this 1
    // means "not equal" and says nothing about order.
    if (is_equality(op) && la != lb) return 1;
    n = std::min(la, lb);
  }
  series_buffer* ba = GET_BUFFER(&a);
  series_buffer* bb = GET_BUFFER(&b);
  uint32_t ua = ba->unit(), ub = bb->unit();
  const uint8_t* pa = ba->head_ptr() + uint64_t(a.w1) * ua;
  const uint8_t* pb = bb->head_ptr() + uint64_t(b.w1) * ub;
  bool fold = folds(op);
  if (ua == ub && !fold && ua == 1) {
    // Byte order is character order for one-byte text, so memcmp can decide. Wider units are not
    // sent here, as their byte order in memory depends on the machine.
    int r = std::memcmp(pa, pb, n);
    if (r) return r < 0 ? -1 : 1;
  } else if (ua == ub) {
    // Runs of equal units are passed over a word at a time; only where
    // the units differ are the characters read and folded.
    uint32_t i = 0;
    for (;;) {
      uint64_t same = first_difference(pa + uint64_t(i) * ua, pb + uint64_t(i) * ua,
                                       uint64_t(n - i) * ua);
      // The offset is in bytes and may fall inside a character. Dividing rounds down to the
      // character that holds it: 5 equal bytes in two-byte units pass over 2 characters.
      i += uint32_t(ua == 1 ? same : same / ua);
      if (i >= n) break;
      uint32_t x = get_char(pa + uint64_t(i) * ua, ua), y = get_char(pb + uint64_t(i) * ua, ua);
      if (fold) {
        x = case_folding::to_upper(x);
        y = case_folding::to_upper(y);
      }
      if (x != y) return x < y ? -1 : 1;
      // The two characters differ as stored but fold to the same one, so the scan resumes just
      // after them.
      i++;
    }
  } else {
    for (uint32_t i = 0; i < n; i++) {
      uint32_t x = get_char(pa + uint64_t(i) * ua, ua), y = get_char(pb + uint64_t(i) * ub, ub);
      if (x == y) continue;
      if (fold) {
        x = case_folding::to_upper(x);
        y = case_folding::to_upper(y);
        if (x == y) continue;
      }
      return x < y ? -1 : 1;
    }
  }
  if (match) return 0;
  // The common part is equal, so the shorter text sorts first: "ab" comes before "abc".
  return la == lb ? 0 : la < lb ? -1 : 1;
}

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
  if (TYPE_OF(a) != TYPE_OF(b)) {
    // -2 reports that the types cannot be compared this way. Different types are compared for
    // plain equality and inequality when the right side is a string type, but not for order or
    // strict equality.
    if (!is_string_type(TYPE_OF(b)) || (op != COMP_EQUAL && op != COMP_NOT_EQUAL)) return -2;
  }
  return compare_strings(a, b, op, false);
}

bool tag_at(const Cell* s, const Cell* tag) {
  uint32_t len = rs_length(tag);
  // The tag's text is stored without its brackets, so two more characters are needed. For a text
  // of 3 the "<" is at the head and the ">" 4 places on. The text between them is left to the
  // caller to compare.
  if (rs_length(s) < uint64_t(len) + 2) return false;
  uint32_t h = s->w1;
  return rs_abs_at(s, h) == '<' && rs_abs_at(s, h + len + 1) == '>';
}

bool match_value(const Cell* s, const Cell* value, bool case_sensitive) {
  uint32_t vt = TYPE_OF(value);
  if (is_text_value(vt)) {
    return compare_strings(s, value, case_sensitive ? COMP_STRICT_EQUAL : COMP_EQUAL, true) == 0;
  }
  if (vt == TYPE_CHAR) {
    if (rs_tail_q(s)) return false;
    uint32_t c = rs_abs_at(s, s->w1), v = value->w2;
    if (c == v) return true;
    return !case_sensitive && case_folding::to_upper(c) == case_folding::to_upper(v);
  }
  if (vt == TYPE_TAG) {
    if (!tag_at(s, value)) return false;
    Cell inner = *s;
    // The copy's head steps over the "<", so the tag's text is compared from its first character
    // and the caller's value is not moved.
    inner.w1++;
    return compare_strings(&inner, value, case_sensitive ? COMP_STRICT_EQUAL : COMP_EQUAL, true) == 0;
  }
  return false;
}

bool match_bitset(const Cell* s, const Cell* bits) {
  if (rs_tail_q(s)) return false;
  uint32_t c = rs_abs_at(s, s->w1);
  series_buffer* b = GET_BUFFER(bits);
  uint64_t byte = c >> 3;
  // Characters beyond the stored bytes are members exactly when the set is complemented. Within
  // the bytes the bit is read as it stands, highest bit first: character 65 is in byte 8 under the
  // mask 0x40.
  if (byte >= b->used()) return (b->flags & SERIES_COMPLEMENT) != 0;
  return (b->head_ptr()[byte] & (0x80 >> (c & 7))) != 0;
}

namespace {

constexpr action_row ROW = [] {
  action_row r;  // unset members inherit from series!
  r.make = make;
  r.to = to;
  r.form = form;
  r.mold = mold;
  r.eval_path = eval_path;
  // An action that string! must refuse is marked explicitly, because a member left unset would
  // fall back to the one of series!.
  r.set_path = UNSUPPORTED;
  r.compare = compare;
  r.absolute = UNSUPPORTED;
  r.add = UNSUPPORTED;
  r.divide = UNSUPPORTED;
  r.multiply = UNSUPPORTED;
  r.negate = UNSUPPORTED;
  r.power = UNSUPPORTED;
  r.remainder = UNSUPPORTED;
  r.round = UNSUPPORTED;
  r.subtract = UNSUPPORTED;
  r.even_q = UNSUPPORTED;
  r.odd_q = UNSUPPORTED;
  r.and_t = UNSUPPORTED;
  r.complement = UNSUPPORTED;
  r.or_t = UNSUPPORTED;
  r.xor_t = UNSUPPORTED;
  r.append = append;
  r.change = change;
  r.find = find;
  r.insert = insert;
  r.put = UNSUPPORTED;
  r.select = select;
  r.sort = sort;
  r.swap = swap;
  r.trim = trim;
  r.create = UNSUPPORTED;
  r.close = UNSUPPORTED;
  r.delete_ = UNSUPPORTED;
  r.open = UNSUPPORTED;
  r.open_q = UNSUPPORTED;
  r.query = UNSUPPORTED;
  r.read = UNSUPPORTED;
  r.rename = UNSUPPORTED;
  r.update = UNSUPPORTED;
  r.write = UNSUPPORTED;
  return r;
}();

}  // namespace

void init() { datatype::register_type(TYPE_STRING, TYPE_SERIES, "string!", ROW); }

}  // namespace kez::string
