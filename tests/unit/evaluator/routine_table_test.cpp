// The routine table is fixed in size: a registration past its end is a
// build fault, which must stop the process with a runtime error instead of
// writing past the table.
#include <gtest/gtest.h>

#include "../test_support.h"
#include "evaluator/natives.h"

using namespace kez;

namespace {

void nothing() {}

TEST(RoutineTable, RegisteringPastItsEndStopsWithARuntimeError) {
  test::ensure_runtime();
  EXPECT_EXIT(
      {
        for (uint32_t i = 0; i <= routines::CAPACITY; i++) routines::add(nothing);
      },
      testing::ExitedWithCode(5), "Runtime Error");
}

}  // namespace
