// The boot library's compiled bodies (see evaluator/compiled.h), by family:
// each file's table, which start-up registers before the boot sources run.
#pragma once

#include <cstdint>
#include <span>

#include "evaluator/compiled.h"

namespace kez::boot {

std::span<const compiled::entry> math_bodies();    // compiled_math.cpp
std::span<const compiled::entry> json_bodies();    // compiled_json.cpp
std::span<const compiled::entry> text_bodies();    // compiled_text.cpp
std::span<const compiled::entry> series_bodies();  // compiled_series.cpp

std::span<const compiled::entry> convert_bodies(); // compiled_convert.cpp
std::span<const compiled::entry> control_bodies(); // compiled_control.cpp

// A native's or action's entry, which reads its arguments from the frame
// opened for it (`slot` and the cells pushed after it), called as the Kez
// body of `fn` calls it: in a frame named by `word`, while the Kez body at
// `index` is the block being evaluated (the `near` of its errors) and the
// function's own frame takes a return or exit, as a running body's does.
// Leaves the value in `*slot`; false when a non-local exit is under way, or
// when a return or exit landed on the function's frame (its value then is
// the call's, in the result slot): the body then gives the call's value
// as it stands.
bool call_as_body(const Cell* fn, uint32_t index, const Cell& word, Cell* slot, void (*call)());
// The same, while `block` (a block of the Kez body, at the call's position)
// is the block being evaluated.
bool call_in_block(const Cell& block, const Cell& word, Cell* slot, void (*call)());
// The position of the first word `sym` in the top level of a function's
// body (0 when it has none).
uint32_t position_in_body(const Cell* fn, uint32_t sym);
// No refinement used, for the entries called above.
inline constexpr int32_t NO_REFINEMENTS[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

// The value kinds that a change of a block puts in as one cell, and that
// hold no series (so they cannot be the block itself); forming one reads
// only the value itself.
inline bool one_cell_value(uint32_t t) {
  switch (t) {
    case TYPE_NONE: case TYPE_LOGIC: case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_CHAR:
    case TYPE_PERCENT: case TYPE_MONEY: case TYPE_PAIR: case TYPE_TUPLE: case TYPE_TIME:
    case TYPE_DATE: case TYPE_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD:
    case TYPE_SET_WORD: case TYPE_REFINEMENT: case TYPE_ISSUE: case TYPE_DATATYPE:
      return true;
    default:
      return false;
  }
}

// Those, and the text kinds but string! (whose forming reads only their own
// characters): no user code, no error.
inline bool formed_alone(uint32_t t) {
  return one_cell_value(t) || t == TYPE_FILE || t == TYPE_URL || t == TYPE_TAG ||
         t == TYPE_EMAIL || t == TYPE_REF;
}

// Registers every table above (compiled::add).
void add_compiled_bodies();

}  // namespace kez::boot
