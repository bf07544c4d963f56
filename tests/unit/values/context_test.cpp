// The global context's values: readers take their address as a constant,
// which growth, relocation and collection must all leave in place.
#include <gtest/gtest.h>

#include <string>

#include "evaluator/stack.h"
#include "foundation/collector.h"
#include "foundation/memory.h"
#include "test_support.h"
#include "values/context.h"
#include "values/word.h"

using namespace kez;

namespace {

Cell* global_buffer_cells() {
  return cells_of(memory::buffer(context::record(context::global_node)->w2));
}

// A global word without an index reads the guard before the values: an
// unset! cell, whatever moved the values.
void expect_guard() {
  EXPECT_EQ(context::global_slot(context::NO_INDEX), context::global_values() - 1);
  EXPECT_EQ(TYPE_OF(context::global_slot(context::NO_INDEX)), TYPE_UNSET);
}

}  // namespace

TEST(GlobalValues, FixedAddressSurvivesGrowthAndRelocation) {
  test::ensure_runtime();
  EXPECT_EQ(reinterpret_cast<uint8_t*>(global_buffer_cells()),
            reinterpret_cast<uint8_t*>(memory::pinned_buffer()) + sizeof(series_buffer));
  EXPECT_EQ(context::global_values(), global_buffer_cells());
  expect_guard();
  Cell probe = word::load("pinnedProbe");
  Cell seven = make_integer(7);
  word::set(&probe, &seven);

  // Enough new global words to outgrow the buffer's room (few: the symbols
  // stay for the tests after this one): it grows where it is, and the
  // values past the old room can be written and read back.
  uint32_t room = memory::buffer(context::record(context::global_node)->w2)->size / sizeof(Cell);
  Cell* before = context::global_values();
  Cell last;
  for (uint32_t i = 0; context::size(context::global_node) <= room; i++)
    last = word::load(("pinnedFill" + std::to_string(i)).c_str());
  Cell eight = make_integer(8);
  word::set(&last, &eight);
  EXPECT_EQ(context::global_values(), before);
  EXPECT_EQ(context::global_values(), global_buffer_cells());
  EXPECT_GT(memory::buffer(context::record(context::global_node)->w2)->size / sizeof(Cell), room);
  EXPECT_EQ(get_integer(context::global_values() + probe.w3), 7);
  EXPECT_EQ(get_integer(word::get_any(&last)), 8);
  expect_guard();

  // Relocation and a collection move every movable buffer, not this one.
  Cell* grown = context::global_values();
  memory::relocate_all();
  collector::do_cycle();
  EXPECT_EQ(context::global_values(), grown);
  EXPECT_EQ(context::global_values(), global_buffer_cells());
  EXPECT_EQ(get_integer(word::get_any(&probe)), 7);
  expect_guard();
}
