// The GUI layer's routines, handed to its Kez sources while they build the
// layer: `_gui-routine name` answers a new routine! of the event! datatype's
// or the platform context's table, so that the platform's routines become
// fields of its object without passing through global words; `_event-init`
// registers event! in its boot phase. The sources unset both when done.
#pragma once
#include <span>

#include "evaluator/compiled.h"
#include "gui/dispatch.h"

namespace kez::gui {

// The compiled bodies of do-actor and of the global event functions
// installed at start (compiled_view.cpp).
std::span<const compiled::entry> view_bodies();

// The value that `do-safe [handler face event]` gives, found without a
// call, when `handler` is one of the global event functions installed at
// start, do-safe and the fence it runs are the stock ones, no trace is on,
// and the function's compiled body answers these arguments: `frame` holds
// face and event, and takes the value. False, with nothing done, for every
// other case, which the dispatcher then runs as script code.
bool stock_handler_answer(const Cell* handler, Cell* frame);

// What `do-actor face event type` does, for an object face and a word
// type, when do-actor and the lookup it makes are the ones installed at
// start and no trace is on: ACTOR_NONE when it finds no actor and answers
// unset at once, calling nothing; ACTOR_FOUND when it finds one to call,
// which the do-actor call the dispatcher makes next takes from here, with
// system/view/debug? as read now, instead of reading them again
// (drop_handed_actor once that call is over); ACTOR_UNKNOWN for every
// other case, where only the call can tell.
dispatch::actor_lookup stock_actor_lookup(const Cell& face, const Cell& type);
void drop_handed_actor();

// Binds `_gui-routine` and `_event-init` (start-up, before the boot library).
void make_routines();

}  // namespace kez::gui
