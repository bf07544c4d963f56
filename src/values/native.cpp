// native!, action! and op! values.
#include "values/native.h"

#include "evaluator/actions.h"
#include "evaluator/compiled.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives.h"
#include "evaluator/stack.h"
#include "foundation/raise.h"
#include "values/block.h"
#include "values/context.h"
#include "values/error_ids.h"
#include "values/function.h"
#include "values/registry.h"
#include "values/string.h"
#include "values/symbol.h"
#include "values/words.h"

namespace kez::native {

namespace {

// Registered values by table position (1-based): natives, then actions.
Cell registry[2][natives::CAPACITY + 1];

// Position 0 is never handed out, and positions past the limit give null, so callers must test the
// result. Types other than native! share the action half.
Cell* registry_entry(uint32_t type, uint32_t position) {
  uint32_t limit = type == TYPE_NATIVE ? natives::CAPACITY : ACTION_COUNT;
  if (position < 1 || position > limit) return nullptr;
  return &registry[type == TYPE_NATIVE ? 0 : 1][position];
}

// native! and action! from [spec index].
Cell* make_builtin(Cell* proto, const Cell* spec_in, uint32_t type) {
  Cell spec = *spec_in;
  uint32_t limit = type == TYPE_NATIVE ? natives::CAPACITY : ACTION_COUNT;
  // The type is tested first so that the length is asked only of a block. The two cells are read
  // only after the length proves to be 2.
  bool ok = TYPE_OF(&spec) == TYPE_BLOCK && block::rs_length(&spec) == 2;
  Cell fspec, index;
  if (ok) {
    fspec = block::rs_head(&spec)[0];
    index = block::rs_head(&spec)[1];
    // The position must lie between 1 and `limit`, because it selects the table slot and is stored
    // in the new value.
    ok = TYPE_OF(&fspec) == TYPE_BLOCK && TYPE_OF(&index) == TYPE_INTEGER &&
         get_integer(&index) >= 1 && uint32_t(get_integer(&index)) <= limit;
  }
  if (!ok) {
    Cell dt = make_datatype(type);
    fire(err::SCRIPT, err::script::BAD_MAKE_ARG, &dt, &spec);
  }
  *proto = make_registered(type, uint32_t(get_integer(&index)), &fspec);
  return proto;
}

}  // namespace

const Cell* registered(uint32_t type, uint32_t position) {
  Cell* entry = registry_entry(type, position);
  // A slot that nothing has filled does not carry `type`, so it reads as absent.
  return entry && TYPE_OF(entry) == type ? entry : nullptr;
}

Cell make_registered(uint32_t type, uint32_t position, const Cell* spec, bool record) {
  // The spec stays on the stack while the context is created, and its node is read back from that
  // cell; hence the pop comes after `made` is built.
  Cell* held = stack::push(*spec);
  node_t ctx = context::create(1, true, false, 0, CONTEXT_FUNCTION);
  // The context's node doubles as the more series: [record, none!].
  *context::owner(ctx) = make_none();
  // The layout the rest of the file relies on: w1 is the table position, w2 the spec's node, w3
  // the context that serves as more series.
  Cell made{type, position, held->w2, ctx};
  stack::pop(1);
  Cell* entry = registry_entry(type, position);
  // The first value made for a position keeps the slot. A later make for the same position returns
  // a new value but does not replace the recorded one.
  if (record && entry && TYPE_OF(entry) != type) {
    *entry = made;
    context::keep(&made);
  }
  return made;
}

namespace {

// Counts the arguments an operator would take, or gives -1 for a spec that cannot serve. [a b
// /local c] gives 2, [a b /only] gives -1.
int32_t check_spec_arguments(const Cell* fn) {
  Cell spec = make_series(TYPE_BLOCK, fn->w2);
  int32_t n = block::rs_length(&spec);
  int32_t args = 0;
  // Set once a plain word has been seen. A lit-word or get-word before that rejects the spec, so
  // ['a b] gives -1 while [a 'b] gives 2.
  bool plain = false;
  for (int32_t i = 0; i < n; i++) {
    Cell v = block::rs_head(&spec)[i];
    switch (TYPE_OF(&v)) {
      case TYPE_WORD: args++; plain = true; break;
      case TYPE_LIT_WORD:
      case TYPE_GET_WORD:
        if (!plain) return -1;
        args++;
        break;
      // A set-word such as return: ends the argument part.
      case TYPE_SET_WORD: return args;
      case TYPE_REFINEMENT: {
        // Symbols are compared after resolve, on both sides, so that spellings sharing one
        // resolved symbol match.
        uint32_t s = symbol::resolve(v.w2);
        if (s == symbol::resolve(words::local) || s == symbol::resolve(words::extern_)) return args;
        return -1;
      }
      // Other values, such as type blocks, take no argument and are passed over.
      default: break;
    }
  }
  return args;
}

Cell* make_op(Cell* proto, const Cell* spec_in, uint32_t) {
  Cell fn = *spec_in;
  uint32_t t = TYPE_OF(&fn);
  if (t != TYPE_NATIVE && t != TYPE_ACTION && t != TYPE_FUNCTION && t != TYPE_ROUTINE) {
    Cell dt = make_datatype(t);
    fire(err::SCRIPT, err::script::INVALID_TYPE, &dt);
  }
  // An operator has one operand on each side, hence exactly two.
  if (check_spec_arguments(&fn) != 2) fire(err::SCRIPT, err::script::BAD_OP_SPEC);
  Cell op = fn;
  // Only the header changes: w1 to w3 stay those of the wrapped value. Its type goes into the
  // header bits that reflect and mold read back.
  op.header = TYPE_OP | (t << OP_TYPE_SHIFT) | (interpreter::quick_kind(t, fn.w1) << OP_QUICK_SHIFT);
  // Only these two kinds have a more series with a MORE_OP cell; the one made by make_registered
  // holds two cells, so writing there would run past its end.
  if (t == TYPE_FUNCTION || t == TYPE_ROUTINE)
    function::more(&fn)[function::MORE_OP] = fn;
  *proto = op;
  return proto;
}

Cell* reflect(Cell* v, uint32_t field) {
  uint32_t f = symbol::resolve(field);
  // For an op! the wrapped type decides what its body is, so it is taken out of the header first.
  uint32_t wrapped = TYPE_OF(v) == TYPE_OP ? (v->header >> OP_TYPE_SHIFT) & 0xFF : TYPE_OF(v);
  if (f == symbol::resolve(words::spec)) {
    *v = make_series(TYPE_BLOCK, v->w2);
  } else if (f == symbol::resolve(words::body)) {
    if (wrapped == TYPE_FUNCTION || wrapped == TYPE_ROUTINE) {
      // Called while `v` still holds the function, since the next line overwrites that cell with
      // the body.
      compiled::forget(v);
      *v = function::more(v)[function::MORE_BODY];
    }
    else *v = make_integer(int32_t(v->w1));
  } else {
    fire(err::INTERNAL, err::internal::NOT_DONE);
  }
  return v;
}

// KIND selects a fixed text: 0 for native!, 1 for action!, anything else for op!. Neither name nor
// position is shown.
template <int KIND>
int32_t form(const Cell*, Cell* out, int32_t part) {
  return part - string::append_literal(out, KIND == 0 ? "?native?" : KIND == 1 ? "?action?" : "?op?");
}

// `part` is passed through each append and nested mold, each step returning the room left.
int32_t mold(const Cell* v, Cell* out, bool, bool all, bool flat, int32_t part, int32_t indent) {
  Cell value = *v;
  Cell spec = make_series(TYPE_BLOCK, value.w2);
  switch (TYPE_OF(&value)) {
    case TYPE_NATIVE: part -= string::append_literal(out, "make native! ["); break;
    case TYPE_ACTION: part -= string::append_literal(out, "make action! ["); break;
    default: {
      part -= string::append_literal(out, "make op! ");
      uint32_t wrapped = (value.header >> OP_TYPE_SHIFT) & 0xFF;
      // An op! over a function is written as func with its spec and body, and returns early
      // because it needs no closing bracket.
      if (wrapped == TYPE_FUNCTION) {
        part -= string::append_literal(out, "func ");
        part = actions::mold(&spec, out, false, all, flat, part, indent);
        Cell body = function::more(&value)[function::MORE_BODY];
        return actions::mold(&body, out, false, all, flat, part, indent);
      }
      part -= string::append_literal(out, "[");
    }
  }
  // The spec block brings its own brackets inside the one opened above, giving make native!
  // [[...]].
  part = actions::mold(&spec, out, false, all, flat, part, indent);
  return part - string::append_literal(out, "]");
}

// Values of one type are equal when w1 matches; the spec is not looked at. Different types, and
// operators outside the list, give -2.
int32_t compare(const Cell* a, const Cell* b, int32_t op) {
  if (TYPE_OF(a) != TYPE_OF(b)) return -2;
  switch (op) {
    case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL: case COMP_SORT:
    case COMP_CASE_SORT: case COMP_SAME: case COMP_FIND:
      // w1 is unsigned, so it is compared rather than subtracted; a difference could wrap and give
      // the wrong sign.
      return a->w1 == b->w1 ? 0 : (a->w1 < b->w1 ? -1 : 1);
    default: return -2;
  }
}

constexpr action_row NATIVE_ROW = [] {
  action_row r = unsupported_row();
  r.make = make_builtin;
  r.reflect = reflect;
  r.form = form<0>;
  r.mold = mold;
  r.compare = compare;
  return r;
}();

constexpr action_row ACTION_ROW = [] {
  action_row r = unsupported_row();
  r.make = make_builtin;
  r.reflect = INHERIT;
  r.form = form<1>;
  r.mold = mold;
  r.compare = compare;
  return r;
}();

constexpr action_row OP_ROW = [] {
  action_row r = unsupported_row();
  r.make = make_op;
  r.reflect = INHERIT;
  r.form = form<2>;
  r.mold = mold;
  r.compare = compare;
  return r;
}();

}  // namespace

void init() {
  datatype::register_type(TYPE_NATIVE, 0, "native!", NATIVE_ROW);
  // Naming native! as parent is what gives action! and op! their reflect, which their rows mark
  // INHERIT.
  datatype::register_type(TYPE_ACTION, TYPE_NATIVE, "action!", ACTION_ROW);
  datatype::register_type(TYPE_OP, TYPE_NATIVE, "op!", OP_ROW);
}

}  // namespace kez::native
