// Contexts and the global context.
//
// Invariants: a context's word list and values block have the same length
// (heap contexts); every word of the word list is bound to its own context
// with its own index; the record is typed context! before any allocation
// that could start a collection after its word list exists.
#include "values/context.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "evaluator/stack.h"
#include "foundation/collector.h"
#include "foundation/hashtable.h"
#include "foundation/raise.h"
#include "foundation/runtime.h"
#include "values/block.h"
#include "values/cycles.h"
#include "values/error_ids.h"
#include "values/function.h"
#include "values/object.h"
#include "values/symbol.h"
#include "values/word.h"
#include "values/words.h"

namespace kez::context {

Cell root{TYPE_UNSET, 0, 0, 0};

namespace {

void append_value(node_t ctx, const Cell* value) {
  Cell copy = *value;
  node_t vals = record(ctx)->w2;
  *alloc_tail_cell(vals) = copy;
}

// The most words a function spec may have for make to keep them unique by
// scanning its word list instead of hashing them.
constexpr uint32_t SCAN_WORDS = 32;
// The most words a context may have for find_word to scan them rather than
// look them up: objects made each from its own spec share no table, so a
// path reading one field of many of them misses every hint. An object's or
// a function's table gets its index only once it outgrows the scan (or a
// lookup by another route needs it): most never do, and are made faster
// and smaller without.
constexpr uint32_t SCAN_LOOKUP = 8;

// Appends a word for `sym` to `ctx`'s word list unless one with the same
// canonical symbol is there (answers true then), without touching the index.
bool add_unindexed(node_t ctx, uint32_t sym) {
  uint32_t canonical = symbol::resolve(sym);
  node_t words = words_node(ctx);
  series_buffer* b = memory::buffer(words);
  for (const Cell* w = cell_head(b); w < cell_tail(b); w++)
    if (symbol::resolve(w->w2) == canonical) return true;
  uint32_t position = uint32_t(b->used() / sizeof(Cell));
  Cell* word = alloc_tail_cell(words);
  *word = Cell{TYPE_WORD, ctx, sym, position};
  return false;
}

// Room in `ctx`'s word table for `more` words to come: one with no index
// yet keeps none while find_word scans it.
void reserve_words(node_t ctx, uint32_t more) {
  node_t table = record(ctx)->w1;
  const hashtable::header* h = hashtable::get_header(table);
  if (h->buckets == 0 && memory::buffer(h->block)->used() / sizeof(Cell) + more <= SCAN_LOOKUP)
    return;
  hashtable::reserve(table, more);
}

// Gives `ctx` a word table of its own when it shares one: a copy whose
// words are bound to it. The others sharing the old table keep it.
void own_words(node_t ctx) {
  if (!(record(ctx)->header & CONTEXT_SHARED_WORDS)) return;
  node_t table = hashtable::init_from(record(ctx)->w1);
  series_buffer* b = memory::buffer(hashtable::get_header(table)->block);
  for (Cell* w = cell_head(b); w < cell_tail(b); w++) w->w1 = ctx;
  Cell* r = record(ctx);
  r->w1 = table;
  r->header &= ~CONTEXT_SHARED_WORDS;
}

// Room for a mark bit for every word of `ctx`, an object context: past
// MARK_BITS words the marks move from the record to a byte series.
void grow_marks(node_t ctx) {
  uint32_t n = size(ctx);
  Cell* r = record(ctx);
  if (!(r->header & CONTEXT_MARK_SERIES)) {
    if (n <= MARK_BITS) return;
    uint32_t bits = r->w3;
    node_t marks = memory::alloc_bytes_filled(n / 8 + 1, 0);
    uint8_t* data = memory::buffer(marks)->data();
    for (uint32_t k = 0; k < 4; k++) data[k] = uint8_t(bits >> (8 * k));
    r = record(ctx);
    r->w3 = marks;
    r->header |= CONTEXT_MARK_SERIES;
    return;
  }
  series_buffer* b = memory::buffer(r->w3);
  if (n > uint64_t(b->size) * 8) memory::expand_series_filled(b, 0, 0);
}

}  // namespace

void clear_marks(node_t ctx) {
  Cell* r = record(ctx);
  if (!(r->header & CONTEXT_MARK_SERIES)) {
    r->w3 = 0;
    return;
  }
  series_buffer* b = memory::buffer(r->w3);
  memory::fill(b->data(), b->end_ptr(), 0);
}

uint8_t watch_flags[WATCH_SLOTS + 1];
uint64_t stock_epoch = 1;

node_t words_node(node_t ctx) { return hashtable::get_header(record(ctx)->w1)->block; }

Cell* values(node_t ctx) {
  if (ctx == global_node) return global_values();
  Cell* r = record(ctx);
  if (r->header & CONTEXT_ON_STACK) return stack::stack_values(r->w2);
  return r->w2 ? cells_of(memory::buffer(r->w2)) : nullptr;
}

uint32_t size(node_t ctx) { return memory::buffer(words_node(ctx))->used() / sizeof(Cell); }

void reserve_global() {
  // Start-up order is fixed: any other node here is a start-up that changed.
  if (memory::alloc_unset_cells(2) != global_node) runtime::runtime_error(98, KEZ_ERROR_LOCATION());
}

void init() {
  root = make_unset();
  root = make_series(TYPE_BLOCK, memory::alloc_cells(100));
  create(GLOBAL_SLOTS, false, false, 0, CONTEXT_GLOBAL);
}

void keep(const Cell* value) {
  Cell copy = *value;
  *alloc_tail(&root) = copy;
}

namespace {

// The slots found last, by word table and symbol: paths read and write the
// same few fields of many objects, which share one table when they come
// from one prototype. A hint is checked against the word list before it is
// used, so a stale one (its table's node given to another table since)
// costs only the lookup it fails to save. Word tables other than the global
// one hold each word once, whatever its case, so a slot whose word has the
// symbol is the one a lookup would find.
struct find_hint {
  node_t table;
  uint32_t sym;
  uint32_t slot;
};
std::array<find_hint, 256> find_hints{};

inline find_hint& hint_for(node_t table, uint32_t sym) {
  return find_hints[(table * 0x9E3779B1u ^ sym * 0x85EBCA77u) >> 24];
}

}  // namespace

namespace {

// The slot a hint for `table` and `sym` names, once checked against the
// word list (as find_word checks its first hint); -1 when it names none.
int32_t hinted_slot(const find_hint& h, node_t table, uint32_t sym, bool ci) {
  if (h.table != table || h.sym != sym) return -1;
  series_buffer* words = memory::buffer(hashtable::get_header(table)->block);
  if (h.slot >= words->used() / sizeof(Cell)) return -1;
  uint32_t at = cell_head(words)[h.slot].w2;
  return at == sym || (ci && symbol::resolve(at) == symbol::resolve(sym)) ? int32_t(h.slot) : -1;
}

// find_word past its hint: the hint beside it, then the table's own lookup,
// remembered in the hint. Two fields read in turn whose hints meet in one
// place (each read of one would evict the other's) keep both that way: the
// one found last takes the first place, the other moves beside it. Out of
// line, so that a hit saves nothing and restores nothing.
__attribute__((noinline)) int32_t find_word_missed(node_t table, uint32_t sym, bool ci,
                                                   find_hint& h) {
  find_hint& beside = find_hints[size_t(&h - find_hints.data()) ^ 1];
  int32_t found = hinted_slot(beside, table, sym, ci);
  if (found < 0) found = hashtable::find_symbol(table, int32_t(sym), ci, 0, nullptr);
  if (found >= 0) {
    beside = h;
    h = {table, sym, uint32_t(found)};
  }
  return found;
}

}  // namespace

int32_t find_word(node_t ctx, uint32_t sym, bool ci) {
  node_t table = record(ctx)->w1;
  if (ctx == global_node) return hashtable::find_symbol(table, int32_t(sym), ci, 0, nullptr);
  series_buffer* words = memory::buffer(hashtable::get_header(table)->block);
  uint32_t count = words->used() / sizeof(Cell);
  if (count <= SCAN_LOOKUP) {
    // A few words are scanned: that costs less than a hint's check, and
    // leaves a deferred index unbuilt. Each word is there once whatever
    // its case, so the word with the symbol itself is the one to find.
    const Cell* w = cell_head(words);
    for (uint32_t i = 0; i < count; i++)
      if (w[i].w2 == sym) return int32_t(i);
    if (!ci) return -1;
    uint32_t canonical = symbol::resolve(sym);
    for (uint32_t i = 0; i < count; i++)
      if (symbol::resolve(w[i].w2) == canonical) return int32_t(i);
    return -1;
  }
  find_hint& h = hint_for(table, sym);
  if (h.table == table && h.sym == sym) {
    if (h.slot < count) {
      uint32_t at = cell_head(words)[h.slot].w2;
      if (at == sym || (ci && symbol::resolve(at) == symbol::resolve(sym))) return int32_t(h.slot);
    }
  }
  return find_word_missed(table, sym, ci, h);
}

int32_t add_word(node_t ctx, uint32_t sym, bool ci, uint32_t* added) {
  if (record(ctx)->header & CONTEXT_SHARED_WORDS) {
    int32_t found = find_word(ctx, sym, ci);
    if (found >= 0) return found;
    own_words(ctx);
  }
  node_t table = record(ctx)->w1;
  if (ci && hashtable::get_header(table)->buckets == 0) {
    // A table with no index yet keeps none while a scan finds its words
    // (find_word): the word goes at the end of its list.
    node_t words = hashtable::get_header(table)->block;
    uint32_t position = memory::buffer(words)->used() / sizeof(Cell);
    if (position < SCAN_LOOKUP) {
      int32_t found = find_word(ctx, sym, true);
      if (found >= 0) return found;
      *alloc_tail_cell(words) = Cell{TYPE_WORD, ctx, sym, position};
      if (added) *added = position;
      if (kind(ctx) == CONTEXT_OBJECT) grow_marks(ctx);
      return -1;
    }
  }
  int32_t index = 0;
  int32_t found = hashtable::find_symbol(table, int32_t(sym), ci, ctx, &index);
  if (found < 0) {
    if (added) *added = uint32_t(index);
    if (kind(ctx) == CONTEXT_OBJECT) grow_marks(ctx);
  }
  return found;
}

uint32_t add(node_t ctx, const Cell* word) {
  uint32_t added = 0;
  int32_t found = add_word(ctx, word->w2, true, &added);
  if (found >= 0) return uint32_t(found);
  if (!on_stack(ctx)) append_value(ctx, &unset_value);
  return added;
}

Cell* add_with(node_t ctx, const Cell* word, const Cell* value) {
  Cell copy = *value;
  uint32_t added = 0;
  if (add_word(ctx, word->w2, true, &added) >= 0) return nullptr;
  append_value(ctx, &copy);
  return values(ctx) + added;
}

void put(node_t ctx, const Cell* word, const Cell* value) {
  Cell copy = *value;
  int32_t found = find_word(ctx, word->w2, true);
  if (found >= 0) {
    slot_written(ctx, uint32_t(found));
    values(ctx)[found] = copy;
    return;
  }
  add_with(ctx, word, &copy);
}

Cell* symbol_value(uint32_t sym, node_t ctx) {
  if (on_stack(ctx)) ctx = global_node;
  int32_t i = find_word(ctx, sym, true);
  return i < 0 ? nullptr : values(ctx) + i;
}

node_t create(uint32_t slots, bool stack_values, bool self, node_t proto, uint32_t kind) {
  if (slots == 0) slots = 1;
  // The global context's node was taken first (reserve_global).
  node_t ctx = kind == CONTEXT_GLOBAL ? global_node : memory::alloc_unset_cells(2);
  memory::buffer(ctx)->tail = 2 * sizeof(Cell);
  // Keep the new context reachable while its parts are allocated.
  Cell* hold = stack::push(make_series(TYPE_BLOCK, ctx));
  // A copy of an object or of a function's context shares the word table
  // (see context.h).
  bool share = proto && kind != CONTEXT_GLOBAL && context::kind(proto) == kind &&
               on_stack(proto) == stack_values;
  // A function context's words are seldom looked up by name (binding to
  // it goes through the bind table): its index waits for the first lookup.
  node_t table = share ? record(proto)->w1
                 : proto ? hashtable::init_from(record(proto)->w1)
                 : kind == CONTEXT_FUNCTION || kind == CONTEXT_OBJECT
                     ? hashtable::init_deferred(slots)
                                            : hashtable::init(slots, nullptr, hashtable::KIND_SYMBOLS, 0);
  if (proto && !share) {
    // The copied word list belongs to the new context.
    series_buffer* b = memory::buffer(hashtable::get_header(table)->block);
    for (Cell* w = cell_head(b); w < cell_tail(b); w++) w->w1 = ctx;
  }
  uint32_t header = TYPE_CONTEXT | (kind << CONTEXT_KIND_SHIFT);
  if (stack_values) header |= CONTEXT_ON_STACK;
  if (self) header |= CONTEXT_SELF;
  if (share) {
    header |= CONTEXT_SHARED_WORDS;
    record(proto)->header |= CONTEXT_SHARED_WORDS;
  }
  // A copy of an object has its marks.
  uint32_t marks = proto && kind == CONTEXT_OBJECT && !(record(proto)->header & CONTEXT_MARK_SERIES)
                       ? record(proto)->w3 : 0;
  *record(ctx) = Cell{header, table, 0, marks};
  if (kind == CONTEXT_GLOBAL) {
    // TYPE_UNSET: the guard context::global_slot lands on.
    node_t vals = memory::alloc_pinned_series(slots, sizeof(Cell), TYPE_UNSET);
    series_buffer* b = memory::buffer(vals);
    std::fill(cells_of(b), cells_of(b) + b->size / sizeof(Cell), unset_value);
    record(ctx)->w2 = vals;
  } else if (!stack_values && proto && !on_stack(proto)) {
    // The prototype's values, copied at once: nothing can allocate before
    // the tail is set, so the cells past it are never seen unset.
    node_t vals = memory::alloc_cells(slots);
    record(ctx)->w2 = vals;
    uint32_t n = std::min(size(proto), slots);
    series_buffer* to = memory::buffer(vals);
    std::copy_n(cells_of(memory::buffer(record(proto)->w2)), n, cells_of(to));
    to->tail = to->head + n * uint32_t(sizeof(Cell));
  } else if (!stack_values) {
    node_t vals = memory::alloc_unset_cells(slots);
    record(ctx)->w2 = vals;
  }
  if (proto && kind == CONTEXT_OBJECT && (record(proto)->header & CONTEXT_MARK_SERIES)) {
    node_t copy = memory::copy_series(memory::buffer(record(proto)->w3));
    record(ctx)->w3 = copy;
    record(ctx)->header |= CONTEXT_MARK_SERIES;
  }
  (void)hold;
  stack::pop(1);
  return ctx;
}

node_t make(const Cell* spec, bool stack_values, bool self, uint32_t kind) {
  series_buffer* b = GET_BUFFER(spec);
  uint32_t count = b->used() / sizeof(Cell);
  count = spec->w1 < count ? count - spec->w1 : 0;
  node_t ctx = create(count, stack_values, self, 0, kind);
  Cell* hold = stack::push(make_series(TYPE_BLOCK, ctx));
  (void)hold;
  // A short spec is kept unique by a scan, which leaves a deferred index
  // unbuilt; a long one is indexed as it is read.
  bool deferred = kind == CONTEXT_FUNCTION && count <= SCAN_WORDS;
  if (!deferred) hashtable::reserve(record(ctx)->w1, count);
  for (uint32_t i = 0; i < count; i++) {
    const Cell* v = cells_of(GET_BUFFER(spec)) + spec->w1 + i;
    uint32_t t = TYPE_OF(v);
    if (t == TYPE_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD || t == TYPE_REFINEMENT) {
      uint32_t sym = v->w2;
      uint32_t added;
      if (deferred) {
        if (add_unindexed(ctx, sym)) continue;
      } else if (add_word(ctx, sym, true, &added) >= 0) {
        continue;
      }
      if (!stack_values) append_value(ctx, &unset_value);
    }
  }
  stack::pop(1);
  return ctx;
}

node_t clone(Cell* value) {
  node_t src = value->w1;
  Cell* rec = record(src);
  uint32_t kind_bits = (rec->header & CONTEXT_KIND_MASK) >> CONTEXT_KIND_SHIFT;
  bool stack_values = rec->header & CONTEXT_ON_STACK;
  bool self = rec->header & CONTEXT_SELF;
  uint32_t n = size(src);
  node_t ctx = create(n, stack_values, self, src, kind_bits);
  value->w1 = ctx;
  return ctx;
}

bool collect_set_words(node_t ctx, const Cell* block) {
  uint32_t before = size(ctx);
  series_buffer* b = GET_BUFFER(block);
  uint32_t n = b->used() / sizeof(Cell);
  // Size the word table once for all the set-words (a repeated one only
  // leaves room unused) rather than growing it step by step as they come.
  uint32_t set_words = 0;
  for (const Cell* v = cells_of(b) + std::min(block->w1, n); v < cells_of(b) + n; v++)
    set_words += TYPE_OF(v) == TYPE_SET_WORD;
  // A shared table is copied, sized, by the first word added, if any.
  if (!(record(ctx)->header & CONTEXT_SHARED_WORDS)) reserve_words(ctx, set_words);
  for (uint32_t i = block->w1; i < n; i++) {
    Cell v = cells_of(GET_BUFFER(block))[i];
    if (TYPE_OF(&v) == TYPE_SET_WORD) add(ctx, &v);
  }
  return size(ctx) > before;
}

int32_t bind_word(node_t ctx, Cell* word) {
  int32_t i = find_word(ctx, word->w2, true);
  if (i >= 0) {
    word->w1 = ctx;
    word->w3 = uint32_t(i);
  }
  return i;
}

namespace {

// Binding a block walks every word in it, often thousands (a module's or a
// face's whole spec, or a function body at each copy): a lookup per word in
// the context's hash table was most of start-up's binding time. A context of
// at most BIND_TABLE_WORDS words is bound through a table instead, indexed by
// canonical symbol and holding each word's index + 1 (0: not in the
// context). The table is filled before a walk and emptied after it, even
// when the walk raises; a walk neither allocates nor evaluates, so walks
// never nest. Larger contexts (the global one) keep the hash lookup: filling
// the table would cost more than the walk saves.
//
// One exception to emptying: the bodies of the functions an object makes
// are walked one after another with the same outer levels (the object and
// those around it) and a level of their own. The outer levels' entries stay
// in the table after such a walk, and the next walk with exactly the same
// outer levels, and no collection in between (none can have given a
// context's node to another), takes them as they are; any other walk empties
// them first. A walk's own level is always taken out again, putting back
// the outer entries it covered.
constexpr uint32_t BIND_TABLE_WORDS = 512;
std::vector<uint32_t> bind_table;

// A walk may bind to several contexts at once, outermost first: a word takes
// the innermost one that has it, as if each had bound the block in turn.
// Each binds only its first `words` words (those it had when its own walk
// began); `self`: a plain `self` takes the context. A table entry holds the
// level above LEVEL_SHIFT.
struct bind_level {
  node_t ctx;
  uint32_t words;
  bool self;
};
constexpr uint32_t LEVEL_SHIFT = 20, INDEX_MASK = (1u << LEVEL_SHIFT) - 1;

// An object's spec or a function's body that the walk of an enclosing
// object's spec left to the object's or the function's own walk (see
// bind_spec and bind_body), with the contexts it is owed.
// Their levels lie in owed_levels, from `first`. They are taken mostly in
// the order they were left, so a search starts at the oldest not taken.
struct owed_bind {
  node_t block;  // 0 once taken
  uint32_t first, count;
};
std::vector<owed_bind> owed_binds;
std::vector<bind_level> owed_levels;
size_t owed_oldest = 0;

// The most contexts one walk binds to; a spec nested deeper is bound by
// walks of its own.
constexpr uint32_t MAX_LEVELS = 16;

// The outer levels whose entries the table still holds (see above), with
// the canonical symbols they fill, and the collection count they are good
// for.
struct kept_outer {
  uint32_t count = 0;
  bind_level levels[MAX_LEVELS];
  uint32_t cycles = 0;
  std::vector<uint32_t> symbols;
};
kept_outer kept;
// The entries a walk's own level covered, to be put back in reverse order.
struct covered_entry {
  uint32_t symbol, entry;
};
std::vector<covered_entry> covered;

bool same_levels(const bind_level* a, const bind_level* b, uint32_t count) {
  for (uint32_t l = 0; l < count; l++)
    if (a[l].ctx != b[l].ctx || a[l].words != b[l].words || a[l].self != b[l].self) return false;
  return true;
}

void drop_kept() {
  for (uint32_t sym : kept.symbols) bind_table[sym] = 0;
  kept.symbols.clear();
  kept.count = 0;
}

// Leaves `node`, when it is the spec of an object made once or the body of
// a function made once, to its own walk, which owes it the `count` levels
// of this one; false for any other block.
bool leave_to_own_walk(node_t node, const bind_level* levels, uint32_t count) {
  if (count == MAX_LEVELS) return false;
  if (!function::is_once_spec(node) && !function::is_once_body(node)) return false;
  owed_binds.push_back({node, uint32_t(owed_levels.size()), count});
  owed_levels.insert(owed_levels.end(), levels, levels + count);
  return true;
}

struct bind_lookup {
  node_t ctx;  // the innermost context
  bool table;
  uint32_t self_sym;    // 0 when no level binds a plain `self`
  uint32_t self_level;  // the innermost level that does
  // Object spec walks leave the specs of objects made once inside to them.
  bool defer = false;
  uint32_t level_count;
  bind_level levels[MAX_LEVELS];
  // The symbol table's entries, read for each word's canonical symbol. A
  // walk that allocates (copy_bound) reads them again after each allocation.
  mutable const Cell* symbols;

