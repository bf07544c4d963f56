// Requests of the console's signals, taken at the interpreter's safe points.
//
// Only the events that begin a step of the traced walk (an expression's
// fetch, a block's entry) take a request: at those the caller returns at
// once when a raise is pending, and the stack holds nothing half built.
// The handler that arms runs on the evaluator's own thread; it bumps the
// count of explicit tracing switches too, so that a tracing scope ending
// before the request is taken leaves tracing on rather than put back.
#include "evaluator/interrupt.h"

#include <vector>

#include "evaluator/natives.h"
#include "evaluator/stack.h"
#include "evaluator/trace.h"
#include "foundation/runtime.h"
#include "foundation/signals.h"
#include "foundation/tty.h"
#include "values/symbol.h"
#include "values/word.h"
#include "values/words.h"

namespace kez::interrupt {

volatile std::sig_atomic_t armed = 0;

namespace {

bool tracing_before = false;  // trace::on when the request armed
// Frame depths at which the console's evaluations began, innermost last.
std::vector<uint32_t> marks;

// The request hook (async-signal-safe, on the evaluator's thread).
void arm() {
  if (!armed) tracing_before = trace::on;
  armed = 1;
  trace::switches = trace::switches + 1;
  trace::on = true;
}

void disarm() {
  armed = 0;
  trace::on = trace::active && tracing_before;
}

uint32_t depth() { return uint32_t(stack::frames_top - stack::frames_bottom); }

// A catch frame opened since the innermost evaluation began.
bool console_catch_open() {
  if (marks.empty()) return false;
  stack::call_frame* from = stack::frames_bottom + marks.back();
  for (stack::call_frame* f = stack::frames_top - 1; f >= from; f--)
    if (f->kind() == stack::FRAME_CATCH) return true;
  return false;
}

// What `halt` does: throw the word halt-request under the name console,
// from a frame of `throw` of its own.
void raise_halt() {
  static const Cell value = word::make_global(symbol::make("halt-request"));
  static const Cell name = word::make_global(symbol::make("console"));
  stack::push_new();  // the cell at the top may be the step's own
  stack::open_eval_native_frame(&words::throw_word);
  stack::push(value);
  stack::push(name);
  stack::raise_throw();
}

// Saves the history as `quit` would; whatever goes wrong, the process ends.
void save_history() {
  const Cell* fn = natives::service_function("_save-cfg");
  if (!fn) return;
  stack::push_new();
  Cell try_word = words::try_word;
  stack::open_try_all_frame(&try_word);
  try {
    natives::call_with(fn, "_save-cfg", {}, true);
  } catch (const runtime_throw& t) {
    if (t.code != RAISE_ERROR) throw;
  }
  stack::raise_code = 0;
}

}  // namespace

void start_session() {
  if (!tty::input_is_terminal()) return;
  signals::set_request_hook(arm);
  signals::set_session(true);
}

void begin() {
  uint32_t d = depth();
  // The routine that asks has a frame of its own, gone when it returns.
  marks.push_back(d > 0 ? d - 1 : 0);
  if (signals::session()) signals::set_halting(true);
}

bool end() {
  if (!marks.empty()) marks.pop_back();
  bool missed = signals::session() && signals::interrupt_requested();
  signals::clear_interrupt();
  if (marks.empty()) {
    signals::set_halting(false);
    if (armed && !signals::termination_requested()) disarm();
  }
  return missed;
}

bool take(uint32_t event) {
  if (event != trace::EV_FETCH && event != trace::EV_ENTER) return false;
  if (signals::termination_requested()) {
    disarm();
    save_history();
    runtime::exit_process(0);  // ends as the signal would
  }
  if (!signals::request_pending()) {
    disarm();
    return false;
  }
  if (!console_catch_open()) return false;
  disarm();
  signals::clear_interrupt();
  raise_halt();
  return stack::pending();
}

}  // namespace kez::interrupt
