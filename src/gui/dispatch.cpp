// Event dispatch in C++: system/view/awake's walk, and the lookup of a
// face's actor for an event type.
//
// `dispatch-event*` is the walk of system/view/awake: the global event
// functions, the capture phase, the face's actor and each parent's, and the
// close step. Every piece of script code it runs (a global function through
// do-safe, an actor through do-actor, capture-events, the close step) is a
// block of the dispatcher's context, evaluated with the context's words set
// to the values of the moment, so that errors, their stacks and their
// messages read as when the whole walk was script code. Non-local exits
// that leave such a block leave the walk at once. The walk recurses up the
// parent chain in C++ too, and raises stack-overflow on a chain that loops.
// Two steps take their answer without running their block, where running
// it would show nothing but that answer (no trace on, the stock functions
// in place): a global event function installed at start whose compiled
// body lets the event pass, and do-actor for a face with no actor for the
// event's type.
//
// Every event reaches do-actor once for its face and once for each parent
// it bubbles to, and the lookup there (the face's actors object, the type's
// actor name in system/view/evt-names, the name's field in the actors) cost
// in Kez several times the call of a trivial actor. `actor-of*` makes the
// same lookup in one call. It answers what the lookup in Kez would find: the
// actor's value, or none when there is none to call; and unset wherever the
// Kez lookup could do something these checks do not model (a path that
// would raise an error or call a function, a name that is not a word), so
// that do-actor makes the lookup itself.
#include "gui/dispatch.h"

#include <cstring>

#include "evaluator/actions.h"
#include "evaluator/interpreter.h"
#include "evaluator/stack.h"
#include "foundation/platform.h"
#include "foundation/raise.h"
#include "gui/event.h"
#include "gui/routines.h"
#include "values/error_ids.h"
#include "values/block.h"
#include "values/context.h"
#include "values/function.h"
#include "values/symbol.h"
#include "values/word.h"

