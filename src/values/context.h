// Contexts: maps from words to value slots.
//
// A context is a node of two cells: the context record (a context! cell) and
// the owner value (the object! or function! that owns it, unset! until one
// is stored). The record's w1 is the word table, whose block is the word
// list (slot i's word has index i); w2 is the node of the values block, or,
// with CONTEXT_ON_STACK, the place of the first value on the value stack
// while a call runs (0 when none runs; see stack::stack_values). Kinds:
// global, function, object.
//
// A copy of a context shares its word table until either of them adds a
// word (CONTEXT_SHARED_WORDS on both records: the first to add copies the
// table for itself): an object made from a prototype, and each function
// such an object copies for itself. The words of a shared list are
// bound to the context that made the table, not to every context using it:
// a word taken from the list to be used as a word of `ctx` is rebound
// (word). An object's field-set marks are its own, in its record: bit i of
// w3 for slot i while the object has at most MARK_BITS words; beyond that
// (CONTEXT_MARK_SERIES) w3 is the node of a byte series with a bit for each
// slot, grown as words are added, so that marking never allocates.
//
// Every word cell caches its slot index (w3, -1 until looked up): binding,
// making and setting fill it; reading never looks a word up. A bound word
// keeps NO_INDEX only as a plain `self` bound to an object's context (the
// global one included, through its object), a word converted from one, or
// an issue: a word bound to a function's context always has its index, so
// a lookup that found that context needs no test of it.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "values/cell.h"

