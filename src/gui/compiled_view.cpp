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
//
// The dispatcher (dispatch.cpp) asks here before it runs either as script
// code: a global event function whose body answers is not called at all
// (calling nothing, it can show nothing but its value), and a do-actor that
// would find no actor is not called either; one that finds an actor is
// handed it, so that the lookup is made once.
#include <algorithm>
#include <iterator>
#include <span>
#include <string_view>

#include "boot/compiled_bodies.h"
#include "evaluator/compiled.h"
#include "evaluator/interpreter.h"
#include "evaluator/stack.h"
#include "evaluator/trace.h"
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
  Cell actor_of_word, do_actor_word;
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
    n.do_actor_word = word::make_global(symbol::make("do-actor"));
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
// What the dispatcher's `do-safe [handler face event]` calls on the way to
// a global event function.
compiled::stock_words fence_stock{"do-safe do-fenced"};

bool falsy(const Cell* v) {
  return TYPE_OF(v) == TYPE_NONE || (TYPE_OF(v) == TYPE_LOGIC && !v->w1);
}

// system/view/debug? read plainly and false: the tracing branches run not.
bool debug_off() {
  const Cell* debug = dispatch::view_field(syms().debug_q);
  return debug && falsy(debug);
}
// The same, from system/view as read just now.
bool debug_off_in(const Cell* view) {
  const Cell* debug = dispatch::plain_field(view, syms().debug_q);
  return debug && falsy(debug);
}

// The event type id of a global function's event argument, or 0 where the
// body declines (a face that is not an object, an event with no type).
uint32_t event_type(const Cell* frame) {
  if (TYPE_OF(frame) != TYPE_OBJECT || TYPE_OF(frame + 1) != TYPE_EVENT) return 0;
  return frame[1].w1;
}

// Whether the body holds do-safe at `at` (a node of a freed body may
// come back as another's).
bool is_do_safe(const Cell& body, uint32_t at) {
  series_buffer* b = GET_BUFFER(&body);
  if (at >= b->used() / sizeof(Cell)) return false;
  const Cell* cell = cell_head(b) + at;
  return TYPE_OF(cell) == TYPE_WORD && cell->w2 == syms().do_safe;
}

// The lookup do_actor_body makes is the routine's: a program that set
// actor-of* to something else gets the Kez body.
bool lookup_is_stock() {
  const Cell* lookup = word::get_value_or_null(&syms().actor_of_word);
  return lookup && dispatch::is_actor_of(lookup) && do_actor_stock.intact();
}

// The actor the dispatcher found for the do-actor call it is about to make
// (stock_actor_lookup), which that call takes instead of looking it up
// again: nothing runs between the two but the call's argument fetching.
struct handed_actor {
  bool live = false;
  node_t face = 0;
  uint32_t type = 0;
  Cell actor;
  bool debug_off;  // as debug_off() answered then
} handed;

// do-actor: func [face event type /local name actor]; its frame: face,
// event, type, local, name, actor.
bool do_actor_body(const Cell* fn, Cell* frame) {
  if (TYPE_OF(frame) != TYPE_OBJECT || TYPE_OF(frame + 2) != TYPE_WORD) return false;
  Cell actor;
  bool quiet;
  if (handed.live && handed.face == frame[0].w1 && handed.type == frame[2].w2) {
    // Found by the same lookup an instant ago
    actor = handed.actor;
    quiet = handed.debug_off;
    handed.live = false;
  } else {
    handed.live = false;
    if (!lookup_is_stock()) return false;
    switch (dispatch::find_actor(frame[0], frame[2], &actor)) {
      case dispatch::ACTOR_UNKNOWN: return false;
      case dispatch::ACTOR_NONE:
        // unless :actor [exit]
        *frame = make_unset();
        return true;
      case dispatch::ACTOR_FOUND: break;
    }
    quiet = debug_off();
  }
  if (!quiet) return false;
  // The body cannot change while it keeps its compiled body: where its
  // do-safe stands is found once for each body met
  Cell body = function::more(fn)[function::MORE_BODY];
  static node_t known_body = 0;
  static uint32_t known_at = 0;
  if (body.w2 != known_body || !is_do_safe(body, known_at)) {
    known_at = boot::position_in_body(fn, syms().do_safe);
    if (known_at == 0) return false;
    known_body = body.w2;
  }
  frame[5] = actor;

  // The Kez body from its last expression, in the function's frame
  body.w1 = known_at;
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

// The global event handlers: every entry between do-actor and on-change*.
constexpr auto HANDLER_BODIES = std::span(BODIES).subspan(1, std::size(BODIES) - 2);
static_assert(std::ranges::all_of(HANDLER_BODIES, [](const compiled::entry& e) {
  return std::string_view(e.name).starts_with("system/view/handlers/");
}));

}  // namespace

std::span<const compiled::entry> view_bodies() { return BODIES; }

dispatch::actor_lookup stock_actor_lookup(const Cell& face, const Cell& type) {
  handed.live = false;
  if (trace::on || TYPE_OF(&face) != TYPE_OBJECT || TYPE_OF(&type) != TYPE_WORD)
    return dispatch::ACTOR_UNKNOWN;
  const Cell* fn = word::get_value_or_null(&syms().do_actor_word);
  if (!fn || TYPE_OF(fn) != TYPE_FUNCTION) return dispatch::ACTOR_UNKNOWN;
  const Cell* code = function::more(fn) + function::MORE_CODE;
  if (TYPE_OF(code) != TYPE_INTEGER || compiled::table[code->w2].fn != do_actor_body ||
      !lookup_is_stock())
    return dispatch::ACTOR_UNKNOWN;
  Cell actor, view;
  dispatch::actor_lookup found = dispatch::find_actor(face, type, &actor, &view);
  if (found == dispatch::ACTOR_FOUND) handed = {true, face.w1, type.w2, actor, debug_off_in(&view)};
  return found;
}

void drop_handed_actor() { handed.live = false; }

// These bodies read their two frame cells and system/view, change nothing
// and call nothing, and answer only where the Kez body can neither fail
// nor print: with the stock fence around it, that call's one visible
// effect is its value (and the events of a trace, which runs them all).
bool stock_handler_answer(const Cell* handler, Cell* frame) {
  if (TYPE_OF(handler) != TYPE_FUNCTION || trace::on) return false;
  const Cell* code = function::more(handler) + function::MORE_CODE;
  if (TYPE_OF(code) != TYPE_INTEGER) return false;
  compiled::body_fn body = compiled::table[code->w2].fn;
  for (const compiled::entry& known : HANDLER_BODIES)
    if (body == known.fn) return fence_stock.intact() && body(handler, frame);
  return false;
}

}  // namespace kez::gui
