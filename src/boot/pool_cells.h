// The boot pool's cell form: the library's loaded blocks and strings laid
// out as the heap holds them, so that start-up restores them with a copy and
// a relocation pass instead of decoding records.
//
// The form is an array of 32-bit words (a header of counts, then each area
// in turn):
//  - the symbol table: the hash of each name, its offset, the names (each
//    ending with a NUL), in the order a walk of the values first meets them;
//  - the series table: one word per series, its element count shifted left
//    by two over its kind (0 cells, 1, 2, 3 for text units of 1, 2, 4
//    bytes), in the order a walk of the values first meets them;
//  - the set-word records: a symbol and an entry each, the word set to the
//    value (a native! or action! is a full cell of its type, its registry
//    position and its spec's series);
//  - the entries: the top-level values, then the cells of each cells series
//    in turn, one word each (below);
//  - the full cells: cells no entry can hold, four words each;
//  - the text: the bytes of each text series in turn.
// An entry holds a type in bits 0-5, a number in bits 8-29 and the cell's
// new-line marker in bit 30 (where the cell header has it): the number is a
// word's symbol, a series' index, an integer's value (signed) or a char's
// code point. An entry of bit 7 alone (no type) names a full cell by its
// number instead, whose third word names a symbol (words) or a series
// (blocks and strings).
//
// What must stay true: the form is the runtime's own, but nothing in it is
// trusted: every count, index, offset, kind and type is checked before it
// is used, and a form that fails a check restores nothing of value (the
// caller reports it). Restoring allocates every series before it fills any,
// so no buffer address is held across an allocation.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/memory.h"
#include "values/cell.h"

namespace kez::boot {

// Packs the build step's records and values: the word and value pairs of
// the block `set_words` (global words, each set to a native!, an action! or
// a value below) and the values of the block `values`: words bound to the
// global context, blocks, parens and paths, strings and binary!, and
// scalars. Empty, with `problem` set, when a value is of any other kind.
std::vector<uint32_t> pack_cells(const Cell* set_words, const Cell* values, std::string* problem);

// Makes the global words the form names (in the order it lists them) and
// its series, sets the records' words, and appends its top-level values to
// the block `into`; the cells series made are appended to `blocks` in order
// when it is given. False when the form fails a check.
bool restore_cells(std::span<const uint32_t> form, Cell* into, std::vector<node_t>* blocks);

}  // namespace kez::boot