namespace kez::context {

// Room of the global context at start-up: the boot library defines about
// 2,300 words (sized as the symbol table is, for the same reasons).
constexpr uint32_t GLOBAL_SLOTS = 3200;
constexpr uint32_t NO_INDEX = 0xFFFFFFFF;

// The global context: the first node start-up takes (reserve_global), so
// that a lookup compares a word's context with a constant.
inline constexpr node_t global_node = 1;
extern Cell root;           // the root block: keeps runtime values alive

// The global context's values: the pinned series, at a constant address,
// so a global word's slot is an add away.
inline Cell* global_values() { return reinterpret_cast<Cell*>(memory::pinned_data()); }
// The slot of a word bound to the global context. Its index is taken as
// signed, so NO_INDEX lands on the guard cell just before the values: an
// unset! no one writes, which every reader that goes on only with a value
// turns away with the type test it makes anyway (and then looks again).
inline Cell* global_slot(uint32_t index) { return global_values() + int32_t(index); }

// Watched global words: those whose start-up values compiled code takes
// for granted (compiled::stock_words). Every write that may change one of
// them bumps `stock_epoch`, right at the store (nothing that may check
// the words runs between), so that code which checked them all at one
// epoch need not check again until it moves; a write to any other global
// word pays a byte test. A flag per slot the pinned series can ever hold, so
// that no index needs a bound test, and one before them for NO_INDEX (the
// guard cell); pages never written stay the zero page.
inline constexpr uint32_t WATCH_SLOTS = uint32_t(memory::PINNED_RESERVE / sizeof(Cell));
extern uint8_t watch_flags[WATCH_SLOTS + 1];
extern uint64_t stock_epoch;  // never wraps
// The flags by global slot index, which may be NO_INDEX taken as signed.
inline uint8_t* watch_row() { return watch_flags + 1; }
inline bool watched(uint32_t index) { return watch_row()[int32_t(index)]; }
// Watches the global slot `index` (start-up, as compiled bodies note their words).
inline void watch(uint32_t index) { watch_row()[int32_t(index)] = 1; }
// Called on every write to the global slot `index` that may change it.
inline __attribute__((always_inline)) void global_written(uint32_t index) {
  if (watched(index)) [[unlikely]]
    stock_epoch++;
}
// The same for a write to slot `index` of the context `ctx`, of any kind.
inline __attribute__((always_inline)) void slot_written(node_t ctx, uint32_t index) {
  if (ctx == global_node) global_written(index);
}
// Stores `value` into the slot of `word` when it is a global word with an
// index, the commonest a loop sets, as a set would (a global word has no
// owner to tell nor marks); false, with nothing done, for any other.
inline __attribute__((always_inline)) bool set_global(const Cell* word, const Cell* value) {
  if (word->w1 != global_node || word->w3 == NO_INDEX) return false;
  global_written(word->w3);
  *global_slot(word->w3) = *value;
  return true;
}

// Record header bits (see above).
inline constexpr uint32_t CONTEXT_SHARED_WORDS = 1u << 25;
inline constexpr uint32_t CONTEXT_MARK_SERIES = 1u << 26;
inline constexpr uint32_t MARK_BITS = 32;

inline Cell* record(node_t ctx) { return cells_of(memory::buffer(ctx)); }
inline Cell* owner(node_t ctx) { return cells_of(memory::buffer(ctx)) + 1; }
inline uint32_t kind(node_t ctx) {
  return (record(ctx)->header & CONTEXT_KIND_MASK) >> CONTEXT_KIND_SHIFT;
}
inline bool on_stack(node_t ctx) { return record(ctx)->header & CONTEXT_ON_STACK; }
// The word list block's node.
node_t words_node(node_t ctx);
// The first value cell, or nullptr for a function context with no call.
Cell* values(node_t ctx);
// Number of words (slots).
uint32_t size(node_t ctx);
// The word of slot `index` as it lies in the word list: its symbol and
// spelling, but bound to the table's maker when the list is shared.
inline const Cell* word_at(node_t ctx, uint32_t index) {
  return cells_of(memory::buffer(words_node(ctx))) + index;
}
// The word of slot `index` bound to `ctx`.
inline Cell word(node_t ctx, uint32_t index) {
  Cell w = *word_at(ctx, index);
  w.w1 = ctx;
  return w;
}

// Field-set marks of an object context. Marking never allocates.
inline __attribute__((always_inline)) void mark_field(node_t ctx, uint32_t index) {
  Cell* r = record(ctx);
  if (!(r->header & CONTEXT_MARK_SERIES)) {
    if (index < MARK_BITS) r->w3 |= 1u << index;
    return;
  }
  memory::buffer(r->w3)->data()[index >> 3] |= uint8_t(1u << (index & 7));
}
inline bool field_marked(node_t ctx, uint32_t index) {
  const Cell* r = record(ctx);
  if (!(r->header & CONTEXT_MARK_SERIES)) return index < MARK_BITS && (r->w3 >> index & 1);
  return memory::buffer(r->w3)->data()[index >> 3] >> (index & 7) & 1;
}
void clear_marks(node_t ctx);

// Takes the global context's node, before anything else takes one.
void reserve_global();
void init();

// Slot of the symbol, or -1. Case-insensitive compares canonical ids.
int32_t find_word(node_t ctx, uint32_t sym, bool case_insensitive);
// Existing slot, or -1 after appending a word for the symbol (its index
// written to `added`). The values block is not touched.
int32_t add_word(node_t ctx, uint32_t sym, bool case_insensitive, uint32_t* added);
// Adds the word's symbol when absent (unset! value for a heap context).
uint32_t add(node_t ctx, const Cell* word);
// Adds the word with a copy of the value when absent; nullptr when present.
Cell* add_with(node_t ctx, const Cell* word, const Cell* value);
void put(node_t ctx, const Cell* word, const Cell* value);
Cell* symbol_value(uint32_t sym, node_t ctx);

node_t create(uint32_t slots, bool stack, bool self, node_t proto, uint32_t kind);
node_t make(const Cell* spec, bool stack, bool self, uint32_t kind);
node_t clone(Cell* value);
bool collect_set_words(node_t ctx, const Cell* block);
int32_t bind_word(node_t ctx, Cell* word);
Cell* bind(Cell* block, node_t ctx, bool self);
// bind(spec, ctx, true) for the spec of an object being made. The spec of an
// object or the body of a function made once inside it (function::
// is_once_spec, is_once_body) is left to that object's or function's own
// walk, which then binds to all the contexts in one pass.
Cell* bind_spec(Cell* spec, node_t ctx);
// collect_set_words(ctx, spec) then bind_spec(spec, ctx), the set-words
// found through the bind walk's table; true when the context grew.
bool collect_bind_spec(Cell* spec, node_t ctx);
// bind(body, ctx, false) for the body a function made once takes as it is.
Cell* bind_body(Cell* body, node_t ctx);
// Start-up: what bind_body changes in the boot pool's function bodies, as
// the build step recorded it by running the boot library (body_binds
// below), so that the walks are not made again. `blocks`: the pool's
// blocks (kezbin::pool_blocks), which the records name by ordinal. Both
// spans must stay alive until replaced; empty spans end the replay. A body
// whose record is missing or does not fit (another order of calls, other
// contexts) is walked as usual.
void replay_body_binds(std::span<const uint32_t> records, std::span<const node_t> blocks);
// The build step: records into `out` what each bind_body walk of a pool
// body changes, in call order; null ends the recording.
void record_body_binds(std::vector<uint32_t>* out, std::span<const node_t> blocks);
// A deep copy of the block (blocks, parens and paths copied), pushed on the
// stack, with its words bound to `ctx`: block::clone then bind, in one walk.
Cell* clone_bound(const Cell* block, node_t ctx);
// The same bound first to `outer` with self, then to `ctx`: the body of a
// function an object copies for itself, bound to the object and to the
// copy's own context, as bind(outer, true) then bind(ctx, false) would.
Cell* clone_bound(const Cell* block, node_t outer, node_t ctx);

void get_global(uint32_t sym, Cell* out);
Cell* get_global_value(uint32_t sym);
Cell add_global(uint32_t sym, bool case_insensitive, bool keep_spelling);

Cell* get_in(const Cell* word, node_t ctx);
inline Cell* get(const Cell* word) { return get_in(word, word->w1); }
// The object a word `self` with no slot of its own in `ctx` stands for
// there (the context's owner, as get_in gives it), else nullptr.
Cell* self_owner(const Cell* word, node_t ctx);
Cell* set_in(Cell* word, const Cell* value, node_t ctx, bool fire);

// Appends a copy of the cell to the root block.
void keep(const Cell* value);

}  // namespace kez::context
