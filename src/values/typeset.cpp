// typeset!: a set of datatypes held in the cell itself (no buffer), used by
// argument checks, parse rules and as an ordinary value.
//
// Because a typeset owns no series, every operation works on copies of the
// cells it is given and can never be disturbed by a moving buffer; only
// to_block and the text forms allocate, through their output cells.
#include "values/typeset.h"

#include "evaluator/actions.h"
#include "evaluator/stack.h"
#include "foundation/raise.h"
#include "foundation/runtime.h"
#include "values/block.h"
#include "values/error_ids.h"
#include "values/registry.h"
#include "values/string.h"
#include "values/word.h"

namespace kez::typeset {

uint32_t count(const Cell* ts) {
  uint32_t n = 0;
  // Starts at 1 and stops at the highest registered id because complement also sets bit 0 and bits
  // that belong to no type.
  for (uint32_t t = 1; t <= datatype::highest_id; t++) n += has(ts, t) ? 1 : 0;
  return n;
}

Cell* make_in(Cell* block, uint32_t w1, uint32_t w2, uint32_t w3) {
  Cell* c = alloc_tail(block);
  *c = Cell{TYPE_TYPESET, w1, w2, w3};
  return c;
}

Cell* make_default_in(Cell* block) {
  Cell ts = make_default();
  return make_in(block, ts.w1, ts.w2, ts.w3);
}

namespace {

// The value a word stands for, or the word itself when it has none.
Cell resolve(const Cell* value) {
  // Follows one step only: a word whose value is another word comes back as that other word.
  // Callers differ on a word that remains: make_from_block adds object!, add raises.
  Cell v = *value;
  if (TYPE_OF(&v) == TYPE_WORD) {
    const Cell* got = word::get_value_or_null(&v);
    if (got) return *got;
  }
  return v;
}

}  // namespace

// The bits gather in a local typeset and reach the target only after the loop, so an element that
// raises leaves the target as it was. An empty spec appends an empty typeset.
Cell* make_from_block(Cell* target, const Cell* spec) {
  Cell ts = make_empty();
  Cell s = *spec;
  int32_t n = block::rs_length(&s);
  for (int32_t i = 0; i < n; i++) {
    Cell element = block::rs_head(&s)[i];
    Cell v = resolve(&element);
    switch (TYPE_OF(&v)) {
      case TYPE_DATATYPE: set_bit(&ts, v.w1); break;
      case TYPE_TYPESET: merge(&ts, &v); break;
      case TYPE_WORD: set_bit(&ts, TYPE_OBJECT); break;
      case TYPE_BLOCK: break;
      // Reports the element as written in the spec, not the value its word resolved to.
      default: fire(err::SCRIPT, err::script::INVALID_TYPE_SPEC, &element);
    }
  }
  return make_in(target, ts.w1, ts.w2, ts.w3);
}

void add(Cell* ts, const Cell* value) {
  Cell v = resolve(value);
  switch (TYPE_OF(&v)) {
    case TYPE_DATATYPE: set_bit(ts, v.w1); break;
    case TYPE_TYPESET: merge(ts, &v); break;
    default: {
      Cell bad = *value;
      fire(err::SCRIPT, err::script::INVALID_ARG, &bad);
    }
  }
}

Cell* to_block(const Cell* ts, Cell* out) {
  // The copy lets `out` be the same cell as `ts`, which make_at overwrites.
  Cell t = *ts;
  block::make_at(out, 4);
  for (uint32_t id = 1; id <= datatype::highest_id; id++)
    if (has(&t, id)) *alloc_tail(out) = make_datatype(id);
  return out;
}

int32_t form_types(const Cell* ts, Cell* out, bool only, int32_t part) {
  Cell t = *ts;
  if (!only) {
    string::append_literal(out, "make typeset! [");
    // 15 is the length of the opening text just written.
    part -= 15;
  }
  // Names are separated by one space: no trailing blank is ever written,
  // so nothing has to be taken back (an empty set writes nothing).
  bool first = true;
  // The budget is tested between names, so a name is never cut and the result can be negative.
  // With part 20, 5 is left after the opening; a name of length 8 takes 10, leaving -5, and the
  // loop ends. The closing bracket is still written, uncharged.
  for (uint32_t id = 1; id <= datatype::highest_id && part > 0; id++) {
    if (!has(&t, id) || !datatype::names[id].name) continue;
    if (!first) string::append_literal(out, " ");
    string::append_literal(out, datatype::name_of(id));
    part -= int32_t(datatype::names[id].length) + 2;
    first = false;
  }
  if (!only) string::append_literal(out, "]");
  return part;
}

Cell* do_set_op(Cell* set1, const Cell* set2, int32_t op) {
  Cell b = *set2;
  if (TYPE_OF(&b) == TYPE_DATATYPE) {
    // The id is saved first because b is overwritten by the one-bit set that stands in for the
    // datatype.
    uint32_t id = b.w1;
    b = make_empty();
    set_bit(&b, id);
  } else if (TYPE_OF(&b) != TYPE_TYPESET) {
    fire(err::SCRIPT, err::script::INVALID_ARG, &b);
  }
  // set1 must already hold a typeset: its words are taken as bits without a type check. It is
  // written only at the end, after the operand and operator have been accepted.
  Cell a = *set1;
  switch (op) {
    // A bit set cannot hold duplicates, so the first set is already the answer.
    case OP_UNIQUE: break;
    case OP_OR:
    case OP_UNION: a.w1 |= b.w1; a.w2 |= b.w2; a.w3 |= b.w3; break;
    case OP_AND:
    case OP_INTERSECT: a.w1 &= b.w1; a.w2 &= b.w2; a.w3 &= b.w3; break;
    case OP_XOR:
    // Keeps the types found in just one of the sets: ids {1, 2} with {2, 3} give {1, 3}, where
    // exclude gives {1}.
    case OP_DIFFERENCE: a.w1 ^= b.w1; a.w2 ^= b.w2; a.w3 ^= b.w3; break;
    case OP_EXCLUDE: a.w1 &= ~b.w1; a.w2 &= ~b.w2; a.w3 &= ~b.w3; break;
    default: runtime::runtime_error(101, KEZ_ERROR_LOCATION());
  }
  *set1 = Cell{TYPE_TYPESET, a.w1, a.w2, a.w3};
  return set1;
}

// The result replaces the first argument, which is also the frame's result cell.
void do_bitwise(int32_t op) { do_set_op(stack::arguments(), stack::arguments() + 1, op); }

namespace {

Cell* make(Cell* proto, const Cell* spec, uint32_t) {
  Cell s = *spec;
  switch (TYPE_OF(&s)) {
    case TYPE_TYPESET: *proto = s; return proto;
    case TYPE_BLOCK: {
      Cell ts = make_empty();
      int32_t n = block::rs_length(&s);
      for (int32_t i = 0; i < n; i++) {
        Cell element = block::rs_head(&s)[i];
        // Goes through add, so it is stricter than make_from_block: a nested block or a word
        // without a value raises here. proto is assigned only once all elements are accepted.
        add(&ts, &element);
      }
      *proto = ts;
      return proto;
    }
    default: {
      Cell dt = make_datatype(TYPE_TYPESET);
      fire(err::SCRIPT, err::script::BAD_TO_ARG, &dt, &s);
    }
  }
}

int32_t form(const Cell* v, Cell* out, int32_t part) { return form_types(v, out, false, part); }

int32_t mold(const Cell* v, Cell* out, bool only, bool, bool, int32_t part, int32_t) {
  return form_types(v, out, only, part);
}

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
  // -2 is the answer when no comparison applies, for another type here and for an unlisted
  // operator below.
  if (TYPE_OF(b) != TYPE_TYPESET) return -2;
  switch (op) {
    case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL: case COMP_SAME: case COMP_FIND:
      return a->w1 == b->w1 && a->w2 == b->w2 && a->w3 == b->w3 ? 0 : 1;
    case COMP_SORT:
    case COMP_CASE_SORT: {
      // Sorting goes by size alone, so different sets with equally many registered types tie.
      uint32_t x = count(a), y = count(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    default: return -2;
  }
}

// Flips all 96 bits, including those of no registered type; applying it twice restores the
// original set.
Cell* complement(Cell* v) {
  *v = Cell{TYPE_TYPESET, ~v->w1, ~v->w2, ~v->w3};
  return v;
}

Cell* find(Cell* ts, const Cell* value, const find_options&) {
  if (TYPE_OF(value) != TYPE_DATATYPE) {
    Cell v = *value;
    fire(err::SCRIPT, err::script::INVALID_ARG, &v);
  }
  *ts = make_logic(has(ts, value->w1));
  return ts;
}

// Fixing the operator as a template argument gives each one a plain two-cell function that the
// action row can point to.
template <int32_t OP>
Cell* bitwise(Cell* a, Cell* b) {
  return do_set_op(a, b, OP);
}

constexpr action_row ROW = [] {
  action_row r = unsupported_row();
  r.make = make;
  // Conversion shares make, so both accept just a typeset! or a block!.
  r.to = make;
  r.form = form;
  r.mold = mold;
  r.compare = compare;
  r.and_t = bitwise<OP_AND>;
  r.complement = complement;
  r.or_t = bitwise<OP_OR>;
  r.xor_t = bitwise<OP_XOR>;
  r.find = find;
  return r;
}();

}  // namespace

void init() { datatype::register_type(TYPE_TYPESET, 0, "typeset!", ROW); }

}  // namespace kez::typeset