namespace kez::gui::dispatch {

namespace {

struct symbols {
  uint32_t view, evt_names, actors, handlers, parent, stop, done, continue_, close;
  uint32_t capturing_q, capture_events;
  Cell system_word, stop_word;
};

// Made on the first call, before any value is read: interning allocates.
const symbols& names() {
  static const symbols s = [] {
    symbols n{};
    n.view = symbol::canonical("view");
    n.evt_names = symbol::canonical("evt-names");
    n.actors = symbol::canonical("actors");
    n.handlers = symbol::canonical("handlers");
    n.parent = symbol::canonical("parent");
    n.stop = symbol::canonical("stop");
    n.done = symbol::canonical("done");
    n.continue_ = symbol::canonical("continue");
    n.close = symbol::canonical("close");
    n.capturing_q = symbol::canonical("capturing?");
    n.capture_events = symbol::canonical("capture-events");
    n.stop_word = word::make_global(symbol::make("stop"));
    n.system_word = word::make_global(symbol::make("system"));
    return n;
  }();
  return s;
}

// The object's field, or null when it has none (a path would raise).
const Cell* field(const Cell* object, uint32_t sym) {
  int32_t i = context::find_word(object->w1, sym, true);
  return i < 0 ? nullptr : context::values(object->w1) + i;
}

// Values a path step hands on as they are: no function to call.
bool inert(const Cell* v) {
  switch (TYPE_OF(v)) {
    case TYPE_NATIVE: case TYPE_ACTION: case TYPE_OP: case TYPE_FUNCTION: case TYPE_ROUTINE:
      return false;
    default:
      return true;
  }
}

using stack::arg;

}  // namespace

actor_lookup find_actor(const Cell& face, const Cell& type, Cell* out, Cell* view_out) {
  const symbols& n = names();

  // face/actors, and `object?` of it
  const Cell* found = field(&face, n.actors);
  if (!found || !inert(found) || TYPE_OF(found) == TYPE_UNSET) return ACTOR_UNKNOWN;
  if (TYPE_OF(found) != TYPE_OBJECT) return ACTOR_NONE;
  Cell actors = *found;

  // select system/view/evt-names type, through the table's own action (a
  // hash! may rebuild its index, so no pointer is kept across it)
  const Cell* system = word::get_value_or_null(&n.system_word);
  if (!system || TYPE_OF(system) != TYPE_OBJECT) return ACTOR_UNKNOWN;
  const Cell* view = field(system, n.view);
  if (!view || TYPE_OF(view) != TYPE_OBJECT) return ACTOR_UNKNOWN;
  if (view_out) *view_out = *view;
  const Cell* table = field(view, n.evt_names);
  if (!table || (TYPE_OF(table) != TYPE_HASH && TYPE_OF(table) != TYPE_BLOCK)) return ACTOR_UNKNOWN;
  Cell* base = stack::top;
  stack::push(actors);
  Cell* selected = stack::push(*table);
  actions::get_select(selected)(selected, &type, find_options{});
  Cell name = *selected;
  stack::top = base;
  switch (TYPE_OF(&name)) {
    case TYPE_NONE: return ACTOR_NONE;
    case TYPE_LOGIC: return name.w1 ? ACTOR_UNKNOWN : ACTOR_NONE;
    case TYPE_WORD: break;
    default: return ACTOR_UNKNOWN;
  }

  // in face/actors name, value? of it, get of it
  if (context::bind_word(actors.w1, &name) < 0) return ACTOR_NONE;
  const Cell* value = word::get_value_or_null(&name);
  if (!value || TYPE_OF(value) == TYPE_UNSET || TYPE_OF(value) == TYPE_NONE ||
      (TYPE_OF(value) == TYPE_LOGIC && !value->w1))
    return ACTOR_NONE;
  *out = *value;
  return ACTOR_FOUND;
}

const Cell* plain_field(const Cell* object, uint32_t canonical) {
  if (TYPE_OF(object) != TYPE_OBJECT) return nullptr;
  const Cell* v = field(object, canonical);
  return v && inert(v) && TYPE_OF(v) != TYPE_UNSET ? v : nullptr;
}

const Cell* view_field(uint32_t canonical) {
  const Cell* system = word::get_value_or_null(&names().system_word);
  if (!system) return nullptr;
  const Cell* view = plain_field(system, names().view);
  return view ? plain_field(view, canonical) : nullptr;
}

namespace {

// face type: the value do-actor calls, none, or unset (judge it in Kez).
void actor_of();

}  // namespace

namespace {
// The routine table position of the actor-of* routine, once made.
uint32_t actor_of_code = 0;
}  // namespace

uint32_t routine_code(const Cell* value) {
  if (TYPE_OF(value) != TYPE_ROUTINE) return 0;
  const Cell* code = function::more(value) + function::MORE_CODE;
  return TYPE_OF(code) == TYPE_INTEGER ? code->w2 : 0;
}

void note_routine(const char* name, const Cell& routine) {
  if (std::strcmp(name, "actor-of*") == 0) actor_of_code = routine_code(&routine);
}

bool is_actor_of(const Cell* value) {
  return actor_of_code && routine_code(value) == actor_of_code;
}

namespace {

void actor_of() {
  Cell face = *arg(0), type = *arg(1);
  Cell actor;
  switch (find_actor(face, type, &actor)) {
    case ACTOR_FOUND: *arg(0) = actor; break;
    case ACTOR_NONE: *arg(0) = make_none(); break;
    case ACTOR_UNKNOWN: *arg(0) = make_unset(); break;
  }
}

// --- the walk ---

// The words and blocks of the dispatcher's context, by name.
enum slot_name : uint32_t {
  S_HANDLER, S_FACE, S_EVENT, S_TYPE, S_RESULT, S_RUN_HANDLER, S_RUN_ACTOR, S_CAPTURE,
  S_PARENT_OF, S_CLOSE_STEP, S_OTHER_HANDLERS, S_STOCK_CAPTURE, SLOT_COUNT
};
constexpr const char* SLOT_NAMES[SLOT_COUNT] = {
    "handler", "face", "event", "type", "result", "run-handler", "run-actor", "capture",
    "parent-of", "close-step", "other-handlers", "stock-capture",
};

struct walk {
  node_t ctx;
  int32_t slots[SLOT_COUNT];
  // Value stack cells that hold the walk's values for the collector.
  Cell* event;
};

bool is_word_of(const Cell* v, uint32_t canonical) {
  return TYPE_OF(v) == TYPE_WORD && word::canonical(v) == canonical;
}

// Sets a word of the context (the values may have moved since last time).
void set_slot(const walk& w, slot_name s, const Cell& value) {
  context::values(w.ctx)[w.slots[s]] = value;
}
Cell get_slot(const walk& w, slot_name s) { return context::values(w.ctx)[w.slots[s]]; }

// Evaluates the context's block `s`; false when a non-local exit is
// passing (the caller returns at once, touching nothing).
bool run(const walk& w, slot_name s, Cell* out) {
  stack::mark saved;
  Cell* result = stack::push_unset();
  Cell* code = stack::push(get_slot(w, s));
  if (!block::is_block_type(TYPE_OF(code))) fire(err::SCRIPT, err::script::INVALID_ARG, code);
  stack::set_arguments(result);
  interpreter::eval_block(code, true);
  if (stack::pending()) return false;
  *out = *result;
  saved.restore();
  return true;
}

// The value of system/view/handlers, or none when a path would not read it
// plainly.
Cell handlers_block(const symbols& n) {
  const Cell* system = word::get_value_or_null(&n.system_word);
  if (!system || TYPE_OF(system) != TYPE_OBJECT) return make_none();
  const Cell* view = field(system, n.view);
  if (!view || TYPE_OF(view) != TYPE_OBJECT) return make_none();
  const Cell* handlers = field(view, n.handlers);
  if (!handlers || TYPE_OF(handlers) != TYPE_BLOCK) return make_none();
  return *handlers;
}

// The parent of a face as a path reads it plainly, or null where the path
// would do more (raise, call a function).
const Cell* plain_parent(const symbols& n, const Cell* face) {
  if (TYPE_OF(face) != TYPE_OBJECT) return nullptr;
  const Cell* parent = field(face, n.parent);
  return parent && inert(parent) && TYPE_OF(parent) != TYPE_UNSET ? parent : nullptr;
}

// True when the capture phase is sure to do nothing but walk up the
// parents: the stock capture-events, capturing off, and a chain of plain
// parent facets. A chain that loops raises stack-overflow, as the walk's
// recursion does.
bool capture_is_idle(const symbols& n, const walk& w, const Cell* face) {
  const Cell* system = word::get_value_or_null(&n.system_word);
  if (!system || TYPE_OF(system) != TYPE_OBJECT) return false;
  const Cell* view = field(system, n.view);
  if (!view || TYPE_OF(view) != TYPE_OBJECT) return false;
  const Cell* capturing = field(view, n.capturing_q);
  if (!capturing || !(TYPE_OF(capturing) == TYPE_NONE ||
                      (TYPE_OF(capturing) == TYPE_LOGIC && !capturing->w1)))
    return false;
  const Cell* capture = field(view, n.capture_events);
  Cell stock = get_slot(w, S_STOCK_CAPTURE);
  if (!capture || TYPE_OF(capture) != TYPE_FUNCTION || TYPE_OF(&stock) != TYPE_FUNCTION ||
      capture->w1 != stock.w1 || capture->w2 != stock.w2 || capture->w3 != stock.w3)
    return false;
  // Brent's cycle search: `lead` runs ahead, `mark` waits at powers of two
  const Cell* lead = face;
  node_t mark = face->w1;
  for (uint32_t steps = 1, power = 1;; steps++) {
    const Cell* parent = plain_parent(n, lead);
    if (!parent) return false;
    if (TYPE_OF(parent) != TYPE_OBJECT) return true;
    if (parent->w1 == mark) fire(err::INTERNAL, err::internal::STACK_OVERFLOW);
    if (steps == power) {
      mark = parent->w1;
      power *= 2;
      steps = 0;
    }
    lead = parent;
  }
}

// One level of the parent chain: the face's actor, the parents', the close
// step. `out` is the level's answer.
bool level(const symbols& n, const walk& w, const Cell& face_in, Cell* out) {
  if (platform::stack_exhausted()) fire(err::INTERNAL, err::internal::STACK_OVERFLOW);
  Cell* face = stack::push(face_in);
  Cell* result = stack::push_unset();

  // An event made without a type has no actor
  Cell type;
  event::get_field(w.event, event::FIELD_TYPE, &type);
  // A face without an actor for the type answers unset: no call to make
  if (TYPE_OF(&type) == TYPE_WORD && stock_actor_lookup(*face, type) != ACTOR_NONE) {
    set_slot(w, S_FACE, *face);
    set_slot(w, S_EVENT, *w.event);
    set_slot(w, S_TYPE, type);
    bool finished = run(w, S_RUN_ACTOR, result);
    drop_handed_actor();
    if (!finished) return false;
  }

  // face/parent, read as a path reads it
  Cell parent;
  if (const Cell* found = plain_parent(n, face)) {
    parent = *found;
  } else {
    set_slot(w, S_FACE, *face);
    if (!run(w, S_PARENT_OF, &parent)) return false;
  }
  bool stops = TYPE_OF(result) == TYPE_WORD &&
               (word::canonical(result) == n.done || word::canonical(result) == n.continue_);
  if (TYPE_OF(&parent) == TYPE_OBJECT && !stops) {
    Cell answer;
    if (!level(n, w, parent, &answer)) return false;
    if (is_word_of(&answer, n.stop)) {
      *out = n.stop_word;
      stack::top = face;
      return true;
    }
  }

  event::get_field(w.event, event::FIELD_TYPE, &type);
  if (is_word_of(&type, n.close)) {
    set_slot(w, S_FACE, *face);
    set_slot(w, S_RESULT, *result);
    Cell ignored;
    if (!run(w, S_CLOSE_STEP, &ignored)) return false;
    *result = get_slot(w, S_RESULT);
  }
  *out = *result;
  stack::top = face;
  return true;
}

// event face context: face is none but for a bubbling call (/with).
void dispatch_event() {
  const symbols& n = names();
  walk w;
  w.ctx = arg(2)->w1;
  // The context is made once: its slots are found once
  static node_t known_ctx = 0;
  static int32_t known_slots[SLOT_COUNT];
  if (w.ctx != known_ctx) {
    for (uint32_t i = 0; i < SLOT_COUNT; i++) {
      known_slots[i] = context::find_word(w.ctx, symbol::canonical(SLOT_NAMES[i]), true);
      if (known_slots[i] < 0) fire(err::INTERNAL, err::internal::NOT_DONE);
    }
    known_ctx = w.ctx;
  }
  for (uint32_t i = 0; i < SLOT_COUNT; i++) w.slots[i] = known_slots[i];
  w.event = arg(0);
  Cell* face = arg(1);
  Cell* out = stack::push_unset();

  if (TYPE_OF(face) == TYPE_NONE) {
    event::get_field(w.event, event::FIELD_FACE, face);
    if (TYPE_OF(face) == TYPE_NONE || (TYPE_OF(face) == TYPE_LOGIC && !face->w1)) {
      *arg(0) = make_unset();
      stack::top = arg(0) + 1;
      return;
    }

    // The global event functions, walked as foreach walks the block in pairs
    Cell* handlers = stack::push(handlers_block(n));
    if (TYPE_OF(handlers) != TYPE_BLOCK) {
      // Not a plain block: the script walk, which answers true to end the
      // dispatch with `result`
      set_slot(w, S_FACE, *face);
      set_slot(w, S_EVENT, *w.event);
      if (!run(w, S_OTHER_HANDLERS, out)) return;
      if (TYPE_OF(out) == TYPE_LOGIC && out->w1) {
        *arg(0) = get_slot(w, S_RESULT);
        stack::top = arg(0) + 1;
        return;
      }
      *w.event = get_slot(w, S_EVENT);
    }
    for (int32_t i = 0; TYPE_OF(handlers) == TYPE_BLOCK; i += 2) {
      int32_t length = block::rs_length(handlers);
      if (i >= length) break;
      const Cell* cells = block::rs_head(handlers);
      Cell handler = i + 1 < length ? cells[i + 1] : make_none();
      // A stock global function that lets the event pass answers without
      // a call
      Cell* frame = stack::push(*face);
      stack::push(*w.event);
      bool answered = stock_handler_answer(&handler, frame);
      if (answered) *out = *frame;
      stack::top = frame;
      if (!answered) {
        set_slot(w, S_HANDLER, handler);
        set_slot(w, S_FACE, *face);
        set_slot(w, S_EVENT, *w.event);
        if (!run(w, S_RUN_HANDLER, out)) return;
      }
      switch (TYPE_OF(out)) {
        case TYPE_NONE: continue;
        case TYPE_EVENT: *w.event = *out; continue;
        case TYPE_UNSET:
          *arg(0) = make_unset();
          stack::top = arg(0) + 1;
          return;
        case TYPE_LOGIC:
          if (!out->w1) continue;
          break;
        default: break;
      }
      *arg(0) = *out;
      stack::top = arg(0) + 1;
      return;
    }

    if (capture_is_idle(n, w, face)) goto actors;
    set_slot(w, S_FACE, *face);
    set_slot(w, S_EVENT, *w.event);
    if (!run(w, S_CAPTURE, out)) return;
    if (TYPE_OF(out) == TYPE_WORD &&
        (word::canonical(out) == n.stop || word::canonical(out) == n.done)) {
      *arg(0) = *out;
      stack::top = arg(0) + 1;
      return;
    }
  }

actors:
  if (!level(n, w, *face, out)) return;
  *arg(0) = *out;
  stack::top = arg(0) + 1;
}

}  // namespace

std::span<const boot::routine_entry> routines() {
  static constexpr boot::routine_entry TABLE[] = {
      {"actor-of*",
       R"spec("Internal Use Only" face [object!] type [word!] return: [any-type!])spec",
       actor_of},
      {"dispatch-event*",
       R"spec("Internal Use Only" event [event!] face [object! none!] context [object!]
          return: [any-type!])spec",
       dispatch_event},
  };
  return TABLE;
}

}  // namespace kez::gui::dispatch