  bind_lookup(node_t c, bool self) {
    level_count = 1;
    levels[0] = {c, size(c), self};
    init();
  }
  // `given`, outermost first: all but the innermost have at most
  // BIND_TABLE_WORDS words, and there are at most MAX_LEVELS.
  bind_lookup(const bind_level* given, uint32_t count) {
    level_count = count;
    for (uint32_t l = 0; l < count; l++) levels[l] = given[l];
    init();
  }
  // Flattened: each entry it covers is noted by a push the walk's set-up
  // would otherwise call out of line, once for each word of the context.
  [[gnu::flatten]] void init() {
    ctx = levels[level_count - 1].ctx;
    table = levels[level_count - 1].words <= BIND_TABLE_WORDS;
    self_sym = 0;
    for (uint32_t l = 0; l < level_count; l++)
      if (levels[l].self) {
        self_level = l;
        self_sym = symbol::resolve(words::self);
      }
    refresh();
    if (!table) return;
    uint32_t count = symbol::count() + 1;
    if (bind_table.size() < count) bind_table.resize(count + count / 2, 0);
    // The first of two spellings of one word wins, as in the hash table.
    uint32_t outer = level_count - 1;
    if (outer == 0 || kept.count != outer || kept.cycles != collector::stats.cycles ||
        !same_levels(kept.levels, levels, outer)) {
      drop_kept();
      for (uint32_t l = 0; l < outer; l++) {
        const Cell* w = cells_of(memory::buffer(words_node(levels[l].ctx)));
        for (uint32_t i = levels[l].words; i-- > 0;) {
          uint32_t sym = canonical(w[i].w2);
          bind_table[sym] = l << LEVEL_SHIFT | (i + 1);
          kept.symbols.push_back(sym);
        }
      }
    }
    covered.clear();
    const Cell* w = cells_of(memory::buffer(words_node(ctx)));
    for (uint32_t i = levels[outer].words; i-- > 0;) {
      uint32_t sym = canonical(w[i].w2);
      covered.push_back({sym, bind_table[sym]});
      bind_table[sym] = outer << LEVEL_SHIFT | (i + 1);
    }
  }
  ~bind_lookup() {
    if (!table) return;
    for (size_t k = covered.size(); k-- > 0;) bind_table[covered[k].symbol] = covered[k].entry;
    covered.clear();
    uint32_t outer = level_count - 1;
    kept.count = outer;
    std::copy_n(levels, outer, kept.levels);
    kept.cycles = collector::stats.cycles;
  }
  bind_lookup(const bind_lookup&) = delete;
  bind_lookup& operator=(const bind_lookup&) = delete;

