// The boot library's compiled bodies (see evaluator/compiled.h), by family:
// each file's table, which start-up registers before the boot sources run.
#pragma once

#include <span>

#include "evaluator/compiled.h"

namespace kez::boot {

std::span<const compiled::entry> math_bodies();    // compiled_math.cpp
std::span<const compiled::entry> json_bodies();    // compiled_json.cpp
std::span<const compiled::entry> text_bodies();    // compiled_text.cpp
std::span<const compiled::entry> series_bodies();  // compiled_series.cpp

// Registers every table above (compiled::add).
void add_compiled_bodies();

}  // namespace kez::boot
