// The quick road of the face's change hook: one routine that makes, in C++,
// the checks every facet change starts with, and finishes the common change
// that only marks the face.
#pragma once
#include <span>

#include "boot/routines.h"
#include "values/cell.h"

namespace kez::gui::face_change {

// `quick-face-change*`, for `_gui-routine`.
std::span<const boot::routine_entry> routines();
// The compiled body of face!'s on-change* (and of its copies in faces): the
// routine's checks made at once, the Kez body's branch run only when the
// face is to be synchronised or the change needs the whole hook.
bool on_change_body(const Cell* fn, Cell* frame);
// Called with each GUI routine as `_gui-routine` makes it: the body knows
// quick-face-change* by it.
void note_routine(const char* name, const Cell& routine);

}  // namespace kez::gui::face_change
