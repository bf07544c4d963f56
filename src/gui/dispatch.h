// The quick road of event dispatch: a face's actor for an event type.
#pragma once
#include <span>

#include "boot/routines.h"

namespace kez::gui::dispatch {

// `actor-of*`, for `_gui-routine`.
std::span<const boot::routine_entry> routines();

}  // namespace kez::gui::dispatch
