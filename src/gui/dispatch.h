// The quick road of event dispatch: a face's actor for an event type.
#pragma once
#include <cstdint>
#include <span>

#include "boot/routines.h"
#include "values/cell.h"

namespace kez::gui::dispatch {

// `actor-of*` and `dispatch-event*`, for `_gui-routine`.
std::span<const boot::routine_entry> routines();

// What do-actor's lookup of a face's actor finds: the actor (in `out`), no
// actor to call, or a case that only the lookup in Kez can judge (a path
// that would raise or call a function, a name that is not a word).
// `view`, when given, takes system/view as the lookup read it (an object)
// wherever it got that far.
enum actor_lookup { ACTOR_FOUND, ACTOR_NONE, ACTOR_UNKNOWN };
actor_lookup find_actor(const Cell& face, const Cell& type, Cell* out, Cell* view = nullptr);
// Whether a value is the routine `actor-of*` (which makes that lookup),
// which _gui-routine notes when it makes it.
bool is_actor_of(const Cell* value);
void note_routine(const char* name, const Cell& routine);
// A routine's position in the routine table (0 for any other value): a
// routine made by _gui-routine is known by it.
uint32_t routine_code(const Cell* value);

// The field `canonical` of an object as a path reads it plainly: null when
// the value is not an object, has no such field, or the path would do more
// than read it (call a function, raise on unset).
const Cell* plain_field(const Cell* object, uint32_t canonical);
// The same for a field of system/view.
const Cell* view_field(uint32_t canonical);

}  // namespace kez::gui::dispatch
