// object! values.
//
// Invariants: the context's owner cell holds a copy of the object; a class
// id is shared only by objects of the same word list; the on-set record
// caches handler slots and is recounted when the handler's spec changed.
// The record's cells are block values of the specs they counted, so that
// the collector keeps those specs alive: a freed spec's node could be given
// to a new function's spec, which would then pass for the counted one.
#include "values/object.h"

#include "evaluator/actions.h"
#include "evaluator/compiled.h"
#include "evaluator/interpreter.h"
#include "evaluator/stack.h"
#include "foundation/collector.h"
#include "foundation/raise.h"
#include "values/block.h"
#include "values/context.h"
#include "values/cycles.h"
#include "values/registry.h"
#include "values/error_ids.h"
#include "values/function.h"
#include "values/ownership.h"
#include "values/string.h"
#include "values/symbol.h"
#include "values/word.h"
#include "values/words.h"

namespace kez::object {

namespace {

// new_class_id increments before it returns, so the first id handed out is 2.
uint32_t class_counter = 1;  // 1 is the class of error! values
// The w3 of a record cell without a handler: slot 0xFFFF, count 0. A real slot is smaller and
// gives a smaller w3, so `w3 < NO_HANDLER` tests for a handler.
constexpr uint32_t NO_HANDLER = 0xFFFF0000;

uint32_t canon(uint32_t sym) { return symbol::resolve(sym); }

bool is_series_type(uint32_t t) {
  return t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_STRING || t == TYPE_FILE ||
         t == TYPE_URL || (t >= TYPE_PATH && t <= TYPE_GET_PATH) || t == TYPE_TAG ||
         t == TYPE_EMAIL || t == TYPE_REF;
}

bool is_bindable_series(uint32_t t) {
  return t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_HASH || block::is_path_type(t);
}

// Deep copy of a series value through the copy action.
void deep_copy(Cell* v) {
  // The result cell and the source both sit on the stack while the copy action allocates. `v` is
  // written only after the action returns, so it must not point into a values block that may move
  // meanwhile; callers pass a local cell and store it back themselves.
  Cell* out = stack::push_unset();
  Cell src = *v;
  Cell* src_on_stack = stack::push(src);
  actions::get_copy(src_on_stack)(src_on_stack, out, nullptr, true, nullptr);
  *v = *out;
  stack::pop(2);
}

void call_handler(const Cell* fn_in, const Cell* name, int32_t locals, const Cell* args,
                  int count) {
  // The cell is copied because the handler may run code that moves the values block `fn_in` came
  // from.
  Cell fn = *fn_in;
  Cell* saved_top = stack::top;
  // A true answer means the call has been made and only the stack is left to restore. Otherwise a
  // function frame is built by hand: the arguments in order, then the locals, then the call. While
  // something is pending, the frame and stack top are left as they are.
  if (interpreter::call_on_values(&fn, name, {args, size_t(count)})) {
    if (!stack::pending()) stack::top = saved_top;
    return;
  }
  stack::push(fn);  // keeps the handler alive during the call
  stack::open_function_frame(name, fn.w1);
  for (int i = 0; i < count; i++) stack::push(args[i]);
  function::init_locals(locals);
  interpreter::call_function(&fn, fn.w1, name, 0);
  if (!stack::pending()) stack::pop_function_frame();
  if (!stack::pending()) stack::top = saved_top;
}

// The on-set record's cell `k` of an object that has one.
Cell* record_cell(const Cell* obj, int k) { return cells_of(memory::buffer(obj->w3)) + k; }

// Re-counts the handler's locals when its spec changed since they were cached.
// A record cell: the handler's spec in w2 (marked as a block), its slot
// and locals count (slot << 16 | locals) in w3.
int32_t handler_locals(Cell* slot_cell, const Cell* fn) {
  // The upper half of w3, the slot, survives a recount: slot 3 with 2 locals is 0x00030002, and a
  // new spec with 5 locals makes it 0x00030005. Storing the new spec node in w2 lets the next call
  // skip the count.
  if (slot_cell->w2 != fn->w2) {
    int32_t n = function::count_locals(fn->w2, 0, false);
    slot_cell->w3 = (slot_cell->w3 & 0xFFFF0000) | uint32_t(n & 0xFFFF);
    slot_cell->w2 = fn->w2;
  }
  return int32_t(slot_cell->w3 & 0xFFFF);
}

}  // namespace

uint32_t new_class_id() { return ++class_counter; }

// Leaves class id 0 and no on-set record. The context's owner cell gets a copy of this state, so
// whoever sets w2 or w3 afterwards must store the object there again, as init_on_set does.
Cell* make_at(Cell* cell, uint32_t slots) {
  *cell = make_unset();
  node_t ctx = context::create(slots, false, true, 0, CONTEXT_OBJECT);
  *cell = Cell{TYPE_OBJECT, ctx, 0, 0};
  *context::owner(ctx) = *cell;
  return cell;
}

Cell* push(node_t ctx, node_t on_set, uint32_t class_id) {
  Cell* c = stack::push(Cell{TYPE_OBJECT, ctx, class_id, on_set});
  *context::owner(ctx) = *c;
  return c;
}

int32_t find_word(const Cell* obj, const Cell* word) {
  return context::find_word(obj->w1, word->w2, true);
}

// The result points into the values block or at the shared none_value, so copy it before anything
// that may move the block.
const Cell* select_word(const Cell* obj, const Cell* word) {
  int32_t i = find_word(obj, word);
  return i < 0 ? &none_value : context::values(obj->w1) + i;
}

Cell get_word(node_t ctx, uint32_t index) { return context::word(ctx, index); }


// Starts at the series' own index, so cells before it keep their markers.
void clear_new_lines(Cell* series) {
  series_buffer* b = GET_BUFFER(series);
  for (Cell* c = cell_head(b) + series->w1; c < cell_tail(b); c++) clear_new_line(c);
}

namespace {

// The word table last found to hold neither handler word, with its word
// count: objects made from one prototype share it, and each is made with
// this test. Words are only ever added to a table, and its node goes to
// another table only after a collection.
struct {
  node_t table;
  uint32_t words;
  uint32_t cycles;
} no_handlers{};

// The on-set record's two cells for the handlers `ctx` holds now; false
// when it has neither handler word.
bool handler_cells(node_t ctx, Cell cells[2]) {
  int32_t change = -1, deep = -1;
  uint32_t n = context::size(ctx);
  node_t table = context::record(ctx)->w1;
  // All three must match: the same table with more words may have gained a handler, and after a
  // collection the same node may belong to another table.
  if (no_handlers.table == table && no_handlers.words == n &&
      no_handlers.cycles == collector::stats.cycles)
    return false;
  uint32_t change_sym = canon(words::on_change_star), deep_sym = canon(words::on_deep_change_star);
  const Cell* words = context::word_at(ctx, 0);
  for (uint32_t i = 0; i < n; i++) {
    uint32_t s = canon(words[i].w2);
    if (s == change_sym) change = int32_t(i);
    if (s == deep_sym) deep = int32_t(i);
  }
  if (change < 0 && deep < 0) {
    no_handlers = {table, n, collector::stats.cycles};
    return false;
  }
  int32_t slots[2] = {change, deep};
  for (int k = 0; k < 2; k++) {
    // Each cell starts as "no handler", so an object with just one of the two words still gets a
    // complete record.
    cells[k] = Cell{TYPE_BLOCK, 0, 0, NO_HANDLER};
    if (slots[k] < 0) continue;
    Cell v = context::values(ctx)[slots[k]];
    // A handler word that holds anything but a function or routine raises bad-field-set here,
    // while the record is being built, naming the word and the type found.
    if (TYPE_OF(&v) != TYPE_FUNCTION && TYPE_OF(&v) != TYPE_ROUTINE) {
      Cell w = context::word(ctx, uint32_t(slots[k]));
      Cell type = make_datatype(TYPE_OF(&v));
      fire(err::SCRIPT, err::script::BAD_FIELD_SET, &w, &type);
    }
    // Slot and locals count share one word: slot 4 with 2 locals gives 0x00040002. Keeping the
    // spec node beside them is what lets handler_locals notice a replaced handler.
    int32_t locals = function::count_locals(v.w2, 0, false);
    cells[k].w2 = v.w2;
    cells[k].w3 = (uint32_t(slots[k]) << 16) | uint32_t(locals & 0xFFFF);
  }
  return true;
}

void store_cells(node_t record, const Cell cells[2]) {
  cells_of(memory::buffer(record))[0] = cells[0];
  cells_of(memory::buffer(record))[1] = cells[1];
}

}  // namespace

// Returns 0 when the context has neither handler word, and a w3 of 0 is how the rest of the code
// recognises an object without events. The cells are worked out first, so nothing is allocated in
// that case.
node_t build_on_set(node_t ctx) {
  Cell cells[2];
  if (!handler_cells(ctx, cells)) return 0;
  node_t node = empty_on_set();
  store_cells(node, cells);
  return node;
}

node_t empty_on_set() {
  node_t node = memory::alloc_cells(2);
  series_buffer* b = memory::buffer(node);
  cells_of(b)[0] = cells_of(b)[1] = Cell{TYPE_BLOCK, 0, 0, NO_HANDLER};
  // The tail is set by hand so that both cells count as contents of the series.
  b->tail = 2 * sizeof(Cell);
  return node;
}

// Leaves the record untouched when the context has no handler word.
void fill_on_set(node_t record, node_t ctx) {
  Cell cells[2];
  if (handler_cells(ctx, cells)) store_cells(record, cells);
}

uint32_t handler_record(const Cell* obj, int k) { return record_cell(obj, k)->w3; }

// Needs the final word list, because the record stores slots, and the final class id, because the
// owner cell is refreshed from `obj` here. w3 is set first: the owner copy and the on_deep test
// both depend on it.
void init_on_set(Cell* obj, node_t ctx) {
  obj->w3 = build_on_set(ctx);
  *context::owner(ctx) = *obj;
  if (on_deep(obj)) ownership::set_owner(obj, obj, nullptr);
}

// w3 is tested first because handler_record reads through it.
bool on_deep(const Cell* obj) {
  return obj->w3 && handler_record(obj, 1) < NO_HANDLER;
}

// Call this after the new value is stored. The handler is read from its slot on each call, so one
// assigned after the record was built is used, and handler_locals adjusts the cached count to it.
void fire_on_set(const Cell* obj_in, const Cell* word_in, const Cell* old_value,
                 const Cell* new_value) {
  Cell obj = *obj_in;
  if (!obj.w3) return;
  uint32_t record = handler_record(&obj, 0);
  if (record >= NO_HANDLER) return;
  uint32_t slot = record >> 16;
  Cell fn = context::values(obj.w1)[slot];
  if (TYPE_OF(&fn) != TYPE_FUNCTION) fire(err::SCRIPT, err::script::INVALID_OBJ_EVT, &fn);
  int32_t locals = handler_locals(record_cell(&obj, 0), &fn);
  Cell args[3] = {*word_in, *old_value, *new_value};
  // The word may come bound to another context; it is rebound so that the handler receives a word
  // that refers to this object's field.
  if (args[0].w1 != obj.w1) context::bind_word(obj.w1, &args[0]);
  call_handler(&fn, &words::on_change_star_word, locals, args, 3);
}

// Unlike fire_on_set, a slot that no longer holds a function is ignored silently instead of
// raising an error. A null `value` reaches the handler as none.
void fire_on_deep(const Cell* owner_in, const Cell* word, const Cell* target, const Cell* action,
                  const Cell* value, int32_t index, int32_t part) {
  Cell owner = *owner_in;
  if (!owner.w3) return;
  uint32_t record = handler_record(&owner, 1);
  if (record >= NO_HANDLER) return;
  Cell fn = context::values(owner.w1)[record >> 16];
  if (TYPE_OF(&fn) != TYPE_FUNCTION) return;
  int32_t locals = handler_locals(record_cell(&owner, 1), &fn);
  Cell args[7] = {owner, *word, *target, *action, value ? *value : make_none(),
                  make_integer(index), make_integer(part)};
  call_handler(&fn, &words::on_deep_change_star_word, locals, args, 7);
}

// Copies a function field for the new context `ctx`: its own context is cloned, its body is copied
// bound to both, and a new function is made around them. The spec block is shared with the
// original. `field` has to be a local cell, since the steps allocate before it is written.
void copy_function(Cell* field, node_t from, node_t ctx) {
  Cell fn = *field;
  Cell body = function::more(&fn)[function::MORE_BODY];
  if (TYPE_OF(&body) != TYPE_BLOCK) fire(err::SCRIPT, err::script::BAD_FUNC_DEF, &fn);
  Cell* held = stack::push(fn);
  Cell fn_copy = *held;
  // The new function's context is reachable from nothing until the function
  // is made: keep it alive across the allocations that come before.
  collector::hold keep;
  node_t fctx = keep.add(context::clone(&fn_copy));
  // The body is copied once, bound as it is copied, and taken by the new
  // function as it is (made without a body, which it would copy again).
  Cell* copy = context::clone_bound(&body, ctx, fctx);
  Cell spec = make_series(TYPE_BLOCK, held->w2);
  // The original's header flags are passed on without its type bits.
  function::push(&spec, nullptr, fctx, 0, 0, held->header & ~TYPE_MASK);
  Cell made = *stack::top_cell();
  function::more(&made)[function::MORE_BODY] = *copy;
  function::more(&made)[function::MORE_CODE] = compiled::code_for_copy(&fn, copy, fctx, from, ctx);
  *field = made;
  // Drops the held original, the body copy and the new function, whose cell is already in `field`.
  stack::pop(3);
}

// `deep` also copies series values, while functions are copied either way. With `rebuild` the
// on-set record is made anew at the end; without it the prototype's record is copied as it is,
// which works because the fields keep their slots. The class id is inherited because the word list
// is the same.
void duplicate(const Cell* proto_in, Cell* target, bool deep, const Cell* types, bool rebuild) {
  Cell proto = *proto_in;
  node_t src = proto.w1;
  uint32_t n = context::size(src);
  *target = make_unset();
  node_t ctx = context::create(n, false, true, src, CONTEXT_OBJECT);
  *target = Cell{TYPE_OBJECT, ctx, proto.w2, 0};
  // A copy, not the same node, so that a later recount in one object leaves the other's record
  // alone.
  if (proto.w3 && !rebuild) target->w3 = memory::copy_series(memory::buffer(proto.w3));
  *context::owner(ctx) = *target;
  // The values came with the context; most prototypes hold no function or
  // series to copy, which one pass without allocation finds.
  uint32_t first = 0;
  {
    // With the values 1, "a" and a function, `first` stops at 2 for a shallow copy and at 1 for a
    // deep one. If it reaches n, the loop below does nothing.
    const Cell* values = context::values(ctx);
    while (first < n && TYPE_OF(values + first) != TYPE_FUNCTION &&
           !(deep && is_series_type(TYPE_OF(values + first))))
      first++;
  }
  cycles::guard guard;
  // The cycle test applies only to a deep copy restricted by `types`; meeting a context already
  // being copied raises no-cycle, after the cycle stack is reset because the error leaves this
  // function.
  if (deep && types) {
    if (cycles::find(src)) {
      cycles::reset();
      fire(err::INTERNAL, err::internal::NO_CYCLE);
    }
    cycles::push(src);
  }
  for (uint32_t i = first; i < n; i++) {
    // Copying allocates and may move the values block: work on a copy.
    Cell v = context::values(ctx)[i];
    uint32_t t = TYPE_OF(&v);
    if (t == TYPE_FUNCTION) copy_function(&v, src, ctx);
    else if (deep && is_series_type(t)) deep_copy(&v);
    else continue;
    context::values(ctx)[i] = v;
  }
  if (rebuild) init_on_set(target, ctx);
}

// Returns true when the source added words, which tells `make` that the prototype's class id no
// longer fits: a target with a and b extended by b and c grows from 2 to 3.
bool extend_from(node_t target, const Cell* source_in) {
  Cell source = *source_in;
  uint32_t before = context::size(target);
  uint32_t n = context::size(source.w1);
  // All words are put in place before any function is copied, so that the bodies copied in the
  // second pass are bound to the complete target context.
  for (uint32_t i = 0; i < n; i++) {
    Cell w = context::word(source.w1, i);
    Cell v = context::values(source.w1)[i];
    context::put(target, &w, &v);
  }
  uint32_t total = context::size(target);
  // This pass covers every field of the target, including those the source did not supply.
  for (uint32_t i = 0; i < total; i++) {
    Cell v = context::values(target)[i];  // see duplicate: the block may move
    uint32_t t = TYPE_OF(&v);
    if (t == TYPE_FUNCTION) copy_function(&v, source.w1, target);
    else if (is_series_type(t) || t == TYPE_HASH || t == TYPE_VECTOR || t == TYPE_BINARY ||
             t == TYPE_IMAGE)
      deep_copy(&v);
    else continue;
    context::slot_written(target, i);  // system/words: a watched word moves the epoch
    context::values(target)[i] = v;
  }
  return total > before;
}

namespace {

// Values of `construct`: standard logic words become logic! and none.
Cell construct_value(const Cell* v, bool only) {
  // With `only`, words stay plain words, so `true` is not turned into a logic. Lit-words and
  // lit-paths lose their quote in both modes.
  Cell r = *v;
  uint32_t t = TYPE_OF(v);
  if (t == TYPE_WORD && !only) {
    uint32_t s = canon(v->w2);
    if (s == canon(words::true_) || s == canon(words::yes) || s == canon(words::on))
      return make_logic(true);
    if (s == canon(words::false_) || s == canon(words::no) || s == canon(words::off))
      return make_logic(false);
    if (s == canon(words::none)) return make_none();
  } else if (t == TYPE_LIT_WORD) {
    r.header = TYPE_WORD;
  } else if (t == TYPE_LIT_PATH) {
    r.header = TYPE_PATH;
  }
  return r;
}

// Values are taken as they stand, without evaluation. A run of set-words shares the value after
// it, and a run at the end gets none: [a: b: 5 c:] sets a and b to 5 and c to none.
bool construct_values(node_t ctx, const Cell* spec_in, bool only) {
  Cell spec = *spec_in;
  uint32_t before = context::size(ctx);
  int32_t n = block::rs_length(&spec);
  int32_t i = 0;
  while (i < n) {
    int32_t first = i;
    while (i < n && TYPE_OF(block::rs_head(&spec) + i) == TYPE_SET_WORD) i++;
    Cell value = i < n ? construct_value(block::rs_head(&spec) + i, only) : make_none();
    for (int32_t k = first; k < i; k++) {
      Cell w = block::rs_head(&spec)[k];
      context::put(ctx, &w, &value);
    }
    // Steps over the value just used. A value with no set-word before it makes `first` equal `i`,
    // so it is skipped without being stored.
    i++;
  }
  return context::size(ctx) > before;
}

}  // namespace

// The duplicate is shallow and takes no on-set record, because the spec may still replace a
// handler or add one. The record is built once every word is in place.
Cell* construct(Cell* out, const Cell* spec, const Cell* proto, bool only) {
  if (proto) {
    duplicate(proto, out, false, nullptr, false);
  } else {
    make_at(out, 4);
    out->w2 = new_class_id();
  }
  construct_values(out->w1, spec, only);
  init_on_set(out, out->w1);
  return out;
}

void set_many(Cell* obj_in, const Cell* value_in, bool any, bool only, bool some) {
  Cell obj = *obj_in;
  Cell value = *value_in;
  node_t ctx = obj.w1;
  uint32_t n = context::size(ctx);
  uint32_t vt = TYPE_OF(&value);
  // A block is spread over the fields by position and an object by matching words. Any other
  // value, or any value with `only`, goes whole into every field.
  bool spread = !only && (vt == TYPE_BLOCK || vt == TYPE_OBJECT);
  auto source_at = [&](uint32_t i, Cell& out) -> bool {
    if (vt == TYPE_BLOCK) {
      int32_t len = block::rs_length(&value);
      // Fields beyond the block's end get none: three fields set from [1 2] become 1, 2 and none.
      // With `some` the third keeps its old value, since none is skipped below.
      out = int32_t(i) < len ? block::rs_head(&value)[i] : make_none();
      return true;
    }
    Cell w = context::word(ctx, i);
    int32_t k = context::find_word(value.w1, w.w2, true);
    if (k < 0) return false;
    out = context::values(value.w1)[k];
    return true;
  };
  // Looks for unset values before anything is written, so a refused set leaves the object
  // unchanged and fires no handler.
  if (spread && !some && !any) {
    for (uint32_t i = 0; i < n; i++) {
      Cell v;
      if (source_at(i, v) && TYPE_OF(&v) == TYPE_UNSET) {
        Cell w = context::word(ctx, i);
        fire(err::SCRIPT, err::script::NEED_VALUE, &w);
      }
    }
  }
  for (uint32_t i = 0; i < n; i++) {
    Cell v = value;
    if (spread && !source_at(i, v)) continue;
    if (some && TYPE_OF(&v) == TYPE_NONE) continue;
    Cell w = context::word(ctx, i);
    if (obj.w3) {
      uint32_t s = canon(w.w2);
      // In an object with an on-set record the handler fields are passed over, so setting every
      // field at once cannot replace its handlers.
      if (s == canon(words::on_change_star) || s == canon(words::on_deep_change_star)) continue;
      // The old value is saved before the write because the handler receives both. The values
      // block is looked up again for each field, since a handler can run code that moves it.
      Cell old = context::values(ctx)[i];
      context::slot_written(ctx, i);  // system/words: a watched word moves the epoch
      context::values(ctx)[i] = v;
      fire_on_set(&obj, &w, &old, &v);
    } else {
      context::slot_written(ctx, i);  // system/words: a watched word moves the epoch
      context::values(ctx)[i] = v;
    }
  }
}

// `part` is the remaining character budget. Each append lowers it, and the loop stops after the
// field that brings it below 1, so output may run past the limit. An empty object returns at once
// with `part` unchanged, which is how `mold` knows that nothing was written.
int32_t serialize(const Cell* obj_in, Cell* out, bool only, bool all, bool flat, int32_t part,
                  int32_t indent, bool mold) {
  (void)only;
  Cell obj = *obj_in;
  node_t ctx = obj.w1;
  uint32_t n = context::size(ctx);
  if (n == 0) return part;
  cycles::guard guard;
  // Marks this context as being written, so that a field leading back to it is caught by the cycle
  // test in `mold`.
  cycles::push(ctx);
  bool first = true;
  for (uint32_t i = 0; i < n; i++) {
    Cell w = context::word(ctx, i);
    uint32_t s = canon(w.w2);
    if (!all && (s == canon(words::on_change_star) || s == canon(words::on_deep_change_star)))
      continue;
    // Indented fields each start on a line of their own; otherwise fields
    // are separated by a line feed (a blank when flat).
    if (indent > 0 && !flat) {
      part -= string::append_literal(out, "\n");
      for (int32_t k = 0; k < indent; k++) part -= string::append_literal(out, "    ");
    } else if (!first) {
      part -= string::append_literal(out, flat ? " " : "\n");
    }
    first = false;
    // The field name is written as a plain word, with the colon appended separately.
    w.header = TYPE_WORD;
    part = actions::form(&w, out, part);
    part -= string::append_literal(out, ": ");
    Cell v = context::values(ctx)[i];
    if (TYPE_OF(&v) == TYPE_UNSET) {
      part -= string::append_literal(out, "unset!");
    } else {
      // The quote keeps a word value a word when the text is evaluated again: a field a holding
      // the word b is written a: 'b.
      if (TYPE_OF(&v) == TYPE_WORD && mold) part -= string::append_literal(out, "'");
      part = mold ? actions::mold(&v, out, false, all, flat, part, indent)
                  : actions::form(&v, out, part);
    }
    if (part < 1) break;
  }
  return part;
}

// Actions --------------------------------------------------------------------

namespace {

// Order matters: words and values come first, then the class id, then the on-set record, which
// needs the final slots. The prototype is duplicated without its record, and `proto` is
// overwritten with the result only at the end.
Cell* make(Cell* proto, const Cell* spec_in, uint32_t) {
  Cell spec = *spec_in;
  Cell* result = stack::push_unset();
  bool from_object = TYPE_OF(proto) == TYPE_OBJECT;
  if (from_object) duplicate(proto, result, true, nullptr, false);
  else make_at(result, 4);
  node_t ctx = result->w1;
  uint32_t class_id = from_object ? proto->w2 : 0;
  switch (TYPE_OF(&spec)) {
    case TYPE_OBJECT:
      // The prototype's class id is kept only if the spec added no word; otherwise the word lists
      // differ and a new id is needed. An object made without a prototype gets a new id in any
      // case.
      if (extend_from(ctx, &spec) || !from_object) class_id = new_class_id();
      break;
    case TYPE_BLOCK: {
      Cell* code = stack::push(spec);
      bool grew = context::collect_bind_spec(code, ctx);
      if (from_object) {
        // Binding neither allocates nor moves the values block.
        uint32_t n = context::size(ctx);
        Cell* values = context::values(ctx);
        // Blocks and paths inherited from the prototype are rebound, so that their words refer to
        // the new object's fields, including those the spec just added.
        for (uint32_t i = 0; i < n; i++)
          if (is_bindable_series(TYPE_OF(values + i))) context::bind(values + i, ctx, true);
      }
      interpreter::eval_block(code, false);
      // With something pending the object is abandoned: `proto` is returned as it was and the
      // stack top is not reset here.
      if (stack::pending()) return proto;
      // The spec's own assignments are not to count as changes, so the marks are cleared after it
      // has run.
      context::clear_marks(ctx);
      Cell values = make_series(TYPE_BLOCK, context::record(ctx)->w2);
      clear_new_lines(&values);
      if (grew || !from_object) class_id = new_class_id();
      break;
    }
    default: {
      Cell s = spec;
      fire(err::SYNTAX, err::syntax::MALCONSTRUCT, &s);
    }
  }
  result->w2 = class_id;
  init_on_set(result, ctx);
  *proto = *result;
  stack::top = result;
  return proto;
}

// The answer replaces the object in `obj`. Lists are built or cloned on the stack first, so a
// caller that changes the returned block does not alter the context's own word or value list.
Cell* reflect(Cell* obj, uint32_t field) {
  node_t ctx = obj->w1;
  uint32_t f = canon(field);
  uint32_t n = context::size(ctx);
  if (f == canon(words::changed_word.w2)) {
    Cell* out = block::push_only(int32_t(n));
    for (uint32_t i = 0; i < n; i++) {
      if (context::field_marked(ctx, i)) {
        Cell w = context::word(ctx, i);
        w.header = TYPE_WORD;
        block::rs_append(out, &w);
      }
    }
    *obj = *out;
    stack::pop(1);
  } else if (f == canon(words::class_)) {
    *obj = make_integer(int32_t(obj->w2));
  } else if (f == canon(words::words)) {
    Cell list = make_series(TYPE_BLOCK, context::words_node(ctx));
    Cell* copy = block::clone(&list, false, false);
    // A shared list's words are bound to the context that made it.
    series_buffer* b = GET_BUFFER(copy);
    for (Cell* w = cell_head(b); w < cell_tail(b); w++) w->w1 = ctx;
    *obj = *copy;
    stack::pop(1);
  } else if (f == canon(words::values)) {
    Cell list = make_series(TYPE_BLOCK, context::record(ctx)->w2);
    Cell* copy = block::clone(&list, false, false);
    *obj = *copy;
    stack::pop(1);
  } else if (f == canon(words::body)) {
    Cell* out = block::push_only(int32_t(n * 2));
    for (uint32_t i = 0; i < n; i++) {
      Cell w = context::word(ctx, i);
      w.header = TYPE_SET_WORD | CELL_NEW_LINE;
      block::rs_append(out, &w);
      Cell v = context::values(ctx)[i];
      // Words and paths are quoted in the body so that evaluating the block gives them back as
      // values: a field a holding b yields a: 'b.
      if (TYPE_OF(&v) == TYPE_WORD) set_type(&v, TYPE_LIT_WORD);
      else if (TYPE_OF(&v) == TYPE_PATH) set_type(&v, TYPE_LIT_PATH);
      block::rs_append(out, &v);
    }
    *obj = *out;
    stack::pop(1);
  } else if (f == canon(words::owner)) {
    *obj = make_logic(context::record(ctx)->header & CONTEXT_OWNER);
  } else if (f == canon(words::events_q)) {
    *obj = make_logic(obj->w3 != 0);
  } else {
    fire(err::INTERNAL, err::internal::NOT_DONE);
  }
  return obj;
}

// Field values are molded here too, so strings keep their delimiters. Without an indent and the
// enclosing "make object! [", the fields are just separated by line feeds.
int32_t form(const Cell* v, Cell* out, int32_t part) {
  return serialize(v, out, false, false, false, part, 0, true);
}

int32_t mold(const Cell* v, Cell* out, bool only, bool all, bool flat, int32_t part,
             int32_t indent) {
  int32_t budget = part;
  // An object that is already being written ends here, with the budget as `detect` left it.
  if (cycles::detect(v, out, budget, true)) return budget;
  if (!only) part -= string::append_literal(out, "make object! [");
  // Taken after the opening text, so only fields count as written. An object without visible
  // fields closes on the same line, as make object! [].
  int32_t before = part;
  part = serialize(v, out, only, all, flat, part, indent + 1, true);
  bool wrote = part != before;
  if (!only) {
    if (wrote && !flat) {
      part -= string::append_literal(out, "\n");
      for (int32_t k = 0; k < indent; k++) part -= string::append_literal(out, "    ");
    }
    part -= string::append_literal(out, "]");
  }
  return part;
}

// Reads a field, or sets it when the step carries a value. A path never adds a field: an unknown
// word raises invalid-path for both. Reading an unset field is an error unless the step is a get.
Cell* eval_path(path_step& step, Cell* out) {
  Cell obj = *step.parent;
  const Cell* element = step.element;
  uint32_t t = TYPE_OF(element);
  if (t != TYPE_WORD && t != TYPE_SET_WORD && t != TYPE_GET_WORD && t != TYPE_LIT_WORD) {
    Cell p = step.path ? *step.path : none_value, e = *element;
    fire(err::SCRIPT, err::script::INVALID_PATH, &p, &e);
  }
  int32_t i = find_word(&obj, element);
  if (i < 0) {
    Cell p = step.path ? *step.path : none_value, e = *element;
    fire(err::SCRIPT, err::script::INVALID_PATH, &p, &e);
  }
  Cell* slot = context::values(obj.w1) + i;
  if (step.value) {
    Cell w = context::word(obj.w1, uint32_t(i));
    Cell value = *step.value;
    if (obj.w3) {
      // The old value is copied before set_in overwrites the slot, because the handler needs it.
      Cell old = *slot;
      context::set_in(&w, &value, obj.w1, false);
      fire_on_set(&obj, &w, &old, &value);
    } else {
      context::set_in(&w, &value, obj.w1, false);
    }
    *out = value;
    return out;
  }
  if (TYPE_OF(slot) == TYPE_UNSET && !step.get) {
    Cell p = step.path ? *step.path : none_value, e = *element;
    fire(err::SCRIPT, err::script::UNSET_PATH, &p, &e);
  }
  *out = *slot;
  return out;
}

// Compares the word lists first and values only when these agree in length and order. Returns 0
// for equal, -1 or 1 for an ordering, and -2 when `b` is not an object.
int32_t compare(const Cell* a, const Cell* b, int32_t op) {
  if (TYPE_OF(b) != TYPE_OF(a)) return -2;
  node_t ca = a->w1, cb = b->w1;
  if (ca == cb) return 0;
  // Two different contexts are not the same object, however equal their fields, so the identity
  // test ends here.
  if (op == COMP_SAME) return -1;
  bool fa = cycles::find(ca), fb = cycles::find(cb);
  // A context already under comparison further up is not entered again, which stops endless
  // recursion. If both sides have come round, they count as equal; if just one has, they differ.
  if (fa || fb) return fa && fb ? 0 : -1;
  uint32_t na = context::size(ca), nb = context::size(cb);
  if (na != nb) return na > nb ? 1 : -1;
  cycles::guard guard;
  cycles::push(ca);
  cycles::push(cb);
  for (uint32_t i = 0; i < na; i++) {
    uint32_t sa = canon(context::word_at(ca, i)->w2), sb = canon(context::word_at(cb, i)->w2);
    if (sa != sb) return sa < sb ? -1 : 1;
  }
  for (uint32_t i = 0; i < na; i++) {
    Cell va = context::values(ca)[i], vb = context::values(cb)[i];
    uint32_t ta = TYPE_OF(&va), tb = TYPE_OF(&vb);
    auto number = [](uint32_t t) { return t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_PERCENT; };
    int32_t r;
    // Values are compared through their action when the types are equal, both are words or both
    // are numbers, so 1 and 1.0 may match. Other pairs are ordered by type code, as are those the
    // action answers with -2.
    if (ta == tb || (word::is_any_word(ta) && word::is_any_word(tb)) || (number(ta) && number(tb))) {
      r = actions::compare_values(&va, &vb, op);
      if (r == -2) r = ta < tb ? -1 : ta > tb ? 1 : 0;
    } else {
      r = ta < tb ? -1 : 1;
    }
    if (r != 0) return r;
  }
  return 0;
}

Cell* copy(Cell* obj, Cell* out, const Cell* part, bool deep, const Cell* types) {
  if (part) {
    Cell w = word::make_global(words::part), p = *part;
    fire(err::SCRIPT, err::script::INVALID_REFINE_ARG, &w, &p);
  }
  // `rebuild` is set, so the copy gets a record counted from its own handlers and, if it has a
  // deep handler, becomes the owner of its values.
  duplicate(obj, out, deep, types, true);
  return out;
}

Cell* select(Cell* obj, const Cell* key, const find_options&) {
  uint32_t t = TYPE_OF(key);
  if (t != TYPE_WORD && t != TYPE_SET_WORD && t != TYPE_GET_WORD && t != TYPE_LIT_WORD) {
    Cell type = make_datatype(t);
    fire(err::SCRIPT, err::script::INVALID_TYPE, &type);
  }
  *obj = *select_word(obj, key);
  return obj;
}

// Goes through eval_path, so the change handler fires and an unknown word is refused, not added.
// The object is copied first because its cell receives the value as the result.
Cell* put(Cell* obj, Cell* key, Cell* value, bool) {
  if (TYPE_OF(key) != TYPE_WORD) {
    Cell type = make_datatype(TYPE_OF(key));
    fire(err::SCRIPT, err::script::INVALID_KEY_TYPE, &type);
  }
  Cell o = *obj;
  path_step step{&o, key, value, nullptr, nullptr, nullptr, 0, false, false, true, true};
  Cell result;
  eval_path(step, &result);
  *obj = *value;
  return obj;
}

Cell* modify(Cell* obj, const Cell* field, Cell* value, bool) {
  uint32_t f = canon(field->w2);
  if (f == canon(words::changed_word.w2)) {
    if (TYPE_OF(value) != TYPE_NONE) fire(err::SCRIPT, err::script::INVALID_ARG, value);
    context::clear_marks(obj->w1);
  } else if (f == canon(words::owner)) {
    ownership::set_owner(obj, obj, nullptr);
  } else if (f == canon(words::owned)) {
    // None releases the object from its owner. A block gives the owner object and the word to bind
    // to, in that order; a shorter block, or one that does not start with an object, changes
    // nothing.
    if (TYPE_OF(value) == TYPE_NONE) {
      ownership::unbind(obj);
    } else if (TYPE_OF(value) == TYPE_BLOCK && block::rs_length(value) >= 2) {
      Cell owner = block::rs_head(value)[0], word = block::rs_head(value)[1];
      if (TYPE_OF(&owner) == TYPE_OBJECT) ownership::bind(obj, &owner, &word);
    }
  }
  *obj = *value;
  return obj;
}

// Actions not assigned here keep the entries of unsupported_row.
constexpr action_row OBJECT_ACTIONS = [] {
  action_row r = unsupported_row();
  r.make = make;
  r.reflect = reflect;
  r.form = form;
  r.mold = mold;
  r.eval_path = eval_path;
  r.compare = compare;
  r.copy = copy;
  r.select = select;
  r.put = put;
  r.modify = modify;
  return r;
}();

}  // namespace

void init() { datatype::register_type(TYPE_OBJECT, 0, "object!", OBJECT_ACTIONS); }

}  // namespace kez::object