  // Adds to the innermost context the set-words of `spec`'s top level that
  // it lacks, as collect_set_words would, and gives them their entries:
  // a word is looked up in the table this walk fills anyway, not in the
  // context's hash table. The table holds the innermost context whole.
  void collect_set_words(const Cell* spec);

  void refresh() const { symbols = cells_of(memory::buffer(symbol::table.w2)); }
  // symbol::resolve through the entries read at the last refresh.
  [[gnu::always_inline]] uint32_t canonical(uint32_t id) const {
    int32_t alias = int32_t(symbols[id - 1].w1);
    return alias > 0 ? uint32_t(alias) : id;
  }

  // A word of any kind; a plain `self` takes the context of the innermost
  // level that binds it, unless a level inside that one has the word.
  [[gnu::always_inline]] void any_word(Cell* v) const {
    uint32_t sym = canonical(v->w2);
    if (sym == self_sym && TYPE_OF(v) == TYPE_WORD) [[unlikely]] {
      uint32_t i = table ? bind_table[sym] : 0;
      if (!i || (i >> LEVEL_SHIFT) <= self_level) {
        v->w1 = levels[self_level].ctx;
        v->w3 = NO_INDEX;
        return;
      }
    }
    if (!table) {
      bind_word(ctx, v);
      refresh();  // a deferred word table is indexed on first use
      return;
    }
    uint32_t i = bind_table[sym];
    if (i) {
      v->w1 = levels[i >> LEVEL_SHIFT].ctx;
      v->w3 = (i & INDEX_MASK) - 1;
    }
  }

