// Ownership of series by objects.
//
// Invariants: a buffer has the owned bit exactly when the owner table holds
// a record for its node; the first binding of a buffer wins.
#include "values/ownership.h"

#include "foundation/collector.h"
#include "foundation/hashtable.h"
#include "foundation/raise.h"
#include "values/block.h"
#include "values/context.h"
#include "values/cycles.h"
#include "values/error_ids.h"
#include "values/object.h"
#include "values/string.h"
#include "values/word.h"

namespace kez::ownership {

// Records in a hash table, keyed by buffer node, which object owns a series and through which
// field word, and passes changes on to that owner. Binding walks down through nested blocks and
// the fields of nested objects; releasing walks the same way and drops the records. The cycles
// stack holds the nodes on the current path, so a value that contains itself does not loop. init
// has to run before the first bind, since the table node is 0 until then.
node_t table = 0;

namespace {

constexpr uint32_t RECORD_CELLS = 3;  // value, owner, word

bool is_owned_series(uint32_t t) {
  return block::is_block_type(t) || string::is_string_type(t) || t == TYPE_BINARY ||
         t == TYPE_VECTOR || t == TYPE_IMAGE || t == TYPE_BITSET;
}

bool nests(uint32_t t) { return block::is_block_type(t); }

bool is_object(uint32_t t) { return t == TYPE_OBJECT || t == TYPE_ERROR || t == TYPE_PORT; }

void mark_table() { collector::mark_table(table); }

void bind_cells(const Cell* block, const Cell* owner, const Cell* word);

void bind_value(const Cell* value, const Cell* owner, const Cell* word) {
  Cell v = *value;
  uint32_t t = TYPE_OF(&v);
  if (is_owned_series(t)) {
    if (!v.w2) return;  // an image without pixels has no buffer to own
    series_buffer* b = GET_BUFFER(&v);
    // An earlier owner's record is left as it is, but the walk below still enters the block, so
    // unowned series inside an already owned one get bound.
    if (!(b->flags & SERIES_OWNED)) {
      b->flags |= SERIES_OWNED;
      Cell o = *owner, w = word ? *word : none_value;
      Cell* rec = hashtable::put_key(table, v.w2);
      rec[0] = v;
      rec[1] = o;
      rec[2] = w;
    }
    if (nests(t) && !cycles::find(v.w2)) {
      cycles::push(v.w2);
      bind_cells(&v, owner, word);
      cycles::pop();
    }
  } else if (is_object(t)) {
    node_t ctx = v.w1;
    // A context that has claimed its own series keeps them, and one on the current path is not
    // entered again.
    if ((context::record(ctx)->header & CONTEXT_OWNER) || cycles::find(ctx)) return;
    cycles::push(ctx);
    uint32_t n = context::size(ctx);
    for (uint32_t i = 0; i < n; i++) {
      Cell field = context::values(ctx)[i];
      if (is_object(TYPE_OF(&field)) && field.w1 == owner->w1) continue;
      // Series in a nested object are recorded under that object's own field word, whereas
      // bind_cells hands the outer word on to each element of a block.
      Cell fword = context::word(ctx, i);
      bind_value(&field, owner, &fword);
    }
    cycles::pop();
  }
}

void bind_cells(const Cell* block, const Cell* owner, const Cell* word) {
  Cell b = *block;
  int32_t n = block::rs_length(&b);
  for (int32_t i = 0; i < n; i++) {
    Cell c = block::rs_head(&b)[i];
    bind_value(&c, owner, word);
  }
}

}  // namespace

void init() {
  table = hashtable::init(1024, nullptr, hashtable::KIND_OWNER, RECORD_CELLS);
  collector::register_callback(mark_table);
}

void bind(const Cell* value, const Cell* owner, const Cell* word) {
  cycles::guard guard;
  bind_value(value, owner, word);
}

void set_owner(const Cell* value, const Cell* owner, const Cell* word) {
  Cell o = *owner;
  if (is_object(TYPE_OF(value)) && value->w1 == o.w1) {
    // An object claiming its own series: bind each field through its word.
    cycles::guard guard;
    // The owner's context goes on the path first, so a field that leads back to it through a block
    // does not start the walk over.
    cycles::push(o.w1);
    uint32_t n = context::size(o.w1);
    for (uint32_t i = 0; i < n; i++) {
      Cell field = context::values(o.w1)[i];
      if (is_object(TYPE_OF(&field)) && field.w1 == o.w1) continue;
      Cell fword = context::word(o.w1, i);
      bind_value(&field, &o, &fword);
    }
  } else {
    bind(value, &o, word);
  }
  // From here on bind_value and unbind stop at this context when they meet it inside another
  // value.
  context::record(o.w1)->header |= CONTEXT_OWNER;
}

void unbind(const Cell* value_in) {
  Cell v = *value_in;
  uint32_t t = TYPE_OF(&v);
  if (is_owned_series(t)) {
    if (!v.w2) return;
    GET_BUFFER(&v)->flags &= ~SERIES_OWNED;
    Cell* rec = hashtable::get_key(table, v.w2);
    if (!rec) return;
    rec[0] = rec[1] = rec[2] = unset_value;
    // The record goes before the walk into the elements: a block that contains itself finds no
    // record on the second visit, which ends the recursion.
    hashtable::remove_key(table, v.w2);
    if (nests(t)) {
      int32_t n = block::rs_length(&v);
      for (int32_t i = 0; i < n; i++) {
        Cell c = block::rs_head(&v)[i];
        unbind(&c);
      }
    }
  } else if (is_object(t)) {
    node_t ctx = v.w1;
    if ((context::record(ctx)->header & CONTEXT_OWNER) || cycles::find(ctx)) return;
    cycles::guard guard;
    cycles::push(ctx);
    uint32_t n = context::size(ctx);
    for (uint32_t i = 0; i < n; i++) {
      Cell field = context::values(ctx)[i];
      unbind(&field);
    }
  }
}

void modify_owned(const Cell* value, const Cell* setting) {
  Cell v = *setting;
  if (TYPE_OF(&v) == TYPE_NONE) {
    unbind(value);
    return;
  }
  if (TYPE_OF(&v) == TYPE_BLOCK && block::rs_length(&v) >= 2) {
    Cell owner = block::rs_head(&v)[0], w = block::rs_head(&v)[1];
    if (TYPE_OF(&owner) == TYPE_OBJECT && word::is_any_word(TYPE_OF(&w))) {
      set_owner(value, &owner, &w);
      return;
    }
  }
  fire(err::SCRIPT, err::script::INVALID_ARG, &v);
}

void unbind_range(const Cell* block, uint32_t index, uint32_t n) {
  Cell b = *block;
  for (uint32_t i = 0; i < n; i++) {
    series_buffer* buf = GET_BUFFER(&b);
    // The used size is read anew each round and clips the range: with 5 cells, index 3 and n 4,
    // cells 3 and 4 are released.
    if (uint64_t(index + i) * sizeof(Cell) >= buf->used()) break;
    Cell c = cells_of(buf)[index + i];
    unbind(&c);
  }
}

const Cell* owner_of(node_t node) {
  Cell* rec = hashtable::get_key(table, node);
  // Points into the table's record, which unbind overwrites, so copy the cell before anything that
  // can release the series.
  return rec ? rec + 1 : nullptr;
}

Cell owner_of(const Cell* series) {
  const Cell* o = owner_of(series->w2);
  return o ? *o : none_value;
}

bool check(const Cell* series, uint32_t action_word, const Cell* value, int32_t index,
           int32_t part) {
  Cell s = *series;
  uint32_t t = TYPE_OF(&s);
  node_t key = is_object(t) ? s.w1 : s.w2;
  // The bit on the buffer spares unowned series the table lookup.
  if (!is_object(t) && !(GET_BUFFER(&s)->flags & SERIES_OWNED)) return false;
  Cell* rec = hashtable::get_key(table, key);
  if (!rec) return false;
  // Copied out because the handler runs user code that may release the series and wipe the record.
  Cell owner = rec[1], word = rec[2];
  if (TYPE_OF(&owner) != TYPE_OBJECT || !owner.w3) return false;
  Cell action = word::make_global(action_word);
  Cell v = value ? *value : none_value;
  object::fire_on_deep(&owner, &word, &s, &action, &v, index, part);
  return true;
}

}  // namespace kez::ownership
