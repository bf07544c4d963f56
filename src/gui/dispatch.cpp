// The quick road of event dispatch: finding a face's actor for an event type.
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

#include "evaluator/actions.h"
#include "evaluator/stack.h"
#include "values/block.h"
#include "values/context.h"
#include "values/symbol.h"
#include "values/word.h"

namespace kez::gui::dispatch {

namespace {

struct symbols {
  uint32_t view, evt_names, actors;
  Cell system_word;
};

uint32_t canonical_of(const char* name) { return symbol::resolve(symbol::make(name)); }

// Made on the first call, before any value is read: interning allocates.
const symbols& names() {
  static const symbols s = [] {
    symbols n{};
    n.view = canonical_of("view");
    n.evt_names = canonical_of("evt-names");
    n.actors = canonical_of("actors");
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

// face type: the value do-actor calls, none, or unset (judge it in Kez).
void actor_of() {
  const symbols& n = names();
  Cell face = *arg(0), type = *arg(1);
  *arg(0) = make_unset();

  // face/actors, and `object?` of it
  const Cell* found = field(&face, n.actors);
  if (!found || !inert(found) || TYPE_OF(found) == TYPE_UNSET) return;
  if (TYPE_OF(found) != TYPE_OBJECT) {
    *arg(0) = make_none();
    return;
  }
  Cell actors = *found;

  // select system/view/evt-names type, through the table's own action (a
  // hash! may rebuild its index, so no pointer is kept across it)
  const Cell* system = word::get_value_or_null(&n.system_word);
  if (!system || TYPE_OF(system) != TYPE_OBJECT) return;
  const Cell* view = field(system, n.view);
  if (!view || TYPE_OF(view) != TYPE_OBJECT) return;
  const Cell* table = field(view, n.evt_names);
  if (!table || (TYPE_OF(table) != TYPE_HASH && TYPE_OF(table) != TYPE_BLOCK)) return;
  stack::push(actors);
  Cell* selected = stack::push(*table);
  actions::get_select(selected)(selected, &type, find_options{});
  Cell name = *selected;
  stack::pop(2);
  switch (TYPE_OF(&name)) {
    case TYPE_NONE:
      *arg(0) = make_none();
      return;
    case TYPE_LOGIC:
      if (!name.w1) *arg(0) = make_none();
      return;
    case TYPE_WORD: break;
    default: return;
  }

  // in face/actors name, value? of it, get of it
  node_t ctx = actors.w1;
  if (context::bind_word(ctx, &name) < 0) {
    *arg(0) = make_none();
    return;
  }
  const Cell* value = word::get_value_or_null(&name);
  if (!value || TYPE_OF(value) == TYPE_UNSET || TYPE_OF(value) == TYPE_NONE ||
      (TYPE_OF(value) == TYPE_LOGIC && !value->w1)) {
    *arg(0) = make_none();
    return;
  }
  *arg(0) = *value;
}

}  // namespace

std::span<const boot::routine_entry> routines() {
  static constexpr boot::routine_entry TABLE[] = {
      {"actor-of*",
       R"spec("Internal Use Only" face [object!] type [word!] return: [any-type!])spec",
       actor_of},
  };
  return TABLE;
}

}  // namespace kez::gui::dispatch
