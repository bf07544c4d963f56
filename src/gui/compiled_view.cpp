// Compiled bodies of the event road's functions: do-actor, and the eight
// global event functions installed at start, in system/view/handlers.
//
// Every event goes through all eight global functions and through do-actor
// once for its face and once for each parent it bubbles to, and nearly
// every event is one that a global function lets pass untouched (a click
// is no Escape, no Tab, no change): a body here answers those events as
// the Kez body does, from the event's type and plain reads of facets and
// of system/view, and declines every other case (an event a function acts
// on, a facet that a path would call or fail on), which the Kez body then
// runs as ever.
//
// do-actor's body makes the actor lookup in C++ and then runs its Kez body's
// last expression, `do-safe [actor face event]`, in the function's frame:
// the actor's call, its errors and their places are those of the Kez body.
#include "boot/compiled_bodies.h"
#include "evaluator/compiled.h"
#include "evaluator/interpreter.h"
#include "evaluator/stack.h"
#include "gui/dispatch.h"
#include "gui/event.h"
#include "gui/face_change.h"
#include "values/context.h"
#include "values/function.h"
#include "values/symbol.h"
#include "values/word.h"

namespace kez::gui {

namespace {

struct view_symbols {
  uint32_t type, options, debug_q, radio, do_safe;
  Cell actor_of_word;
};

const view_symbols& syms() {
  static const view_symbols s = [] {
    view_symbols n{};
    n.type = symbol::canonical("type");
    n.options = symbol::canonical("options");
    n.debug_q = symbol::canonical("debug?");
    n.radio = symbol::canonical("radio");
    // The word as the body holds it, not its canonical symbol.
    n.do_safe = symbol::make("do-safe");
    n.actor_of_word = word::make_global(symbol::make("actor-of*"));
    return n;
  }();
  return s;
}

// The global words each Kez body calls on its way to the value the compiled
// body gives (not where it declines): a body declines when any holds
// another value, and the Kez body calls that value.
compiled::stock_words do_actor_stock{"set actor-of* if unset? unless exit"};
compiled::stock_words esc_stock{"either all = none"};
compiled::stock_words tab_stock{"unless all = return"};
compiled::stock_words field_sync_stock{"if all = none"};
compiled::stock_words reactors_stock{"case find all = if none"};
compiled::stock_words radio_stock{"if all ="};
compiled::stock_words enter_stock{"if all ="};
compiled::stock_words debug_stock{"if all none"};
compiled::stock_words dragging_stock{"unless all block? return none"};

bool falsy(const Cell* v) {
  return TYPE_OF(v) == TYPE_NONE || (TYPE_OF(v) == TYPE_LOGIC && !v->w1);
}

// system/view/debug? read plainly and false: the tracing branches run not.
bool debug_off() {
  const Cell* debug = dispatch::view_field(syms().debug_q);
  return debug && falsy(debug);
}

// The event type id of a global function's event argument, or 0 where the
// body declines (a face that is not an object, an event with no type).
uint32_t event_type(const Cell* frame) {
  if (TYPE_OF(frame) != TYPE_OBJECT || TYPE_OF(frame + 1) != TYPE_EVENT) return 0;
  return frame[1].w1;
}

// do-actor: func [face event type /local name actor]; its frame: face,
// event, type, local, name, actor.
bool do_actor_body(const Cell* fn, Cell* frame) {
  if (TYPE_OF(frame) != TYPE_OBJECT || TYPE_OF(frame + 2) != TYPE_WORD) return false;
  // The lookup below is the routine's: a program that set actor-of* to
  // something else gets the Kez body
  const Cell* lookup = word::get_value_or_null(&syms().actor_of_word);
  if (!lookup || !dispatch::is_actor_of(lookup) || !do_actor_stock.intact()) return false;
  Cell actor;
  switch (dispatch::find_actor(frame[0], frame[2], &actor)) {
    case dispatch::ACTOR_UNKNOWN: return false;
    case dispatch::ACTOR_NONE:
      // unless :actor [exit]
      *frame = make_unset();
      return true;
    case dispatch::ACTOR_FOUND: break;
  }
  if (!debug_off()) return false;
  uint32_t at = boot::position_in_body(fn, syms().do_safe);
  if (at == 0) return false;
  frame[5] = actor;

  // The Kez body from its last expression, in the function's frame
  Cell body = function::more(fn)[function::MORE_BODY];
  body.w1 = at;
  compiled::run_in_frame(fn, body);
  return true;
}

// The global event functions: face event, then their locals. Each answers
// none (`none_answer`) or the event (`event_answer`).
bool none_answer(Cell* frame) {
  *frame = make_none();
  return true;
}
bool event_answer(Cell* frame) {
  *frame = frame[1];
  return true;
}

// esc: acts on a key event alone.
bool esc_body(const Cell*, Cell* frame) {
  uint32_t type = event_type(frame);
  return type && type != event::EVT_KEY && esc_stock.intact() && none_answer(frame);
}

// tab: acts on a key-down event alone.
bool tab_body(const Cell*, Cell* frame) {
  uint32_t type = event_type(frame);
  return type && type != event::EVT_KEY_DOWN && tab_stock.intact() && event_answer(frame);
}

// field-sync: acts on a change event alone.
bool field_sync_body(const Cell*, Cell* frame) {
  uint32_t type = event_type(frame);
  return type && type != event::EVT_CHANGE && field_sync_stock.intact() && none_answer(frame);
}

// reactors: finds no facet for the other event types, once face/type reads
// plainly (the case compares it with window).
bool reactors_body(const Cell*, Cell* frame) {
  switch (event_type(frame)) {
    case 0:
    case event::EVT_CHANGE: case event::EVT_ENTER: case event::EVT_UNFOCUS: case event::EVT_FOCUS:
    case event::EVT_SELECT: case event::EVT_MOVE: case event::EVT_MOVING: case event::EVT_RESIZE:
    case event::EVT_RESIZING:
      return false;
    default: break;
  }
  return dispatch::plain_field(frame, syms().type) && reactors_stock.intact() &&
         none_answer(frame);
}

// radio: acts on a click on a face whose type is radio.
bool radio_body(const Cell*, Cell* frame) {
  uint32_t type = event_type(frame);
  if (!type || !radio_stock.intact()) return false;
  if (type == event::EVT_CLICK) {
    const Cell* face_type = dispatch::plain_field(frame, syms().type);
    if (!face_type) return false;
    if (TYPE_OF(face_type) == TYPE_WORD) {
      if (word::canonical(face_type) == syms().radio) return false;
    } else if (TYPE_OF(face_type) != TYPE_NONE) {
      return false;
    }
  }
  return event_answer(frame);
}

// enter: acts on a key event alone.
bool enter_body(const Cell*, Cell* frame) {
  uint32_t type = event_type(frame);
  return type && type != event::EVT_KEY && enter_stock.intact() && event_answer(frame);
}

// debug: prints while system/view/debug? is on.
bool debug_body(const Cell*, Cell* frame) {
  return event_type(frame) && debug_off() && debug_stock.intact() && none_answer(frame);
}

// dragging: acts on a face whose options are a block.
bool dragging_body(const Cell*, Cell* frame) {
  if (!event_type(frame)) return false;
  const Cell* options = dispatch::plain_field(frame, syms().options);
  return options && TYPE_OF(options) != TYPE_BLOCK && dragging_stock.intact() &&
         none_answer(frame);
}

constexpr compiled::entry BODIES[] = {
    {"do-actor", "face event type local name actor", do_actor_body},
    {"system/view/handlers/esc", "face event", esc_body},
    {"system/view/handlers/tab", "face event", tab_body},
    {"system/view/handlers/field-sync", "face event", field_sync_body},
    {"system/view/handlers/reactors", "face event", reactors_body},
    {"system/view/handlers/radio", "face event", radio_body},
    {"system/view/handlers/enter", "face event", enter_body},
    {"system/view/handlers/debug", "face event", debug_body},
    {"system/view/handlers/dragging", "face event", dragging_body},
    {"face!/on-change*", "word old new local road", face_change::on_change_body},
};

}  // namespace

std::span<const compiled::entry> view_bodies() { return BODIES; }

}  // namespace kez::gui
