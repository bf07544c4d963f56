// The GUI layer's routines, handed to its Kez sources while they build the
// layer: `_gui-routine name` answers a new routine! of the event! datatype's
// or the platform context's table, so that the platform's routines become
// fields of its object without passing through global words; `_event-init`
// registers event! in its boot phase. The sources unset both when done.
#pragma once
#include <span>

#include "evaluator/compiled.h"

namespace kez::gui {

// The compiled bodies of do-actor and of the global event functions
// installed at start (compiled_view.cpp).
std::span<const compiled::entry> view_bodies();

// Binds `_gui-routine` and `_event-init` (start-up, before the boot library).
void make_routines();

}  // namespace kez::gui