  // Leaves the spec of an object made once, or the body of a function made
  // once, to its own walk; false for any other block.
  bool leave(node_t node) const { return defer && leave_to_own_walk(node, levels, level_count); }
};

// The symbols (as written) of the set-words a spec adds to its context.
std::vector<uint32_t> fresh_words;

void bind_lookup::collect_set_words(const Cell* spec) {
  uint32_t inner = level_count - 1;
  node_t target = levels[inner].ctx;
  uint32_t base = levels[inner].words;
  fresh_words.clear();
  series_buffer* b = GET_BUFFER(spec);
  const Cell* end = cells_of(b) + b->used() / sizeof(Cell);
  for (const Cell* v = cells_of(b) + spec->w1; v < end; v++) {
    if (TYPE_OF(v) != TYPE_SET_WORD) continue;
    uint32_t sym = canonical(v->w2);
    uint32_t entry = bind_table[sym];
    if (entry && entry >> LEVEL_SHIFT == inner) continue;  // the context has it
    // The entry covered is put back after the walk, as for the words the
    // context had; the first of two spellings wins.
    covered.push_back({sym, entry});
    bind_table[sym] = inner << LEVEL_SHIFT | (base + uint32_t(fresh_words.size()) + 1);
    fresh_words.push_back(v->w2);
  }
  if (fresh_words.empty()) return;
  uint32_t more = uint32_t(fresh_words.size());
  own_words(target);
  reserve_words(target, more);
  memory::ensure_room(record(target)->w2, uint64_t(more) * sizeof(Cell));
  for (uint32_t sym : fresh_words) {
    uint32_t added = 0;
    add_word(target, sym, true, &added);
    append_value(target, &unset_value);
  }
  levels[inner].words += more;
  ctx = target;
  refresh();
}

// Binding a word again to the same context changes nothing, so a block met
// again inside itself only has to stop the walk before it goes on forever:
// the cycle stack is searched once the walk is this deep, not at each block.
constexpr uint32_t BIND_CYCLE_DEPTH = 8;

// Walks a block and the blocks in it (a block met again inside itself only
// once, a block `leave` takes not at all), handing each word to `on_word`.
// `on_word` comes by value, so that what it holds stays in registers:
// stores into the walked cells could otherwise change it as far as the
// compiler knows.
template <class Leave, class OnWord>
void walk_words(node_t block_node, uint32_t head, const Leave& leave, OnWord on_word) {
  if (cycles::top >= BIND_CYCLE_DEPTH && cycles::find(block_node)) return;
  cycles::push(block_node);
  series_buffer* b = memory::buffer(block_node);
  Cell* v = cells_of(b) + head;
  Cell* end = cells_of(b) + b->used() / sizeof(Cell);
  for (; v < end; v++) {
    switch (TYPE_OF(v)) {
      case TYPE_BLOCK:
        if (leave(v->w2)) break;
        [[fallthrough]];
      case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH:
      case TYPE_SET_PATH: case TYPE_GET_PATH: case TYPE_HASH:
        walk_words(v->w2, v->w1, leave, on_word);
        break;
      case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD:
      case TYPE_REFINEMENT:
        on_word(v);
        break;
      default: break;
    }
  }
  cycles::pop();
}

void bind_cells(node_t block_node, uint32_t head, const bind_lookup& to) {
  auto leave = [&to](node_t node) { return to.leave(node); };
  if (!to.table) {
    walk_words(block_node, head, leave, [&to](Cell* v) { to.any_word(v); });
    return;
  }
  // A walk through the table does the lookup of any_word itself, with what
  // it reads held in the walker's copy.
  walk_words(block_node, head, leave,
             [&to, symbols = to.symbols, entries = bind_table.data(),
              self_sym = to.self_sym](Cell* v) {
               int32_t alias = int32_t(symbols[v->w2 - 1].w1);
               uint32_t sym = alias > 0 ? uint32_t(alias) : v->w2;
               if (sym == self_sym) [[unlikely]] {
                 to.any_word(v);
                 return;
               }
               if (uint32_t i = entries[sym]) {
                 v->w1 = to.levels[i >> LEVEL_SHIFT].ctx;
                 v->w3 = (i & INDEX_MASK) - 1;
               }
             });
}
}  // namespace

Cell* bind(Cell* block, node_t ctx, bool self) {
  cycles::guard guard;
  bind_lookup to(ctx, self);
  bind_cells(block->w2, block->w1, to);
  return block;
}

namespace {

// The contexts an enclosing object's walk left to `block`, taken out; none
// when it left none. The block is made once (function::is_once_spec,
// is_once_body), so nothing looked at its words in between.
uint32_t take_owed(node_t block, bind_level* levels) {
  uint32_t count = 0;
  for (size_t i = owed_oldest; i < owed_binds.size(); i++) {
    owed_bind& owed = owed_binds[i];
    if (owed.block != block) continue;
    count = owed.count;
    std::copy_n(owed_levels.begin() + owed.first, count, levels);
    owed.block = 0;
    break;
  }
  while (owed_oldest < owed_binds.size() && !owed_binds[owed_oldest].block) owed_oldest++;
  if (owed_oldest == owed_binds.size()) {
    owed_binds.clear();
    owed_levels.clear();
    owed_oldest = 0;
  }
  return count;
}

// Binds `block` to the owed contexts in `levels` and to `ctx`, in one walk
// when the table can hold them all. `defer`: an object spec's walk.
void bind_levels(Cell* block, node_t ctx, bool self, bool defer, bind_level* levels,
                 uint32_t count) {
  cycles::guard guard;
  if (size(ctx) > BIND_TABLE_WORDS || count == MAX_LEVELS) {
    // Too large to share the table: the owed contexts first, then its own.
    if (count) {
      bind_lookup owed(levels, count);
      bind_cells(block->w2, block->w1, owed);
    }
    bind_lookup to(ctx, self);
    bind_cells(block->w2, block->w1, to);
    return;
  }
  levels[count++] = {ctx, size(ctx), self};
  bind_lookup to(levels, count);
  to.defer = defer;
  bind_cells(block->w2, block->w1, to);
}

// Binds `block` to its owed contexts and to `ctx`.
void bind_owed(Cell* block, node_t ctx, bool self, bool defer) {
  bind_level levels[MAX_LEVELS + 1];
  uint32_t count = take_owed(block->w2, levels);
  bind_levels(block, ctx, self, defer, levels, count);
}

}  // namespace

Cell* bind_spec(Cell* spec, node_t ctx) {
  bind_owed(spec, ctx, true, true);
  return spec;
}

namespace {

// The most words of a context that an object's spec is bound to by
// comparing each of its words with them all: for so few, filling the bind
// table and emptying it again cost more than the comparisons.
constexpr uint32_t SCAN_BIND_WORDS = 8;

// Binds `spec` to `ctx` alone, which has `words` words (at most
// SCAN_BIND_WORDS), as the walk of collect_bind_spec would, when the spec
// adds no word to it; false, with nothing done, when it does.
bool scan_bind_spec(Cell* spec, node_t ctx, uint32_t words) {
  const Cell* symbols = cells_of(memory::buffer(symbol::table.w2));
  auto canonical = [symbols](uint32_t id) {
    int32_t alias = int32_t(symbols[id - 1].w1);
    return alias > 0 ? uint32_t(alias) : id;
  };
  uint32_t syms[SCAN_BIND_WORDS];
  const Cell* w = cells_of(memory::buffer(words_node(ctx)));
  for (uint32_t i = 0; i < words; i++) syms[i] = canonical(w[i].w2);
  // The first of two spellings of one word wins, as in the hash table.
  auto find = [&syms, words](uint32_t sym) -> uint32_t {
    for (uint32_t i = 0; i < words; i++)
      if (syms[i] == sym) return i;
    return NO_INDEX;
  };
  series_buffer* b = GET_BUFFER(spec);
  const Cell* end = cells_of(b) + b->used() / sizeof(Cell);
  for (const Cell* v = cells_of(b) + spec->w1; v < end; v++)
    if (TYPE_OF(v) == TYPE_SET_WORD && find(canonical(v->w2)) == NO_INDEX) return false;
  uint32_t self_sym = symbol::resolve(words::self);
  cycles::guard guard;
  bind_level level{ctx, words, true};
  walk_words(spec->w2, spec->w1,
             [&level](node_t node) { return leave_to_own_walk(node, &level, 1); },
             [&find, canonical, ctx, self_sym](Cell* v) {
               uint32_t sym = canonical(v->w2);
               // A plain `self` takes the context, whatever words it has.
               if (sym == self_sym && TYPE_OF(v) == TYPE_WORD) [[unlikely]] {
                 v->w1 = ctx;
                 v->w3 = NO_INDEX;
                 return;
               }
               uint32_t i = find(sym);
               if (i != NO_INDEX) {
                 v->w1 = ctx;
                 v->w3 = i;
               }
             });
  return true;
}

}  // namespace

namespace {

// The boot pool's body binds (replay_body_binds, record_body_binds). A
// record, in the order bind_body met the bodies:
//   its length in words (this one included), the body's block ordinal, the
//   number of levels, each level's word count (the top bit: it binds a plain
//   `self`), then groups to the record's end: a block ordinal, a number of
//   cells, and for each cell its index (from bit 21), the level it takes
//   (from bit 16) and its index in that level's context (BIND_NO_INDEX for
//   none).
// The record of an object's spec (collect_bind_spec) has the top bit of
// its number of levels set, and after the level words the number of the
// blocks its walk left to their own walks, then their ordinals.
// Only walks through the table are recorded: they change nothing but the
// words' cells and, for a spec, the blocks left to their own walks.
constexpr uint32_t BIND_CELL_SHIFT = 21, BIND_LEVEL_SHIFT = 16, BIND_NO_INDEX = 0xFFFF;
constexpr uint32_t BIND_SELF_BIT = 0x80000000u;
// The levels word of a body whose walk no record could hold: walked again.
constexpr uint32_t BIND_UNRECORDED = 0xFFFFFFFFu;
constexpr uint32_t BIND_SPEC_BIT = 0x80000000u;
struct body_binds_state {
  std::span<const uint32_t> records;
  size_t next = 0;  // the record the next body most likely has
  std::span<const node_t> blocks;
  std::vector<uint32_t>* out = nullptr;
  std::vector<uint32_t> ordinals;  // recording: each block node's ordinal + 1
  bool active = false;             // records to replay, or a recording
};
body_binds_state body_binds;

uint32_t level_word(const bind_level& l) { return l.words | (l.self ? BIND_SELF_BIT : 0); }

// The record of the body `node` with these levels, from `at`; false when
// it is not that one.
bool record_fits(size_t at, node_t node, const bind_level* levels, uint32_t count, uint32_t kind) {
  std::span<const uint32_t> r = body_binds.records;
  if (r.size() - at < 3 || r[at] < 3 || r[at] > r.size() - at) return false;
  if (r[at + 1] >= body_binds.blocks.size() || body_binds.blocks[r[at + 1]] != node) return false;
  if (r[at + 2] != (count | kind) || r[at] < 3 + count) return false;
  for (uint32_t l = 0; l < count; l++)
    if (r[at + 3 + l] != level_word(levels[l])) return false;
  return true;
}

// Where the record of the block `node` (of `kind`) with these levels
// starts; SIZE_MAX when there is none that fits, and the block is walked.
size_t find_record(node_t node, const bind_level* levels, uint32_t count, uint32_t kind) {
  std::span<const uint32_t> r = body_binds.records;
  size_t at = body_binds.next;
  if (r.size() - at >= 3 && r[at] == 3 && r[at + 2] == BIND_UNRECORDED &&
      r[at + 1] < body_binds.blocks.size() && body_binds.blocks[r[at + 1]] == node) {
    body_binds.next = at + 3;
    return SIZE_MAX;
  }
  if (!record_fits(at, node, levels, count, kind)) {
    // Another order than the build's: the record is looked for.
    at = 0;
    while (at < r.size() && r[at] != 0 && !record_fits(at, node, levels, count, kind)) at += r[at];
    if (at >= r.size() || r[at] == 0) return SIZE_MAX;
  }
  return at;
}

// Applies the cells of the record at `at`, from its word `k`; false when
// one does not fit.
bool replay_cells(size_t at, size_t k, const bind_level* levels, uint32_t count) {
  std::span<const uint32_t> r = body_binds.records;
  size_t end = at + r[at];
  while (k + 2 <= end) {
    uint32_t ordinal = r[k], n = r[k + 1];
    k += 2;
    if (ordinal >= body_binds.blocks.size() || n > end - k) return false;
    series_buffer* b = memory::buffer(body_binds.blocks[ordinal]);
    Cell* cells = cells_of(b);
    uint32_t used = b->used() / sizeof(Cell);
    for (uint32_t e = 0; e < n; e++) {
      uint32_t entry = r[k + e];
      uint32_t i = entry >> BIND_CELL_SHIFT, level = (entry >> BIND_LEVEL_SHIFT) & 0x1F;
      uint32_t index = entry & 0xFFFF;
      if (i >= used || level >= count || !word::is_any_word(TYPE_OF(cells + i))) return false;
      cells[i].w1 = levels[level].ctx;
      cells[i].w3 = index == BIND_NO_INDEX ? NO_INDEX : index;
    }
    k += n;
  }
  body_binds.next = end;
  return true;
}

// Applies the record of the body `node`; false when there is none that
// fits, and the body is walked.
bool replay_binds(node_t node, const bind_level* levels, uint32_t count) {
  size_t at = find_record(node, levels, count, 0);
  return at != SIZE_MAX && replay_cells(at, at + 3 + count, levels, count);
}

// The word cells of a body and of the blocks in it, by block, as the walk
// meets them; false for a block the pool did not make.
struct word_place {
  node_t node;
  uint32_t index, w1, w3;
};
bool collect_places(node_t node, uint32_t head, uint32_t depth, std::vector<word_place>& out) {
  if (depth > 64 || node >= body_binds.ordinals.size() || !body_binds.ordinals[node]) return false;
  uint32_t n = memory::buffer(node)->used() / sizeof(Cell);
  for (uint32_t i = head; i < n; i++) {
    const Cell* v = cells_of(memory::buffer(node)) + i;
    switch (TYPE_OF(v)) {
      case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH:
      case TYPE_SET_PATH: case TYPE_GET_PATH: case TYPE_HASH:
        if (!collect_places(v->w2, v->w1, depth + 1, out)) return false;
        break;
      case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD:
      case TYPE_REFINEMENT:
        out.push_back({node, i, v->w1, v->w3});
        break;
      default: break;
    }
  }
  return true;
}

// Notes a body that is walked at start-up too, so that the replay keeps
// its place in the records.
void unrecorded(node_t body) {
  if (body < body_binds.ordinals.size() && body_binds.ordinals[body])
    body_binds.out->insert(body_binds.out->end(), {3, body_binds.ordinals[body] - 1, BIND_UNRECORDED});
}

// Records what a walk changed in the word cells `places` held before it:
// the record of `block` (of `kind`) with the `count` levels `all` and, for
// a spec, the blocks the walk left to their own walks (`left`). A record
// that says to walk again when a change does not fit.
void record_walk(node_t block, bool fits, const std::vector<word_place>& places,
                 const bind_level* all, uint32_t count, uint32_t kind,
                 std::span<const owed_bind> left) {
  if (!fits) return unrecorded(block);
  std::vector<uint32_t> record{0, body_binds.ordinals[block] - 1, count | kind};
  for (uint32_t l = 0; l < count; l++) record.push_back(level_word(all[l]));
  if (kind) {
    record.push_back(uint32_t(left.size()));
    for (const owed_bind& o : left) {
      if (o.block >= body_binds.ordinals.size() || !body_binds.ordinals[o.block])
        return unrecorded(block);
      record.push_back(body_binds.ordinals[o.block] - 1);
    }
  }
  size_t group = 0;
  node_t group_node = 0;
  for (const word_place& p : places) {
    const Cell* v = cells_of(memory::buffer(p.node)) + p.index;
    if (v->w1 == p.w1 && v->w3 == p.w3) continue;
    uint32_t level = count;
    for (uint32_t l = count; l-- > 0;)
      if (all[l].ctx == v->w1) {
        level = l;
        break;
      }
    uint32_t index = v->w3 == NO_INDEX ? BIND_NO_INDEX : v->w3;
    if (level >= count || p.index >= 1u << (32 - BIND_CELL_SHIFT) ||
        (index >= BIND_NO_INDEX && v->w3 != NO_INDEX))
      return unrecorded(block);
    if (!group || group_node != p.node) {
      record.push_back(body_binds.ordinals[p.node] - 1);
      record.push_back(0);
      group = record.size() - 1;
      group_node = p.node;
    }
    record[group]++;
    record.push_back(p.index << BIND_CELL_SHIFT | level << BIND_LEVEL_SHIFT | index);
  }
  record[0] = uint32_t(record.size());
  body_binds.out->insert(body_binds.out->end(), record.begin(), record.end());
}

// Walks the body as bind_levels does, and records what the walk changed.
void record_binds(Cell* body, node_t ctx, bind_level* levels, uint32_t count) {
  std::vector<word_place> places;
  bool fits = collect_places(body->w2, body->w1, 0, places) && body->w1 == 0;
  levels[count] = {ctx, size(ctx), false};
  bind_level all[MAX_LEVELS + 1];
  std::copy_n(levels, count + 1, all);
  bind_levels(body, ctx, false, false, levels, count);
  record_walk(body->w2, fits, places, all, count + 1, 0, {});
}

// What replay_spec did: nothing (the spec is walked), all of it, or only
// the collection of its set-words (the spec is walked without it).
enum class spec_replay { none, done, collected };

// collect_bind_spec's collection and walk, from the record at `at` of the
// spec with these levels (the innermost one the spec's own context).
spec_replay replay_spec(Cell* spec, node_t ctx, size_t at, bind_level* levels, uint32_t count) {
  std::span<const uint32_t> r = body_binds.records;
  size_t end = at + r[at], k = at + 3 + count;
  if (k >= end) return spec_replay::none;
  uint32_t left = r[k++];
  if (left > end - k) return spec_replay::none;
  for (uint32_t i = 0; i < left; i++)
    if (r[k + i] >= body_binds.blocks.size()) return spec_replay::none;
  collect_set_words(ctx, spec);
  levels[count - 1].words = size(ctx);
  for (uint32_t i = 0; i < left; i++) leave_to_own_walk(body_binds.blocks[r[k + i]], levels, count);
  k += left;
  return replay_cells(at, k, levels, count) ? spec_replay::done : spec_replay::collected;
}

// collect_bind_spec's collection and walk through the table while start-up
// replays the records or the build records them: out of the way of the
// bindings made later.
[[gnu::noinline]] bool boot_bind_spec(Cell* spec, node_t ctx, bind_level* levels, uint32_t count,
                                      uint32_t before, uint32_t set_words) {
  levels[count] = {ctx, before, true};
  if (!body_binds.records.empty() && spec->w1 == 0) {
    size_t at = find_record(spec->w2, levels, count + 1, BIND_SPEC_BIT);
    spec_replay done =
        at == SIZE_MAX ? spec_replay::none : replay_spec(spec, ctx, at, levels, count + 1);
    if (done == spec_replay::done) return size(ctx) > before;
    // Its set-words are in the context already: the walk has them all.
    if (done == spec_replay::collected) {
      set_words = 0;
      levels[count].words = size(ctx);
    }
  }
  std::vector<word_place> places;
  size_t owed_before = owed_binds.size();
  bool record = body_binds.out != nullptr;
  bool fits = record && collect_places(spec->w2, spec->w1, 0, places) && spec->w1 == 0;
  cycles::guard guard;
  count++;
  bind_lookup to(levels, count);
  to.defer = true;
  if (set_words) to.collect_set_words(spec);
  bind_cells(spec->w2, spec->w1, to);
  if (record) {
    // The level words a replay compares: the context's before the set-words.
    bind_level all[MAX_LEVELS + 1];
    std::copy_n(levels, count, all);
    all[count - 1].words = before;
    record_walk(spec->w2, fits, places, all, count, BIND_SPEC_BIT,
                std::span<const owed_bind>(owed_binds).subspan(owed_before));
  }
  return size(ctx) > before;
}

// bind_body while start-up replays the records or the build records them;
// false when the body is left to bind_levels.
[[gnu::noinline]] bool boot_bind_body(Cell* body, node_t ctx, bind_level* levels, uint32_t count) {
  if (count >= MAX_LEVELS || size(ctx) > BIND_TABLE_WORDS) return false;
  if (!body_binds.records.empty() && body->w1 == 0) {
    levels[count] = {ctx, size(ctx), false};
    if (replay_binds(body->w2, levels, count + 1)) return true;
  }
  if (!body_binds.out) return false;
  record_binds(body, ctx, levels, count);
  return true;
}

}  // namespace

bool collect_bind_spec(Cell* spec, node_t ctx) {
  uint32_t before = size(ctx);
  bind_level levels[MAX_LEVELS + 1];
  uint32_t count = take_owed(spec->w2, levels);
  series_buffer* b = GET_BUFFER(spec);
  uint32_t n = b->used() / sizeof(Cell);
  if (spec->w1 >= n) return false;  // no word to collect or bind
  if (count == 0 && before <= SCAN_BIND_WORDS && scan_bind_spec(spec, ctx, before)) return false;
  uint32_t set_words = 0;
  for (const Cell* v = cells_of(b) + spec->w1; v < cells_of(b) + n; v++)
    set_words += TYPE_OF(v) == TYPE_SET_WORD;
  if (before + set_words > BIND_TABLE_WORDS || count == MAX_LEVELS) {
    collect_set_words(ctx, spec);
    bind_levels(spec, ctx, true, true, levels, count);
    return size(ctx) > before;
  }
  if (body_binds.active) [[unlikely]]
    return boot_bind_spec(spec, ctx, levels, count, before, set_words);
  cycles::guard guard;
  levels[count++] = {ctx, before, true};
  bind_lookup to(levels, count);
  to.defer = true;
  if (set_words) to.collect_set_words(spec);
  bind_cells(spec->w2, spec->w1, to);
  return size(ctx) > before;
}

Cell* bind_body(Cell* body, node_t ctx) {
  bind_level levels[MAX_LEVELS + 1];
  uint32_t count = take_owed(body->w2, levels);
  if (body_binds.active && boot_bind_body(body, ctx, levels, count)) [[unlikely]]
    return body;
  bind_levels(body, ctx, false, false, levels, count);
  return body;
}

void replay_body_binds(std::span<const uint32_t> records, std::span<const node_t> blocks) {
  body_binds.records = records;
  body_binds.blocks = blocks;
  body_binds.next = 0;
  body_binds.active = !records.empty();
}

void record_body_binds(std::vector<uint32_t>* out, std::span<const node_t> blocks) {
  body_binds.out = out;
  body_binds.blocks = blocks;
  body_binds.ordinals.clear();
  body_binds.active = out != nullptr;
  if (!out) return;
  for (size_t k = 0; k < blocks.size(); k++) {
    if (blocks[k] >= body_binds.ordinals.size()) body_binds.ordinals.resize(blocks[k] + 1024, 0);
    if (!body_binds.ordinals[blocks[k]]) body_binds.ordinals[blocks[k]] = uint32_t(k + 1);
  }
}

namespace {

// The shallow copy `copy` (on the stack) of the block `source` made deep and
// bound: the walk of block::clone (deep, paths included) and of bind over
// its result, in one pass over the new cells.
void copy_bound(Cell* copy, node_t source, const bind_lookup& to) {
  // A block met again inside itself cannot be copied deeply.
  if (cycles::find(source)) {
    cycles::reset();
    fire(err::INTERNAL, err::internal::NO_CYCLE);
  }
  cycles::push(source);
  node_t node = copy->w2;
  uint32_t n = memory::buffer(node)->used() / sizeof(Cell);
  for (uint32_t i = 0; i < n; i++) {
    // Copying allocates: the cells are found again through the node.
    Cell* v = cells_of(memory::buffer(node)) + i;
    uint32_t t = TYPE_OF(v);
    switch (t) {
      case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH:
      case TYPE_SET_PATH: case TYPE_GET_PATH: {
        Cell inner = *v;
        Cell* made = block::clone(&inner, false, false);
        to.refresh();
        made->header |= inner.header & CELL_NEW_LINE;  // the break belongs to the outer block
        copy_bound(made, inner.w2, to);
        cells_of(memory::buffer(node))[i] = *made;
        stack::pop(1);
        break;
      }
      case TYPE_HASH:
        bind_cells(v->w2, v->w1, to);
        break;
      case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD:
      case TYPE_REFINEMENT:
        to.any_word(v);
        break;
      default: break;
    }
  }
  cycles::pop();
}

}  // namespace

Cell* clone_bound(const Cell* block_in, node_t ctx) {
  Cell source = *block_in;
  cycles::guard guard;
  bind_lookup to(ctx, false);
  Cell* copy = block::clone(&source, false, false);
  to.refresh();
  copy_bound(copy, source.w2, to);
  return copy;
}

Cell* clone_bound(const Cell* block_in, node_t outer, node_t ctx) {
  Cell source = *block_in;
  uint32_t outer_words = size(outer), words = size(ctx);
  if (outer_words > BIND_TABLE_WORDS || words > BIND_TABLE_WORDS) {
    // Too large to share the table: a copy, then a walk for each.
    Cell* copy = block::clone(&source, true, true);
    bind(copy, outer, true);
    return bind(copy, ctx, false);
  }
  cycles::guard guard;
  bind_level levels[2] = {{outer, outer_words, true}, {ctx, words, false}};
  bind_lookup to(levels, 2);
  Cell* copy = block::clone(&source, false, false);
  to.refresh();
  copy_bound(copy, source.w2, to);
  return copy;
}

void get_global(uint32_t sym, Cell* out) {
  int32_t i = find_word(global_node, sym, false);
  if (i < 0) {
    Cell w = word::make(TYPE_WORD, global_node, sym, NO_INDEX);
    i = int32_t(add(global_node, &w));
  }
  *out = values(global_node)[i];
}

Cell* get_global_value(uint32_t sym) {
  int32_t i = find_word(global_node, sym, true);
  return i < 0 ? nullptr : values(global_node) + i;
}

Cell add_global(uint32_t sym, bool ci, bool keep_spelling) {
  uint32_t added = 0;
  int32_t found = add_word(global_node, sym, ci, &added);
  if (found >= 0) {
    Cell w = *word_at(global_node, uint32_t(found));
    if (ci && keep_spelling && w.w2 != sym) {
      w.w2 = sym;
      keep(&w);
    }
    return w;
  }
  append_value(global_node, &unset_value);
  Cell w = *word_at(global_node, added);
  if (symbol::get_alias(sym) > 0) {
    int32_t first = find_word(global_node, sym, true);
    if (first >= 0) w.w3 = uint32_t(first);
  }
  return w;
}

Cell* get_in(const Cell* word, node_t ctx) {
  if (word->w3 != NO_INDEX && ctx) {
    Cell* vals = values(ctx);
    if (!vals) {
      Cell w = *word;
      fire(err::SCRIPT, err::script::NOT_IN_CONTEXT, &w);
    }
    return vals + word->w3;
  }
  if (Cell* self = self_owner(word, ctx)) return self;
  Cell w = *word;
  fire(err::SCRIPT, err::script::NO_VALUE, &w);
}

Cell* self_owner(const Cell* word, node_t ctx) {
  if (!ctx || symbol::resolve(word->w2) != symbol::resolve(words::self)) return nullptr;
  return owner(ctx);
}

namespace {

// set_in's rare cases, out of line so that a plain store saves and checks
// nothing more than it needs.
[[noreturn]] __attribute__((noinline)) void not_defined(const Cell* word) {
  Cell w = *word;
  fire(err::SCRIPT, err::script::NOT_DEFINED, &w);
}

// Gives the word its slot in `ctx`, added when absent; the value to store,
// which the addition may have moved to a held cell.
__attribute__((noinline)) const Cell* index_word(Cell* word, const Cell* value, node_t ctx) {
  int32_t i = find_word(ctx, word->w2, false);
  if (i < 0) {
    Cell copy = *value;
    Cell* held = stack::push(copy);
    i = int32_t(add(ctx, word));
    value = held;
    stack::pop(1);
    // The held cell stays valid: popping does not clear it.
  }
  word->w3 = uint32_t(i);
  return value;
}

// Stores into an object's slot and tells its owner's on-set handlers.
__attribute__((noinline)) Cell* store_told(Cell* slot, const Cell* own, const Cell* word,
                                           const Cell* value, node_t ctx) {
  Cell old = *slot;
  *slot = *value;
  object::fire_on_set(own, word, &old, slot);
  return values(ctx) + word->w3;
}

}  // namespace

Cell* set_in(Cell* word, const Cell* value, node_t ctx, bool fire_on_set) {
  if (!ctx) not_defined(word);
  if (word->w3 == NO_INDEX) value = index_word(word, value, ctx);
  if (ctx != global_node) {
    // A context with its values in a block of their own (an object's, a
    // loop's words), the commonest case here: its record read once for the
    // values, the kind, the mark and the owner.
    Cell* r = record(ctx);
    uint32_t h = r->header;
    if (!(h & CONTEXT_ON_STACK) && r->w2) {
      uint32_t index = word->w3;
      Cell* slot = cells_of(memory::buffer(r->w2)) + index;
      if ((h & CONTEXT_KIND_MASK) == CONTEXT_OBJECT << CONTEXT_KIND_SHIFT) {
        if (!(h & CONTEXT_MARK_SERIES)) {
          if (index < MARK_BITS) r->w3 |= 1u << index;
        } else {
          mark_field(ctx, index);
        }
        const Cell* own = r + 1;
        if (fire_on_set && TYPE_OF(own) == TYPE_OBJECT && own->w3)
          return store_told(slot, own, word, value, ctx);
      }
      *slot = *value;
      return slot;
    }
  }
  // The global context, or a function's running on the stack: no marks,
  // no owner to tell.
  Cell* vals = values(ctx);
  if (!vals) not_defined(word);
  Cell* slot = vals + word->w3;
  slot_written(ctx, word->w3);
  *slot = *value;
  return slot;
}

}  // namespace kez::context
