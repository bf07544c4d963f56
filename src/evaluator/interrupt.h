// What the console's signals ask of a running evaluation: Ctrl-C halts it
// as `halt` does, and a termination saves the history before the process
// ends (foundation/signals.h says when each is a request).
//
// A signal handler cannot stop an evaluation where it lands. It arms the
// interpreter instead: it turns tracing on, which the interpreter already
// tests at every step, so that the next step takes the traced walk, whose
// first event asks here before any tracer is called (`take`). Every event
// of that walk returns at once when a raise comes out of it, so a throw
// raised there stops the evaluation as a tracer's `halt` would. The
// untraced path pays nothing.
//
// An interrupt is taken only once the console's catch around the
// evaluation is open, that is a catch frame above the mark `begin` set:
// until then the request waits, armed; once the evaluation ended it is
// dropped.
#pragma once
#include <csignal>
#include <cstdint>

namespace kez::interrupt {

// Set by a request, cleared when it is taken or dropped.
extern volatile std::sig_atomic_t armed;

// Makes the console an interactive session (when standard input is a
// terminal) and lets its signals reach the evaluator.
void start_session();

// Around an evaluation of the console (nested ones allowed): from `begin`
// Ctrl-C halts it; after `end` it no longer does. `end` is true when an
// interrupt came that the evaluation ended before taking (a wait it cut
// short, a long native step): the evaluation counts as halted.
void begin();
bool end();

// Called by the tracing hook at each event while armed; true when a raise
// is now pending (the caller returns at once, as after a tracer's raise).
// Does not return when the process is to end.
bool take(uint32_t event);

}  // namespace kez::interrupt
