// map!: making, setting and getting keys, removal and revival, reflection,
// copying, comparison and the #[...] text form.
//
// What must stay true: every key cell of the pair block is indexed exactly
// once (removed pairs included), the live count equals the pairs whose
// value header is not 0, and positions are absolute cell indexes of the
// pair block. No Cell* into the pair block is held across a call that can
// allocate (normalising a key copies it; adding a pair grows the block and
// may grow the table): cells are copied out and re-read by position.
#include "types/map.h"

#include <algorithm>

#include "evaluator/actions.h"
#include "evaluator/stack.h"
#include "foundation/hashtable.h"
#include "foundation/raise.h"
#include "values/block.h"
#include "values/context.h"
#include "values/cycles.h"
#include "values/error_ids.h"
#include "values/registry.h"
#include "values/string.h"
#include "values/support.h"
#include "values/symbol.h"
#include "values/word.h"
#include "values/words.h"

namespace kez::map {

namespace {

// Starts at the buffer's head and ignores the map cell's own w1, so positions from the index stay
// valid whatever head the cell carries.
inline Cell* cells(const Cell* m) { return cell_head(GET_BUFFER(m)); }
inline uint32_t cell_count(const Cell* m) { return GET_BUFFER(m)->used() / sizeof(Cell); }
inline uint32_t live_count(const Cell* m) { return hashtable::get_header(m->w3)->size; }
inline bool is_removed(const Cell* value) { return value->header == 0; }
inline int32_t key_op(bool case_sensitive) {
  return case_sensitive ? COMP_STRICT_EQUAL : COMP_EQUAL;
}
// This is a range test, so it needs the four word types to keep consecutive numbers from TYPE_WORD
// to TYPE_GET_WORD.
inline bool is_word_kind(uint32_t t) { return t >= TYPE_WORD && t <= TYPE_GET_WORD; }

[[noreturn]] void invalid_arg(const Cell* v) {
  Cell c = *v;
  fire(err::SCRIPT, err::script::INVALID_ARG, &c);
}

// Indexes the pairs of a map's block, merging duplicate keys (found with
// strict matching) into their first occurrence, and cuts the block to the
// pairs kept.
void index_pairs(Cell* m) {
  node_t table = m->w3;
  // An odd trailing cell has no value to pair with. With 5 cells, n is 4, and the cut at the end
  // drops the fifth.
  uint32_t n = cell_count(m) & ~1u;
  // Pairs are compacted in place. The write position never passes the read position, so no unread
  // pair is overwritten. For a 1 b 2 a 3, the pair at 4 finds a at 0, puts 3 into cell 1 and
  // leaves kept at 4, so the block ends after b 2.
  uint32_t kept = 0;
  for (uint32_t r = 0; r < n; r += 2) {
    Cell original = cells(m)[r];
    // The key is worked on in a stack slot because normalising may copy a series, and that copy
    // must be reachable while it is the only reference. The untouched original goes along to be
    // named in an error.
    Cell* key = stack::push(original);
    normalize_key(key, &original);
    hashtable::cursor lookup;
    int32_t found = hashtable::get_next(table, key, COMP_STRICT_EQUAL, lookup);
    // Read only after the key has been normalised, since that step can allocate and move the pair
    // block.
    Cell value = cells(m)[r + 1];
    if (found >= 0) {
      cells(m)[found + 1] = value;
    } else {
      cells(m)[kept] = *key;
      cells(m)[kept + 1] = value;
      // The index gets the compacted position, not the one read from. The cursor comes from the
      // failed lookup just above, so nothing may change the table between the two calls.
      hashtable::put_key_at(table, kept, &lookup);
      kept += 2;
    }
    stack::pop(1);
  }
  series_buffer* b = GET_BUFFER(m);
  b->tail = b->head + kept * uint32_t(sizeof(Cell));
}

// Adds or sets one key; `arg1` goes into a normalisation error.
void set_value(Cell* m, const Cell* key_in, const Cell* value_in, bool case_sensitive,
               const Cell* arg1) {
  // Both cells are copied first because the caller's pointers may lead into a buffer that moves
  // below. The block and the table are held as nodes for the same reason.
  Cell key = *key_in, value = *value_in;
  node_t block = m->w2, table = m->w3;
  hashtable::cursor lookup;
  // The lookup also returns removed pairs, which stay indexed. A negative result means that the
  // key was never stored, so only that branch has to copy the key and grow the block.
  int32_t pos = hashtable::get_next(table, &key, key_op(case_sensitive), lookup);
  if (pos < 0) {
    Cell* stored = stack::push(key);
    normalize_key(stored, arg1);
    Cell* pair = reinterpret_cast<Cell*>(alloc_tail_bytes(block, 2 * sizeof(Cell)));
    pair[0] = *stored;
    // The pair is made complete with a placeholder before put_key_at, which may grow the table.
    // The real value is written at the end through a pointer read again from the node.
    pair[1] = make_unset();
    // The position is taken from the block's new length: a block that held 4 cells now has 6, so
    // the key is at 4 and its value at 5.
    pos = int32_t(memory::buffer(block)->used() / sizeof(Cell)) - 2;
    hashtable::put_key_at(table, uint32_t(pos), &lookup);
    stack::pop(1);
  } else if (is_removed(cell_head(memory::buffer(block)) + pos + 1)) {
    // The key and its index entry are still in place, so only the live count has to change here.
    // The write below makes the value header non-zero again.
    hashtable::get_header(table)->size++;  // revived where it was
  }
  cell_head(memory::buffer(block))[pos + 1] = value;
}

// The position of the live pair whose key matches, or -1.
int32_t find_live(const Cell* m, const Cell* key, int32_t op) {
  int32_t pos;
  // Word keys are looked up by their symbol alone, so any of the four word kinds finds a key
  // stored as set-word!. Operators other than the two equalities, such as COMP_SAME, compare the
  // whole key cell instead.
  if (!is_word_kind(TYPE_OF(key)))
    pos = hashtable::find_first_key(m->w3, key, op);
  else if (op == COMP_EQUAL || op == COMP_STRICT_EQUAL)
    pos = hashtable::find_word_key(m->w3, key->w2, op == COMP_STRICT_EQUAL);
  else
    pos = hashtable::find_key(m->w3, key, op);
  // A hit in the index may be a removed pair, so the value cell decides whether the key counts as
  // present. Reads go through this check, while set_value needs the dead position in order to
  // revive it.
  if (pos < 0 || is_removed(cells(m) + pos + 1)) return -1;
  return pos;
}

}  // namespace

// This list is the single gate for keys: normalize_key raises for a type that is not here. Series
// keys added to it also need the private copy made there, or the stored hash could stop matching
// the key's content.
bool valid_key_type(uint32_t type) {
  switch (type) {
    case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_CHAR: case TYPE_INTEGER:
    case TYPE_FLOAT: case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD:
    case TYPE_REFINEMENT: case TYPE_ISSUE: case TYPE_PAIR: case TYPE_PERCENT: case TYPE_TUPLE:
    case TYPE_BINARY: case TYPE_TIME: case TYPE_TAG: case TYPE_EMAIL: case TYPE_DATE:
    case TYPE_MONEY: case TYPE_REF: case TYPE_POINT2D: case TYPE_POINT3D:
      return true;
    default:
      return false;
  }
}

void normalize_key(Cell* key, const Cell* arg1) {
  uint32_t t = TYPE_OF(key);
  if (!valid_key_type(t)) {
    Cell a = arg1 ? *arg1 : none_value, dt = make_datatype(t);
    fire(err::SCRIPT, err::script::INVALID_PATH, &a, &dt);
  }
  if (is_word_kind(t)) {
    // The whole header is replaced, so flags such as the new-line mark go too, and foo, foo:, 'foo
    // and :foo become one key.
    key->header = TYPE_SET_WORD;
  } else if (string::is_string_type(t) || t == TYPE_BINARY) {
    // A private copy: later changes to the caller's series do not reach it.
    Cell* copy = stack::push_unset();
    actions::get_copy(key)(key, copy, nullptr, false, nullptr);
    *key = *copy;
    stack::pop(1);
  }
}

Cell* make_at(Cell* cell, const Cell* block, uint32_t size) {
  // Room for at least one pair, so that neither the block nor the table is created with size 0.
  if (size == 0) size = 2;
  if (block) {
    Cell b = *block;
    *cell = b;
    // Only the new-line mark survives from the source header. The source was copied beforehand
    // because build passes the same cell as both arguments.
    cell->header = (b.header & CELL_NEW_LINE) | TYPE_BLOCK;
  } else {
    block::make_at(cell, int32_t(size));
  }
  // Creating the table can allocate, and until it exists the cell stays an ordinary block with
  // nothing in word 3. The type changes to map! only once the table node is stored.
  cell->w3 = 0;
  node_t table = hashtable::init(size, cell, hashtable::KIND_MAP, 0);
  cell->w3 = table;
  set_type(cell, TYPE_MAP);
  // Runs last because it reads the table through word 3. For a new empty block it finds no pairs
  // and leaves the length at 0.
  index_pairs(cell);
  return cell;
}

Cell* push(const Cell* m) { return stack::push(m); }

// Call this exactly once after each appended pair. For a pair already indexed, the lookup would
// find the pair itself and then cut it from the block while its index entry remained.
void index_last_pair(Cell* m) {
  uint32_t n = cell_count(m);
  if (n < 2) return;
  Cell* stored = stack::push(cells(m)[n - 2]);
  normalize_key(stored, nullptr);
  hashtable::cursor lookup;
  int32_t pos = hashtable::get_next(m->w3, stored, COMP_STRICT_EQUAL, lookup);
  if (pos >= 0) {
    cells(m)[pos + 1] = cells(m)[n - 1];
    GET_BUFFER(m)->tail -= 2 * uint32_t(sizeof(Cell));
  } else {
    cells(m)[n - 2] = *stored;
    hashtable::put_key_at(m->w3, n - 2, &lookup);
  }
  stack::pop(1);
}

uint32_t ks_length(const Cell* m) { return live_count(m); }

Cell* live_value(const Cell* m, const Cell* key) {
  if (is_word_kind(TYPE_OF(key))) return hashtable::word_key_value(m->w3, key->w2);
  return hashtable::key_value(m->w3, key);
}

Cell* extend(Cell* m, const Cell* block_in, bool case_sensitive) {
  Cell spec = *block_in;
  // A negative length is treated as an empty block.
  int32_t n = std::max(block::rs_length(&spec), 0);
  // Checked before the first pair is set, so an odd block leaves the map unchanged.
  if (n % 2) invalid_arg(&spec);
  // Room for every pair at once, so that the block grows a single time.
  series_buffer* b = GET_BUFFER(m);
  // The sum is made in 64 bits so that it cannot wrap. It assumes every key is new, so it may
  // reserve more than is used when some keys exist already.
  uint64_t need = uint64_t(b->tail) + uint64_t(n) * sizeof(Cell);
  if (need > b->size) memory::expand_series(b, need);
  for (int32_t i = 0; i < n; i += 2) {
    // Read again on each turn because set_value can allocate, which may move the source block as
    // well.
    Cell key = block::rs_head(&spec)[i], value = block::rs_head(&spec)[i + 1];
    set_value(m, &key, &value, case_sensitive, nullptr);
    if (block::rs_length(&spec) < i + 2) break;
  }
  return m;
}

bool foreach_step(const Cell* words_in, Cell* series, int32_t count) {
  Cell words = *words_in;
  bool any = false;
  // The cells given out advance only this local position. The series' own head moves just for
  // removed pairs, so the caller can tell skipped pairs from consumed ones.
  uint32_t at = series->w1;
  for (int32_t i = 0; i < count; i++) {
    // Read again for each word: an owner told of a set may change the block.
    series_buffer* wb = GET_BUFFER(&words);
    uint32_t head = std::min<uint32_t>(words.w1, wb->used() / sizeof(Cell));
    Cell word = cell_head(wb)[head + uint32_t(i)];
    if (!is_word_kind(TYPE_OF(&word))) invalid_arg(&word);
    uint32_t n = cell_count(series);
    // Even words take keys, so the head must stand on a key. With a removed pair at 0 and a live
    // one at 2, a two-word step starting at 0 moves the head to 2 and sets the words from cells 2
    // and 3.
    if (i % 2 == 0) {
      while (at + 1 < n && is_removed(cells(series) + at + 1)) {
        at += 2;
        series->w1 += 2;
      }
    }
    Cell v = at < n ? cells(series)[at] : none_value;
    if (at < n) {
      any = true;
      at++;
      if (TYPE_OF(&v) == TYPE_SET_WORD) v.header = TYPE_WORD;
    }
    // The setter for global words gets the first try, and the general one runs only when it
    // declines the word.
    if (!context::set_global(&word, &v)) word::set(&word, &v);
  }
  return any;
}

namespace {

// --- Actions -------------------------------------------------------------------------

Cell* build(Cell* proto, const Cell* spec, bool to) {
  Cell s = *spec;
  uint32_t st = TYPE_OF(&s);
  if (st == TYPE_INTEGER || st == TYPE_FLOAT) {
    if (to) {
      Cell dt = make_datatype(TYPE_MAP);
      fire(err::SCRIPT, err::script::BAD_TO_ARG, &dt, &s);
    }
    int32_t count = support::number_to_integer(&s);
    if (count < 0) fire(err::SCRIPT, err::script::OUT_OF_RANGE, &s);
    // Each pair takes two cells, so a count of 10 asks for 20. Doubling in 64 bits avoids overflow
    // before the cap is applied.
    uint64_t size = std::min<uint64_t>(uint64_t(count) * 2, 0x7FFFFFF0 / sizeof(Cell));
    return make_at(proto, nullptr, uint32_t(size));
  }
  if (st == TYPE_BLOCK || st == TYPE_PAREN || st == TYPE_HASH) {
    if (std::max(block::rs_length(&s), 0) % 2) invalid_arg(&s);
    // The clone is left on the value stack, which gives make_at the reachable cell it needs and
    // keeps merging and key normalisation away from the caller's block. It is popped once the
    // finished map is in proto.
    Cell* copy = block::clone(&s, false, false);
    uint32_t n = uint32_t(block::rs_length(copy));
    for (uint32_t i = 0; i < n; i++) clear_new_line(block::rs_head(copy) + i);
    make_at(copy, copy, n);
    *proto = *copy;
    stack::pop(1);
    return proto;
  }
  if (st == TYPE_MAP) return actions::get_copy(&s)(&s, proto, nullptr, false, nullptr);
  Cell dt = make_datatype(TYPE_MAP);
  fire(err::SCRIPT, err::script::BAD_TO_ARG, &dt, &s);
}

Cell* make(Cell* proto, const Cell* spec, uint32_t) { return build(proto, spec, false); }
Cell* to(Cell* proto, const Cell* spec, uint32_t) { return build(proto, spec, true); }

Cell* eval_path(path_step& step, Cell* out) {
  Cell key = *step.element;
  if (step.value) {
    Cell v = *step.value;
    Cell path = step.path ? *step.path : none_value;
    // The path travels along only for the error that an unsuitable key raises.
    set_value(step.parent, &key, &v, step.case_sensitive, &path);
    *out = v;
    return out;
  }
  // A missing key reads as none, just like a key whose stored value is none.
  int32_t pos = find_live(step.parent, &key, key_op(step.case_sensitive));
  *out = pos < 0 ? none_value : cells(step.parent)[pos + 1];
  return out;
}

Cell* put(Cell* m, Cell* key, Cell* value, bool case_sensitive) {
  // The value is kept apart because the action returns it in the slot that held the map.
  Cell v = *value;
  set_value(m, key, &v, case_sensitive, nullptr);
  *m = v;
  return m;
}

int32_t lookup_op(const find_options& o) {
  // When both options are set, same wins over case.
  return o.same ? COMP_SAME : o.case_sensitive ? COMP_STRICT_EQUAL : COMP_EQUAL;
}

Cell* select(Cell* m, const Cell* value, const find_options& o) {
  int32_t pos = find_live(m, value, lookup_op(o));
  *m = pos < 0 ? none_value : cells(m)[pos + 1];
  return m;
}

Cell* find(Cell* m, const Cell* value, const find_options& o) {
  int32_t pos = find_live(m, value, lookup_op(o));
  Cell k = pos < 0 ? none_value : cells(m)[pos];
  // The result is the stored key, not a position, so a word key is turned back from its set-word!
  // form.
  if (TYPE_OF(&k) == TYPE_SET_WORD) k.header = TYPE_WORD;
  *m = k;
  return m;
}

Cell* remove(Cell* m, const Cell*, const Cell* key) {
  if (!key) fire(err::SCRIPT, err::script::MISSING_ARG);
  // Matching is strict here, so removing "A" leaves a pair stored under "a" alone. A key that is
  // absent or already removed changes nothing.
  int32_t pos = find_live(m, key, COMP_STRICT_EQUAL);
  if (pos >= 0) hashtable::delete_pair(m->w3, uint32_t(pos));
  return m;
}

Cell* clear(Cell* m) {
  hashtable::clear(m->w3);
  return m;
}

int32_t length_q(const Cell* m) { return int32_t(live_count(m)); }

Cell* reflect(Cell* m, uint32_t field) {
  uint32_t f = symbol::resolve(field);
  int kind = f == symbol::resolve(words::words)    ? 0
             : f == symbol::resolve(words::values) ? 1
             : f == symbol::resolve(words::body)   ? 2
                                                   : -1;
  if (kind < 0) fire(err::INTERNAL, err::internal::NOT_DONE);
  Cell map = *m;
  uint32_t live = live_count(&map);
  // The result needs one cell per live pair, or two for body: 3 pairs give 6 cells. An empty map
  // still asks for one or two cells of room. The new block stays on the stack while it is filled.
  Cell* out = block::push_only(int32_t(std::max(live, 1u) * (kind == 2 ? 2 : 1)));
  uint32_t seen = 0;
  for (uint32_t pos = 0; seen < live && pos + 1 < cell_count(&map); pos += 2) {
    Cell key = cells(&map)[pos], value = cells(&map)[pos + 1];
    if (is_removed(&value)) continue;
    seen++;
    if (kind == 0) {
      if (TYPE_OF(&key) == TYPE_SET_WORD) key.header = TYPE_WORD;
      block::rs_append(out, &key);
    } else if (kind == 1) {
      block::rs_append(out, &value);
    } else {
      // The mark puts each pair of the body on a line of its own. The key keeps its set-word! form
      // here, unlike in the words list.
      key.header |= CELL_NEW_LINE;
      block::rs_append(out, &key);
      block::rs_append(out, &value);
    }
  }
  *m = *out;
  stack::pop(1);
  return m;
}

inline bool is_copyable_series(uint32_t t) {
  return block::is_block_type(t) || string::is_string_type(t) || t == TYPE_BINARY ||
         t == TYPE_VECTOR || t == TYPE_IMAGE || t == TYPE_MAP;
}

Cell* copy(Cell* value, Cell* out, const Cell*, bool deep, const Cell* types) {
  Cell m = *value;
  cycles::guard guard;
  if (deep) {
    // A map met again inside itself cannot be copied deeply.
    if (cycles::find(m.w2)) {
      // The cycle stack is emptied before the error because fire does not return, so the pops in
      // the callers further up would not run.
      cycles::reset();
      fire(err::INTERNAL, err::internal::NO_CYCLE);
    }
    cycles::push(m.w2);
  }
  Cell pairs = m;
  // The map is presented as a plain block without a table, so that the block code can clone its
  // cells.
  pairs.header = TYPE_BLOCK;
  pairs.w3 = 0;
  Cell* fresh = block::clone(&pairs, false, false);  // removed pairs come along
  // The clone keeps every pair at its old position, removed ones included, so the index can be
  // copied for the new block node instead of being rebuilt.
  node_t table = hashtable::copy(m.w3, fresh->w2);
  fresh->w3 = table;
  fresh->header = TYPE_MAP;
  uint32_t n = cell_count(fresh);
  if (types) {
    // Starting at 1 with a step of 2 visits the values alone. Keys stay shared with the source
    // map's, which holds because they are private copies.
    block::copy_by_types(fresh, 1, n, 2, deep, types);
  } else if (deep) {
    for (uint32_t i = 1; i < n; i += 2) {
      Cell v = cells(fresh)[i];
      if (is_removed(&v) || !is_copyable_series(TYPE_OF(&v))) continue;
      Cell* nested = stack::push(v);
      Cell* copied = stack::push_unset();
      actions::get_copy(nested)(nested, copied, nullptr, true, nullptr);
      // Written through a fresh pointer, since the nested copy can allocate. Both stack cells stay
      // until the result is stored.
      cells(fresh)[i] = *copied;
      stack::pop(2);
    }
  }
  if (deep) cycles::pop();
  *out = *fresh;
  stack::pop(1);
  return out;
}

// --- Comparison ------------------------------------------------------------------------

int32_t compare_each(const Cell* a_in, const Cell* b_in, int32_t op) {
  Cell a = *a_in, b = *b_in;
  // The same pair block and head mean the same map, so no walk is needed, and this identity is the
  // whole test for COMP_SAME.
  if (a.w2 == b.w2 && a.w1 == b.w1) return 0;
  if (op == COMP_SAME) return -1;
  // Meeting a map that is already being compared ends the recursion: the pair counts as equal only
  // when the other side is in progress too.
  if (cycles::find(a.w2)) return cycles::find(b.w2) ? 0 : -1;
  uint32_t la = live_count(&a), lb = live_count(&b);
  if (la != lb) {
    if (op == COMP_EQUAL || op == COMP_NOT_EQUAL || op == COMP_STRICT_EQUAL || op == COMP_FIND)
      return 1;
    return la < lb ? -1 : 1;
  }
  if (la == 0) return 0;
  cycles::guard guard;
  cycles::push(a.w2);
  cycles::push(b.w2);
  // A mismatch sets this flag instead of returning, so that both cycle entries are popped on every
  // way out of the loop.
  bool failed = false;
  uint32_t seen = 0;
  for (uint32_t pos = 0; !failed && seen < la && pos + 1 < cell_count(&a); pos += 2) {
    Cell key = cells(&a)[pos], value = cells(&a)[pos + 1];
    if (is_removed(&value)) continue;
    seen++;
    if (op == COMP_STRICT_EQUAL) {
      int32_t other = find_live(&b, &key, COMP_STRICT_EQUAL);
      if (other < 0) {
        failed = true;
        continue;
      }
      Cell w = cells(&b)[other + 1];
      failed = actions::compare_values(&value, &w, COMP_STRICT_EQUAL) != 0;
      continue;
    }
    // Any entry of b whose key matches without case may hold the value.
    hashtable::cursor c;
    bool equal = false;
    // The cursor makes each call continue after the last match. If b holds "a" with 1 and "A" with
    // 2, looking for "A" with 2 may meet the first entry, fail on its value and go on to the
    // second.
    for (int32_t other; !equal && (other = hashtable::get_next(b.w3, &key, COMP_EQUAL, c)) >= 0;) {
      Cell w = cells(&b)[other + 1];
      equal = !is_removed(&w) && actions::compare_values(&value, &w, COMP_EQUAL) == 0;
    }
    failed = !equal;
  }
  cycles::pop_n(2);
  return failed ? 1 : 0;
}

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
  if (TYPE_OF(b) != TYPE_MAP) return -2;
  switch (op) {
    // Sorting orders maps by the node of their pair block, which gives a consistent order that
    // says nothing about their contents.
    case COMP_SORT:
    case COMP_CASE_SORT: return a->w2 < b->w2 ? -1 : a->w2 > b->w2 ? 1 : 0;
    case COMP_EQUAL:
    case COMP_NOT_EQUAL:
    case COMP_STRICT_EQUAL:
    case COMP_SAME:
    case COMP_FIND: return compare_each(a, b, op);
    default: return -2;
  }
}

// --- Text ------------------------------------------------------------------------------

// Writes the live pairs: with `lines` each on its own indented line, else
// separated by a space (flat) or a line feed.
int32_t serialize(const Cell* value, Cell* out, bool only, bool all, bool flat, int32_t part,
                  bool lines, int32_t indent, bool lead) {
  Cell m = *value;
  uint32_t live = live_count(&m);
  // Nothing is written for an empty map, not even the leading line feed; mold depends on this to
  // produce #[] in one piece.
  if (live == 0) return part;
  const char* separator = "\n";
  if (flat) {
    separator = " ";
    lines = false;
  } else if (lead) {
    if (only) lines = false;
    else part -= string::append_literal(out, "\n");
  }
  cycles::guard guard;
  cycles::push(m.w2);
  uint32_t seen = 0;
  for (uint32_t pos = 0; seen < live && pos + 1 < cell_count(&m); pos += 2) {
    Cell key = cells(&m)[pos], v = cells(&m)[pos + 1];
    if (is_removed(&v)) continue;
    seen++;
    if (lines) part = support::append_indent(out, indent, part);
    part = actions::mold(&key, out, false, all, flat, part, indent);
    part -= string::append_literal(out, " ");
    part = actions::mold(&v, out, false, all, flat, part, indent);
    // In line mode the last pair gets a line feed too, so that the closing bracket starts a new
    // line. Otherwise separators stand only between pairs.
    if (lines || seen < live) part -= string::append_literal(out, separator);
    // The remaining length is used up. Leaving by break still reaches the pop of the cycle entry.
    if (part <= 0) break;
  }
  cycles::pop();
  return part;
}

int32_t form(const Cell* m, Cell* out, int32_t part) {
  if (cycles::detect(m, out, part, false)) return part;
  return serialize(m, out, false, false, false, part, false, 0, false);
}

int32_t mold(const Cell* m, Cell* out, bool only, bool all, bool flat, int32_t part,
             int32_t indent) {
  if (cycles::detect(m, out, part, true)) return part;
  if (!only) part -= string::append_literal(out, "#[");
  int32_t before = part;
  part = serialize(m, out, only, all, flat, part, true, indent + 1, true);
  if (only) return part;
  // An unchanged part shows that no pair was written, and then the bracket follows directly.
  // Otherwise it is indented to the level of the map itself, one less than its pairs.
  if (part != before && indent > 0 && !flat) part = support::append_indent(out, indent, part);
  return part - string::append_literal(out, "]");
}

// Built at compile time from a row that refuses everything, so an action not assigned here stays
// unsupported for map!.
constexpr action_row ROW = [] {
  action_row r = unsupported_row();
  r.make = make;
  r.reflect = reflect;
  r.to = to;
  r.form = form;
  r.mold = mold;
  r.eval_path = eval_path;
  r.compare = compare;
  r.clear = clear;
  r.copy = copy;
  r.find = find;
  r.length_q = length_q;
  r.put = put;
  r.remove = remove;
  r.select = select;
  return r;
}();

}  // namespace

void init() { datatype::register_type(TYPE_MAP, 0, "map!", ROW); }

}  // namespace kez::map
