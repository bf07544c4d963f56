// datatype!, unset!, none! and logic!.
#include "evaluator/actions.h"
#include "evaluator/stack.h"
#include "foundation/raise.h"
#include "services/random.h"
#include "values/error_ids.h"
#include "values/registry.h"
#include "values/simple_types.h"
#include "values/string.h"
#include "values/symbol.h"
#include "values/word.h"

namespace kez {

namespace datatype {

// Gives datatype!, unset!, none! and logic! their behaviour. Each namespace builds a constant row
// of action functions on top of unsupported_row, and its init registers that row under the type's
// number and name. Actions that make or change a value write over the cell they are given and
// return it, while form and mold append to `out` and return the budget less what was appended. A
// compare gives 0 for equal and -2 for a mode it does not support.
Cell* push(uint32_t type) { return stack::push(make_datatype(type)); }

namespace {

int32_t form(const Cell* v, Cell* out, int32_t part) {
  std::string_view name = name_of(v->w1);
  // Drops the last character of the name, so datatype! forms as "datatype" while mold keeps it
  // whole. The test is needed because shortening an empty view is undefined.
  if (!name.empty()) name.remove_suffix(1);
  return part - string::append_literal(out, name);
}

int32_t mold(const Cell* v, Cell* out, bool, bool all, bool, int32_t part, int32_t) {
  if (all) part -= string::append_literal(out, "#(");
  part -= string::append_literal(out, name_of(v->w1));
  if (all) part -= string::append_literal(out, ")");
  return part;
}

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
  switch (op) {
    case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL: case COMP_SAME: case COMP_FIND:
      // A value of another type is simply different here (1), where the other compares in these
      // namespaces answer -2.
      return TYPE_OF(b) == TYPE_DATATYPE && a->w1 == b->w1 ? 0 : 1;
    default: return -2;
  }
}

constexpr action_row ROW = [] {
  action_row r = unsupported_row();
  r.form = form;
  r.mold = mold;
  r.compare = compare;
  return r;
}();

}  // namespace

void init() { register_type(TYPE_DATATYPE, 0, "datatype!", ROW); }

}  // namespace datatype

// The values whose every mode of equality holds between two of a kind.
namespace {
// Each compare below tests the types first and turns a false from here into -2. The sort modes are
// included, so two none! values sort as equal.
bool same_kind_mode(int32_t op) {
  switch (op) {
    case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL: case COMP_SORT:
    case COMP_CASE_SORT: case COMP_SAME: case COMP_FIND:
      return true;
    default: return false;
  }
}
}  // namespace

namespace unset {

void box() { *stack::arguments() = make_unset(); }

namespace {
// The spec is ignored, so whatever is given yields unset!; the row uses this for `to` as well.
Cell* make(Cell* proto, const Cell*, uint32_t) { return &(*proto = make_unset()); }
// Appends nothing, so the budget comes back unchanged.
int32_t form(const Cell*, Cell*, int32_t part) { return part; }
int32_t mold(const Cell*, Cell* out, bool, bool all, bool, int32_t part, int32_t) {
  return part - string::append_literal(out, all ? "#(unset)" : "unset");
}
int32_t compare(const Cell*, const Cell* b, int32_t op) {
  if (TYPE_OF(b) != TYPE_UNSET) return -2;
  return same_kind_mode(op) ? 0 : -2;
}
constexpr action_row ROW = [] {
  action_row r = unsupported_row();
  r.make = make;
  r.to = make;
  r.form = form;
  r.mold = mold;
  r.compare = compare;
  return r;
}();
}  // namespace

void init() { datatype::register_type(TYPE_UNSET, 0, "unset!", ROW); }

}  // namespace unset

namespace none {

void box() { *stack::arguments() = make_none(); }

namespace {
Cell* make(Cell* proto, const Cell*, uint32_t) { return &(*proto = make_none()); }
int32_t form(const Cell*, Cell* out, int32_t part) {
  return part - string::append_literal(out, "none");
}
int32_t mold(const Cell*, Cell* out, bool, bool all, bool, int32_t part, int32_t) {
  return part - string::append_literal(out, all ? "#(none)" : "none");
}
int32_t compare(const Cell*, const Cell* b, int32_t op) {
  if (TYPE_OF(b) != TYPE_NONE) return -2;
  return same_kind_mode(op) ? 0 : -2;
}
// Series actions on none quietly give none.
Cell* to_none(Cell* v) { return &(*v = make_none()); }
Cell* clear(Cell* v) { return to_none(v); }
// Also serves as select in the row, so both answer none whatever is looked for.
Cell* find(Cell* v, const Cell*, const find_options&) { return to_none(v); }
// -1 keeps none apart from an empty series, whose length is 0.
int32_t length(const Cell*) { return -1; }
Cell* remove(Cell* v, const Cell*, const Cell*) { return to_none(v); }
Cell* take(Cell* v, const Cell*, bool, bool) { return to_none(v); }
constexpr action_row ROW = [] {
  action_row r = unsupported_row();
  r.make = make;
  r.to = make;
  r.form = form;
  r.mold = mold;
  r.compare = compare;
  r.clear = clear;
  r.find = find;
  r.length_q = length;
  r.remove = remove;
  r.select = find;
  r.take = take;
  return r;
}();
}  // namespace

void init() { datatype::register_type(TYPE_NONE, 0, "none!", ROW); }

}  // namespace none

