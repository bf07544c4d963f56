// Compiled bodies of the boot library's text helpers: `replace` (text
// found in text), `split` and `rejoin`.
//
// Each gives what its Kez body gives, through the same primitives where the
// Kez body's actions have them (copy, form, change, the append of a block),
// and declines before it changes anything whenever a step of the Kez body
// could raise, call user code or tell an owner: an owned series, a value or
// pattern in the series' own buffer, a function as the value, types beyond
// the plain ones.
//
// `replace` finds every match in the series as it was and builds the
// changed part once, then changes the series in one step: the Kez body's
// find and change/part at each match move the whole tail each time. The
// result is the same because a match is searched for only after the
// inserted value, in characters the earlier changes did not touch.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boot/compiled_bodies.h"
#include "evaluator/actions.h"
#include "evaluator/interpreter.h"
#include "evaluator/stack.h"
#include "foundation/casefold.h"
#include "foundation/runtime.h"
#include "evaluator/natives.h"
#include "values/block.h"
#include "values/code_points.h"
#include "values/function.h"
#include "values/series.h"
#include "values/string.h"
#include "values/symbol.h"
#include "values/word.h"

namespace kez::boot {

namespace {

inline bool flag(const Cell* c) { return TYPE_OF(c) == TYPE_LOGIC && c->w1; }

// The series kinds whose find and change the bodies below follow.
inline bool plain_text(uint32_t t) { return t == TYPE_STRING || t == TYPE_FILE; }

using points = code_points;

inline uint32_t fold(uint32_t c) { return case_folding::to_upper(c); }

// The characters of a text value from its head.
void read_points(const Cell* s, bool folding, points& out) {
  series_buffer* b = GET_BUFFER(s);
  uint32_t unit = b->unit();
  uint32_t total = b->used() / unit;
  uint32_t head = std::min(s->w1, total);
  out.resize(total - head);
  const uint8_t* p = b->head_ptr() + uint64_t(head) * unit;
  if (unit == 1) {
    for (uint32_t i = 0; i < total - head; i++)
      out[i] = folding ? uint32_t(case_folding::upper_table[p[i]]) : p[i];
    return;
  }
  for (uint32_t i = 0; i < total - head; i++) {
    uint32_t c = string::get_char(p + uint64_t(i) * unit, unit);
    out[i] = folding ? fold(c) : c;
  }
}

// The positions (absolute) of the matches of `pat` in `s` from `from`, each
// search going on after the previous match, at most one unless `all`. The
// scan reads the buffer without allocating but for `found`.
template <uint32_t UNIT>
void scan(const Cell* s, uint32_t from, const points& pat, bool folding, bool all,
          points& found) {
  series_buffer* b = GET_BUFFER(s);
  const uint8_t* data = b->head_ptr();
  const int64_t total = b->used() / UNIT;
  const int64_t m = int64_t(pat.size());
  auto code = [&](int64_t i) {
    uint32_t c = string::get_char(data + uint64_t(i) * UNIT, UNIT);
    if constexpr (UNIT < 4) return folding ? uint32_t(case_folding::upper_table[c]) : c;
    return folding ? fold(c) : c;
  };
  const uint32_t first = pat[0];
  if constexpr (UNIT == 1) {
    // The library's byte search finds each candidate when only one byte
    // value stands for the first character: unfolded, or folded but no
    // letter (no other byte folds to an ASCII character but a letter).
    if (!folding || (first < 0x80 && !(first >= 'A' && first <= 'Z'))) {
      if (first > 0xFF) return;
      for (int64_t i = from; i + m <= total;) {
        const void* hit = std::memchr(data + i, int(first), size_t(total - m + 1 - i));
        if (!hit) return;
        i = static_cast<const uint8_t*>(hit) - data;
        int64_t k = 1;
        while (k < m && code(i + k) == pat[k]) k++;
        if (k < m) {
          i++;
          continue;
        }
        found.push_back(uint32_t(i));
        if (!all) return;
        i += m;
      }
      return;
    }
  }
  for (int64_t i = from; i + m <= total;) {
    if (code(i) == first) {
      int64_t k = 1;
      while (k < m && code(i + k) == pat[k]) k++;
      if (k == m) {
        found.push_back(uint32_t(i));
        if (!all) return;
        i += m;
        continue;
      }
    }
    i++;
  }
}

void find_all(const Cell* s, uint32_t from, const points& pat, bool folding,
              bool all, points& found) {
  if (pat.empty()) return;  // find finds no empty text
  switch (GET_UNIT(s)) {
    case 1: scan<1>(s, from, pat, folding, all, found); break;
    case 2: scan<2>(s, from, pat, folding, all, found); break;
    default: scan<4>(s, from, pat, folding, all, found); break;
  }
}

// The text a pattern stands for in a string, as the Kez body makes it (a
// non-text pattern formed) and find reads it; false for the kinds left to
// the Kez body.
bool text_of_pattern(const Cell* pattern, bool folding, points& out) {
  uint32_t t = TYPE_OF(pattern);
  if (t == TYPE_STRING || t == TYPE_FILE || t == TYPE_URL || t == TYPE_EMAIL) {
    read_points(pattern, folding, out);
    return true;
  }
  if (t == TYPE_CHAR) {
    out.assign_one(folding ? fold(pattern->w2) : pattern->w2);
    return true;
  }
  if (t == TYPE_INTEGER) {
    // Its formed text: decimal digits, which fold to themselves.
    char digits[16];
    int n = std::snprintf(digits, sizeof digits, "%d", get_integer(pattern));
    out.assign(digits, digits + n);
    return true;
  }
  return false;
}

// What change inserts for a value: the characters of a text value from its
// head or one char!.
struct inserted {
  node_t node = 0;   // 0 for a char!
  uint32_t index = 0;
  uint32_t count = 0;
  uint32_t cp = 0;
  uint32_t unit = 1;
};

bool inserted_of(const Cell* value, inserted& in) {
  uint32_t t = TYPE_OF(value);
  if (t == TYPE_CHAR) {
    in.cp = value->w2;
    in.count = 1;
    in.unit = string::unit_for_append(in.cp);
    return true;
  }
  if (!string::is_text_value(t)) return false;
  series_buffer* b = GET_BUFFER(value);
  in.node = value->w2;
  in.unit = b->unit();
  uint32_t total = b->used() / in.unit;
  in.index = std::min(value->w1, total);
  in.count = total - in.index;
  return true;
}

// Copies `n` characters from `from` (unit `fu`) to `to` (unit `tu`, not
// narrower).
void put_chars(uint8_t* to, uint32_t tu, const uint8_t* from, uint32_t fu, uint32_t n) {
  if (fu == tu) {
    std::memcpy(to, from, uint64_t(n) * tu);
    return;
  }
  for (uint32_t i = 0; i < n; i++)
    string::put_char(to + uint64_t(i) * tu, tu, string::get_char(from + uint64_t(i) * fu, fu));
}

// replace in a block!: the Kez body's find mode. Each match is found by the
// block's find action, from after the previous one in the block as it was;
// the changed part is built once (the cells between the matches, the value
// for each) and put in by one change/part of the block's change action.
// A value that is a block is put in as its cells, any other as one cell.
bool replace_in_block(Cell* frame, bool all, bool case_sensitive) {
  const Cell* series = frame;
  const Cell* pattern = frame + 1;
  const Cell* value = frame + 2;
  node_t node = series->w2;
  if (GET_BUFFER(series)->flags & SERIES_OWNED) return false;
  uint32_t pt = TYPE_OF(pattern), vt = TYPE_OF(value);
  bool pattern_list = pt == TYPE_BLOCK || pt == TYPE_PAREN;
  if (!one_cell_value(pt) && !pattern_list && !string::is_text_value(pt)) return false;
  if (vt != TYPE_BLOCK && !one_cell_value(vt) && !string::is_text_value(vt)) return false;
  if ((vt == TYPE_BLOCK && value->w2 == node) || (pattern_list && pattern->w2 == node))
    return false;
  uint32_t len = 1;
  if (pattern_list) {
    Cell p = *pattern;
    len = uint32_t(block::rs_length(&p));
    if (len == 0) return false;
  }
  uint32_t total = series::buffer_length(series);
  uint32_t head = std::min(series->w1, total);
  points found;
  find_options o;
  o.case_sensitive = case_sensitive;
  Cell* at = stack::push(*series);
  for (uint32_t from = head; from < total;) {
    *at = *series;
    at->w1 = from;
    actions::get_find(at)(at, pattern, o);
    if (TYPE_OF(at) == TYPE_NONE) break;
    found.push_back(at->w1);
    if (!all) break;
    from = at->w1 + len;
  }
  if (found.empty()) {
    stack::pop(1);
    return true;
  }
  Cell with = *value;
  uint32_t count = vt == TYPE_BLOCK ? uint32_t(block::rs_length(&with)) : 1;
  uint64_t length = uint64_t(total - head) - found.size() * len + found.size() * count;
  if (length > 0x7FFFFFF) {
    stack::pop(1);
    return false;
  }
  Cell* piece = stack::push_unset();
  block::make_at(piece, int32_t(std::max<uint64_t>(length, 1)));
  series_buffer* out = GET_BUFFER(piece);
  const Cell* src = cell_head(memory::buffer(node));
  const Cell* inserted = vt == TYPE_BLOCK ? block::rs_head(&with) : &with;
  Cell* to = cell_head(out);
  uint32_t from = head;
  for (uint32_t position : found) {
    to = std::copy(src + from, src + position, to);
    to = std::copy(inserted, inserted + count, to);
    from = position + len;
  }
  to = std::copy(src + from, src + total, to);
  out->set_tail_ptr(reinterpret_cast<uint8_t*>(to));
  Cell* target = stack::push(*series);
  target->w1 = head;
  actions::get_change(target)(target, piece, int32_t(total - head), false, 1);
  stack::pop(3);
  return true;
}

// The global words replace's Kez body calls in its find mode, and split's
// (with empty?'s, which it calls), with the datatypes they read: a body
// declines when any holds another value, and the Kez body calls that value.
compiled::stock_words replace_stock{
    "any block? bitset? false either any-string? unless not tag? binary? if any-list? form "
    "length? series? while find change any-function? break"};
compiled::stock_words split_stock{
    "make block! all string? empty? either zero? length? return append copy while find skip"};

// replace: func [series pattern value /all /deep /case /local ...]
// Text in a string!/file!, found as find finds it, or values in a block!:
// the find mode of the Kez body, without its parse mode (a rule pattern, a
// deep replace) and for the plain values.
bool replace_body(const Cell*, Cell* frame) {
  const Cell* series = frame;
  const Cell* pattern = frame + 1;
  const Cell* value = frame + 2;
  bool all = flag(frame + 3), case_sensitive = flag(frame + 5);
  if (!replace_stock.intact()) return false;
  if (TYPE_OF(series) == TYPE_BLOCK && !flag(frame + 4))
    return replace_in_block(frame, all, case_sensitive);
  if (!plain_text(TYPE_OF(series))) return false;
  node_t node = series->w2;
  series_buffer* b = GET_BUFFER(series);
  if (b->flags & SERIES_OWNED) return false;
  uint32_t pt = TYPE_OF(pattern);
  if ((string::is_string_type(pt) && pattern->w2 == node) ||
      (string::is_string_type(TYPE_OF(value)) && value->w2 == node))
    return false;
  points pat;
  inserted in;
  if (!text_of_pattern(pattern, !case_sensitive, pat) || !inserted_of(value, in)) return false;

  uint32_t unit = b->unit();
  uint32_t total = b->used() / unit;
  uint32_t head = std::min(series->w1, total);
  points found;
  find_all(series, head, pat, !case_sensitive, all, found);
  if (found.empty()) return true;  // the series, unchanged, is the result

  uint32_t m = uint32_t(pat.size());
  uint32_t nu = std::max(unit, in.unit);
  uint64_t k = found.size();
  uint64_t length = uint64_t(total - head) - k * m + k * in.count;
  uint64_t new_total = uint64_t(head) + length;
  if (new_total * nu > MAX_SERIES_SIZE || k * in.count > 0x7FFFFFFF) return false;
  if (in.count == m && in.unit <= unit) {
    // A value as long as the pattern, in units no wider: each match is
    // overwritten in place and nothing around it moves.
    uint8_t* data = memory::buffer(node)->head_ptr();
    const uint8_t* with =
        in.node ? memory::buffer(in.node)->head_ptr() + uint64_t(in.index) * in.unit : nullptr;
    for (uint32_t position : found) {
      uint8_t* to = data + uint64_t(position) * unit;
      if (with) put_chars(to, unit, with, in.unit, m);
      else string::put_char(to, unit, in.cp);
    }
    return true;
  }
  if (k == 1) {
    // One match: one change/part there, which moves only the tail after it.
    Cell target = make_series(TYPE_OF(series), node, found[0]);
    Cell with = *value;
    string::change(&target, &with, int32_t(m), false, 1);
    return true;
  }

  // The changed part, from the head to the tail, built once.
  Cell* piece = stack::push_unset();
  string::make_at(piece, uint32_t(std::max<uint64_t>(length, 1)), nu);
  series_buffer* out = GET_BUFFER(piece);
  const uint8_t* src = memory::buffer(node)->head_ptr();
  const uint8_t* with =
      in.node ? memory::buffer(in.node)->head_ptr() + uint64_t(in.index) * in.unit : nullptr;
  uint8_t* to = out->head_ptr();
  uint32_t at = head;
  for (uint32_t position : found) {
    uint32_t n = position - at;
    put_chars(to, nu, src + uint64_t(at) * unit, unit, n);
    to += uint64_t(n) * nu;
    if (with) {
      put_chars(to, nu, with, in.unit, in.count);
    } else {
      string::put_char(to, nu, in.cp);
    }
    to += uint64_t(in.count) * nu;
    at = position + m;
  }
  put_chars(to, nu, src + uint64_t(at) * unit, unit, total - at);
  to += uint64_t(total - at) * nu;
  out->set_tail_ptr(to);

  // One change of everything from the head: one move of the buffer.
  Cell target = make_series(TYPE_OF(series), node, head);
  string::change(&target, piece, int32_t(total - head), false, 1);
  stack::pop(1);
  return true;
}

// split: func [series dlm /local step pieces pos]
// A string!/file! at text or a char!, found as find finds them (folded).
bool split_body(const Cell*, Cell* frame) {
  const Cell* series = frame;
  const Cell* dlm = frame + 1;
  if (!plain_text(TYPE_OF(series)) || !split_stock.intact()) return false;
  uint32_t dt = TYPE_OF(dlm);
  points pat;
  if (dt == TYPE_STRING) read_points(dlm, true, pat);
  else if (dt == TYPE_CHAR) pat.assign_one(fold(dlm->w2));
  else return false;

  uint32_t total = series::buffer_length(series);
  uint32_t head = std::min(series->w1, total);
  points found;
  find_all(series, head, pat, true, true, found);

  // pieces: make block! 8 (room for them all at once); each piece is what
  // copy/part of the series makes, then the rest.
  Cell* pieces = stack::push_unset();
  block::make_at(pieces, int32_t(std::max<size_t>(8, std::min<size_t>(found.size() + 1, 0x7FFFFFF))));
  Cell* source = stack::push(series);
  Cell* piece = stack::push_unset();
  auto append_piece = [&](uint32_t from, uint32_t n) {
    *piece = make_unset();
    node_t node = series::copy_range(source, from, n);
    store_cell(piece, TYPE_OF(source) | (source->header & CELL_NEW_LINE), 0, node, 0);
    actions::get_append(pieces)(pieces, piece, -1, false, 1);
  };
  uint32_t at = head;
  uint32_t m = uint32_t(pat.size());
  for (uint32_t position : found) {
    append_piece(at, position - at);
    at = position + m;
  }
  append_piece(at, total - at);
  *frame = *pieces;
  stack::pop(3);
  return true;
}

// A value whose forming reads only the value itself (and the values it
// holds): what rejoin forms without the Kez body.
bool plain_value(uint32_t t) { return t == TYPE_STRING || formed_alone(t); }

// The kinds `series?` is true of.
inline bool series_value(uint32_t t) {
  return block::is_block_type(t) || string::is_string_type(t) || t == TYPE_BINARY ||
         t == TYPE_VECTOR || t == TYPE_IMAGE;
}

// rejoin's values joined: the first a string kind (copied) or a plain value
// (formed), every other value formed onto it as append forms the items of
// a block. False, with nothing made, for other values.
// The values are `n` cells from `values` (on the stack), or, when `held` is
// given, those of that block from its head, read again after each step that
// allocates (a buffer may move).
bool join_plain(const Cell* values, Cell* held, uint32_t n, Cell* out) {
  auto at = [&](uint32_t i) { return held ? block::rs_head(held)[i] : values[i]; };
  for (uint32_t i = 0; i < n; i++)
    if (!plain_value(TYPE_OF(held ? block::rs_head(held) + i : values + i))) return false;
  // The room the strings after the first part take, made at once: each
  // then goes in as append puts it, with no growth of the result.
  uint64_t room = 0;
  for (uint32_t i = 1; i < n; i++) {
    Cell v = at(i);
    if (TYPE_OF(&v) == TYPE_STRING) room += uint32_t(string::rs_length(&v));
  }
  Cell* result = stack::push_unset();
  Cell first = at(0);
  clear_new_line(&first);  // reduce clears it
  if (string::is_string_type(TYPE_OF(&first))) {
    series::copy(&first, result, nullptr, false, nullptr);
  } else {
    string::make_at(result, 16, 1);
    actions::form(&first, result, 0x7FFFFFFF);
  }
  if (room) memory::ensure_room(result->w2, room * GET_BUFFER(result)->unit());
  for (uint32_t i = 1; i < n; i++) {
    Cell v = at(i);
    if (TYPE_OF(&v) == TYPE_STRING && string::append_in_room(result, &v)) continue;
    actions::form(&v, result, 0x7FFFFFFF);
  }
  result->w1 = 0;
  *out = *result;
  stack::pop(1);
  return true;
}

}  // namespace

bool call_as_body(const Cell* fn, uint32_t index, const Cell& word, Cell* slot, void (*call)()) {
  Cell body = function::more(fn)[function::MORE_BODY];
  body.w1 = index;
  return call_in_block(body, word, slot, call);
}

// The block being evaluated is put back on the ways out that return here.
// An error leaves it as it is, as it leaves every evaluation's: the frame
// that catches the error puts back its own (a guard here would cost every
// caught error a second search of the handlers, through the unwinder).
bool call_in_block(const Cell& block, const Cell& word, Cell* slot, void (*call)()) {
  Cell saved = interpreter::current;
  interpreter::current = block;
  stack::call_frame* own = stack::top_frame();
  own->header |= stack::FRAME_RETURN_TARGET;
  stack::open_eval_native_frame(&word, slot);
  call();
  interpreter::current = saved;
  own->header &= ~stack::FRAME_RETURN_TARGET;
  if (stack::pending()) {
    if ((stack::raise_code == RAISE_RETURN || stack::raise_code == RAISE_EXIT) &&
        stack::top_frame() == own)
      stack::raise_code = 0;
    return false;
  }
  stack::pop_frame();
  return true;
}

// The position of the first `word` in a body.
uint32_t position_in_body(const Cell* fn, uint32_t sym) {
  Cell body = function::more(fn)[function::MORE_BODY];
  series_buffer* b = GET_BUFFER(&body);
  uint32_t n = b->used() / sizeof(Cell);
  const Cell* cells = cell_head(b);
  for (uint32_t i = 0; i < n; i++)
    if (TYPE_OF(cells + i) == TYPE_WORD && cells[i].w2 == sym) return i;
  return 0;
}

namespace {

// The global words rejoin's Kez body calls (with the typeset its type test
// reads): the compiled body calls each of them or does its work.
compiled::stock_words rejoin_stock{
    "if tail? reduce return append either series? series! first copy form next"};

// rejoin: func [block]
// A block whose expressions are all simple (values, words holding them,
// operators on integers: nothing to call, nothing that can fail) reduces
// without effects, so its values are taken in place. Any other block is
// reduced by the reduce native as the Kez body calls it (its frame, its
// `near`), and the values joined here; values beyond the plain ones then go
// through the append action as the Kez body calls it.
bool rejoin_body(const Cell* fn, Cell* frame) {
  if (!rejoin_stock.intact()) return false;
  Cell code = *frame;
  uint32_t end = GET_BUFFER(&code)->used() / sizeof(Cell);
  uint32_t index = code.w1;
  Cell* base = stack::top;
  uint64_t room = uint64_t(stack::CELLS_LIMIT - base);
  if (index < end && end - index + 8 > room) return false;
  uint32_t n = index < end ? interpreter::simple_expressions(&code, index, end, base, end - index)
                           : 0;
  if (index >= end) {
    stack::top = base + n;
    if (n == 0) {
      // reduce gave a new empty block, the result as it is.
      block::make_at(frame, 0);
      stack::top = base;
      return true;
    }
    bool joined = join_plain(base, nullptr, n, frame);
    stack::top = base;
    if (joined) return true;
  }
  stack::top = base;

  static const Cell reduce_word = word::make_global(symbol::make("reduce"));
  static const Cell append_word = word::make_global(symbol::make("append"));
  Cell* slot = stack::push(frame);
  if (!call_as_body(fn, 0, reduce_word, slot, [] { natives::reduce_star(false, NO_REFINEMENTS); }))
    return true;
  Cell reduced = *slot;
  if (block::rs_tail_q(&reduced)) {
    *frame = reduced;
    stack::top = base;
    return true;
  }
  if (join_plain(nullptr, slot, uint32_t(block::rs_length(&reduced)), frame)) {
    stack::top = base;
    return true;
  }
  // append either series? first block [copy first block][form first block] next block
  Cell first = block::rs_head(&reduced)[0];
  Cell* target = stack::push_unset();
  if (series_value(TYPE_OF(&first))) {
    static const Cell copy_word = word::make_global(symbol::make("copy"));
    Cell* arg = stack::push(first);
    if (!call_as_body(fn, position_in_body(fn, copy_word.w2), copy_word, arg,
                      [] { actions::entries[ACT_copy - 1](NO_REFINEMENTS); }))
      return true;
    *target = *arg;
    stack::top = target + 1;
  } else {
    string::make_at(target, 16, 1);
    actions::form(&first, target, 0x7FFFFFFF);
  }
  Cell rest = reduced;
  rest.w1++;
  Cell* args = stack::push(*target);
  stack::push(rest);
  if (!call_as_body(fn, position_in_body(fn, append_word.w2), append_word, args,
                    [] { actions::entries[ACT_append - 1](NO_REFINEMENTS); }))
    return true;
  *frame = *args;
  stack::top = base;
  return true;
}

constexpr compiled::entry BODIES[] = {
    {"replace", "series pattern value all deep case", replace_body},
    {"split", "series dlm", split_body},
    {"rejoin", "block", rejoin_body},
};

}  // namespace

std::span<const compiled::entry> text_bodies() { return BODIES; }

}  // namespace kez::boot