namespace logic {

void box(bool flag) { *stack::arguments() = make_logic(flag); }

// An unset! raises only when `check` is set; otherwise falsy alone decides. A null `word` is
// reported as none.
bool true_value(const Cell* value, bool check, const Cell* word) {
  if (check && TYPE_OF(value) == TYPE_UNSET) {
    Cell w = word ? *word : none_value;
    fire(err::SCRIPT, err::script::NO_VALUE, &w);
  }
  return !falsy(value);
}

// Raises on unset! without a choice, and with an error that carries no word, unlike true_value.
bool true_at(const Cell* slot) {
  if (TYPE_OF(slot) == TYPE_UNSET) fire(err::SCRIPT, err::script::NO_RETURN);
  return !falsy(slot);
}

bool true_q() { return true_at(stack::arguments()); }

bool false_q() { return falsy(stack::arguments()); }

namespace {

Cell* to(Cell* proto, const Cell* spec, uint32_t) {
  // Only none and a false logic! convert to false, so `to` makes the integer 0 true, while make
  // turns it into false.
  bool flag = TYPE_OF(spec) == TYPE_LOGIC ? spec->w1 != 0 : TYPE_OF(spec) != TYPE_NONE;
  *proto = make_logic(flag);
  return proto;
}

Cell* make(Cell* proto, const Cell* spec, uint32_t type) {
  switch (TYPE_OF(spec)) {
    case TYPE_INTEGER: *proto = make_logic(get_integer(spec) != 0); return proto;
    case TYPE_FLOAT:
    // Negating the equality makes NaN true, since NaN equals nothing; 0.0 and -0.0 both give
    // false.
    case TYPE_PERCENT: *proto = make_logic(!(get_float(spec) == 0.0)); return proto;
    default: return to(proto, spec, type);
  }
}

Cell* random(Cell* v, bool seed, bool secure, bool) {
  if (seed) {
    // A logic! can supply only its w1 as the seed, and the cell then becomes unset! rather than
    // keeping the value.
    random::seed(int32_t(v->w1));
    *v = make_unset();
    return v;
  }
  int32_t draw = secure ? random::secure_int() : int32_t(random::next());
  *v = make_logic(draw > 0x3FFFFFFF);
  return v;
}

int32_t form(const Cell* v, Cell* out, int32_t part) {
  return part - string::append_literal(out, v->w1 ? "true" : "false");
}

int32_t mold(const Cell* v, Cell* out, bool, bool all, bool, int32_t part, int32_t) {
  if (!all) return form(v, out, part);
  return part - string::append_literal(out, v->w1 ? "#(true)" : "#(false)");
}

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
  if (TYPE_OF(b) != TYPE_LOGIC) return -2;
  if (!same_kind_mode(op)) return -2;
  // The difference orders false before true: false against true is 0 - 1 = -1, and equal values
  // give 0.
  return int32_t(a->w1) - int32_t(b->w1);
}

Cell* complement(Cell* v) {
  v->w1 = v->w1 ? 0 : 1;
  return v;
}

template <int OP>
Cell* bitwise(Cell* a, Cell* b) {
  // Only the second operand is tested. The error names the running call, the type found and the
  // parameter as value2.
  if (TYPE_OF(b) != TYPE_LOGIC) {
    Cell call = stack::get_call_word(), dt = make_datatype(TYPE_OF(b));
    Cell w = word::make_global(symbol::make("value2"));
    fire(err::SCRIPT, err::script::EXPECT_ARG, &call, &dt, &w);
  }
  // Just the low bit of each operand takes part, so the result stays 0 or 1. OP 0 is and, 1 is or,
  // anything else xor: true xor true gives 1 ^ 1 = 0.
  uint32_t x = a->w1 & 1, y = b->w1 & 1;
  a->w1 = OP == 0 ? (x & y) : OP == 1 ? (x | y) : (x ^ y);
  return a;
}

constexpr action_row ROW = [] {
  action_row r = unsupported_row();
  r.make = make;
  r.random = random;
  r.to = to;
  r.form = form;
  r.mold = mold;
  r.compare = compare;
  r.and_t = bitwise<0>;
  r.complement = complement;
  r.or_t = bitwise<1>;
  r.xor_t = bitwise<2>;
  return r;
}();

}  // namespace

void init() { datatype::register_type(TYPE_LOGIC, 0, "logic!", ROW); }

}  // namespace logic
}  // namespace kez
