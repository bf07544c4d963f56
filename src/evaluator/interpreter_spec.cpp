// The spec cache of a function and its call descriptor.
//
// A function's spec is read once into its cache (see function.h): one
// typeset per argument, its kind in bits 20-21, one refinement cell per
// refinement, then a final integer. The descriptor, kept in the cache
// block cell's spare word, sums up what a call by a plain word needs
// (interpreter_core.h); a native with lit-word arguments keeps the one its
// calls are made with in the final integer's. The cache is built once, when
// a function is first called or described, and never changes after: a
// redefinition makes a new function value with a cache of its own.
#include "evaluator/interpreter_operators.h"
#include "values/registry.h"

namespace kez::interpreter {

// The more series (w3) of the start-up's own `either` and `if` (see
// branching).
node_t either_more = 0, if_more = 0;
// The same for `unless`, `return`, `exit` and `case` (see genuine).
node_t unless_more = 0, return_more = 0, exit_more = 0, case_more = 0, switch_more = 0;
uint32_t switch_default = 0;

namespace {

// Spec cache -------------------------------------------------------------------

void typeset_from_block(Cell* ts, const Cell* types) {
  Cell b = *types;
  int32_t n = block::rs_length(&b);
  for (int32_t i = 0; i < n; i++) {
    Cell e = block::rs_head(&b)[i];
    if (TYPE_OF(&e) == TYPE_WORD) {
      const Cell* v = word::get_value_or_null(&e);
      if (!v || TYPE_OF(v) == TYPE_UNSET) {
        // A typeset name not defined yet (early start-up): accept anything.
        typeset::set_all(ts);
        continue;
      }
      e = *v;
    }
    if (TYPE_OF(&e) == TYPE_DATATYPE) typeset::set_bit(ts, e.w1);
    else if (TYPE_OF(&e) == TYPE_TYPESET) typeset::merge(ts, &e);
  }
}

namespace {

// Whether `v` is the start-up's native `id` (not one redefined since).
bool registered_as(const Cell* v, uint32_t id) {
  const Cell* boot = native::registered(TYPE_NATIVE, id);
  return v && boot && TYPE_OF(v) == TYPE_NATIVE && v->w3 == boot->w3;
}

// Whether the body cell `c` is a value that may begin a simple expression,
// not a call: a word holding no function, a literal, a path or a paren.
bool leads_value(const Cell* c) {
  uint32_t t = TYPE_OF(c);
  if (t == TYPE_WORD) {
    const Cell* v = word::get_value_or_null(c);
    return !v || !is_function_type(TYPE_OF(v));
  }
  return SELF_EVALUATING[t] || t == TYPE_PATH || t == TYPE_PAREN;
}

// Whether the `n` cells from `lead` are one set-word followed by what may
// be one simple expression: a value, then operators (words holding an
// op!) each followed by a value (`b: amt`, `n: n + k`).
bool one_assignment(const Cell* lead, int32_t n) {
  if (n < 2 || (n & 1) || TYPE_OF(lead) != TYPE_SET_WORD || !leads_value(lead + 1)) return false;
  for (int32_t i = 2; i < n; i += 2) {
    if (TYPE_OF(lead + i) != TYPE_WORD) return false;
    const Cell* v = word::get_value_or_null(lead + i);
    if (!v || TYPE_OF(v) != TYPE_OP) return false;
  }
  return true;
}

}  // namespace

bool quick_body_hint(const Cell* fn) {
  // A compiled body is run from run_body_framed, which the hint would pass.
  if (TYPE_OF(function::more(fn) + function::MORE_CODE) == TYPE_INTEGER) return false;
  Cell body = cells_of(memory::buffer(fn->w3))[function::MORE_BODY];
  if (TYPE_OF(&body) != TYPE_BLOCK) return false;
  int32_t n = block::rs_length(&body);
  if (n == 1 || n == 3) return true;
  // (An empty body has no lead: the cell past its tail is no value.)
  if (n == 0) return false;
  const Cell* lead = block::rs_head(&body);
  // A `case` on a block of its own is begun in place (lead_case).
  if (n == 2 && TYPE_OF(lead) == TYPE_WORD && TYPE_OF(lead + 1) == TYPE_BLOCK)
    return registered_as(word::get_value_or_null(lead), natives::ID_CASE);
  // So is a `switch/default` (lead_switch; a plain `switch` has 3 cells).
  if (n == 4) {
    if (const Cell* w = two_word_path(lead))
      return registered_as(word::get_value_or_null(w), natives::ID_SWITCH);
  }
  // So is a body that is `return` with what may be a simple expression
  // (`return n + 1`; run_body_lean), whose count is even and whose second
  // cell is a value.
  if (!(n & 1) && TYPE_OF(lead) == TYPE_WORD &&
      registered_as(word::get_value_or_null(lead), natives::ID_RETURN))
    return leads_value(lead + 1);
  // So is a body that is one set-word whose value may be a simple
  // expression (a setter; lead_switch, assignment_body).
  if (one_assignment(lead, n)) return true;
  // So is one that leads with a call that a try computes in place
  // (`length? b`, `first b`; lead_switch, prefix_body).
  if (TYPE_OF(lead) == TYPE_WORD) {
    const Cell* v = word::get_value_or_null(lead);
    if (v && prefix_operator(v)) return true;
  }
  if (n < 3) return false;
  // A longer body that leads with a value may be one simple expression
  // (`a * b + c`), whose count is odd; one that leads with a call goes on
  // below.
  if ((n & 1) && leads_value(lead)) return true;
  // A lead `either` or `if` is begun in place when its branches end the
  // body; a lead `if` or `unless` (a guard, often an early return) also
  // when more follows it.
  if (TYPE_OF(lead) != TYPE_WORD) return false;
  const Cell* v = word::get_value_or_null(lead);
  if (!v || TYPE_OF(v) != TYPE_NATIVE) return false;
  if (TYPE_OF(lead + n - 1) == TYPE_BLOCK && branching(v)) return true;
  if (v->w1 != natives::ID_IF && v->w1 != natives::ID_UNLESS) return false;
  return registered_as(v, v->w1);
}

// Whether the typeset `ts` takes a value of every datatype in
// CONDITION_TYPES: a condition's value of those types then needs no test.
bool takes_every_value(const Cell& ts) {
  for (uint32_t t = 1; t < TYPE_COUNT; t++)
    if (((CONDITION_TYPES >> t) & 1) && datatype::names[t].name && !typeset::has(&ts, t))
      return false;
  return true;
}

// Notes the registered `either` or `if` as its spec cache is built (its
// `arity` arguments, their typesets `types`), when its
// spec still is what the branching paths assume: a condition that takes
// every value of CONDITION_TYPES, then one or two branches that take a
// block!. The cache is built once, so what is noted holds.
void note_branching(const Cell* fn, uint32_t arity, const Cell* types) {
  bool either = fn->w1 == natives::ID_EITHER;
  const Cell* boot = native::registered(TYPE_NATIVE, fn->w1);
  if (!boot || boot->w3 != fn->w3 || arity != (either ? 3u : 2u) || !takes_every_value(types[0]))
    return;
  for (uint32_t i = 1; i < arity; i++)
    if (!typeset::has(&types[i], TYPE_BLOCK)) return;
  (either ? either_more : if_more) = fn->w3;
}

// Notes the registered `unless`, `return`, `exit`, `case` or `switch` as its
// spec cache is built, when its spec still is the start-up's: the paths
// that take them in place assume its arguments. `types` are the typesets
// of its required arguments, `rest` the cache after them: switch's
// refinement, whose name is kept.
void note_genuine(const Cell* fn, uint32_t arity, const Cell* types, const Cell* rest) {
  const Cell* boot = native::registered(TYPE_NATIVE, fn->w1);
  if (!boot || boot->w3 != fn->w3) return;
  switch (fn->w1) {
    case natives::ID_UNLESS:
      if (arity == 2 && takes_every_value(types[0])) unless_more = fn->w3;
      break;
    case natives::ID_RETURN:
      if (arity == 1) return_more = fn->w3;
      break;
    case natives::ID_EXIT:
      if (arity == 0) exit_more = fn->w3;
      break;
    case natives::ID_CASE:
      if (arity == 1) case_more = fn->w3;
      break;
    case natives::ID_SWITCH:
      if (arity == 2 && TYPE_OF(rest) == TYPE_REFINEMENT) {
        switch_default = symbol::resolve(rest->w2);
        switch_more = fn->w3;
      }
      break;
  }
}

// The slots after a refined function!'s required arguments when none of
// its refinements is used, as its descriptor keeps them (see
// DESC_SLOTS_SHIFT): `e`, `n` the cache from its first refinement on, to
// its count of locals. Pushed as push_unused_refinements pushes them.
uint32_t unused_slots(const Cell* e, int32_t n) {
  uint32_t bits = 0, count = 0;
  auto add = [&](bool is_false) {
    if (count < DESC_MAX_SLOTS) bits |= uint32_t(is_false) << count;
    count++;
  };
  for (int32_t i = 0; i + 1 < n; i++) {
    if (TYPE_OF(&e[i]) == TYPE_REFINEMENT) add(true);
    else if (((e[i].header >> ARG_KIND_SHIFT) & 3) != ARG_RETURN) add(false);
  }
  // Locals as function::init_locals makes them: false, then none.
  int32_t locals = get_integer(&e[n - 1]);
  for (int32_t k = 0; k < locals; k++) add(k == 0);
  if (count > DESC_MAX_SLOTS) return 0;
  return bits | 1u << count;
}

// Whether an argument's typeset `ts` must be tested (DESC_CHECK_SHIFT): any
// but the default, every type but unset!.
bool tested(const Cell& ts) {
  static const Cell plain_types = typeset::make_default();
  return ts.w1 != plain_types.w1 || ts.w2 != plain_types.w2 || ts.w3 != plain_types.w3;
}

uint32_t describe(const Cell* cache, const Cell* fn) {
  uint32_t type = TYPE_OF(fn);
  if (type != TYPE_NATIVE && type != TYPE_ACTION && type != TYPE_FUNCTION && type != TYPE_ROUTINE)
    return 0;
  Cell c = *cache;
  int32_t n = block::rs_length(&c);
  Cell* e = block::rs_head(&c);
  uint32_t arity = 0, d = DESC_PLAIN | DESC_INTEGERS;
  int32_t i = 0;
  for (; i + 1 < n && TYPE_OF(&e[i]) == TYPE_TYPESET; i++) {
    uint32_t kind = (e[i].header >> ARG_KIND_SHIFT) & 3;
    if (kind == ARG_RETURN) {
      // Passed over, when no argument follows it.
      if (i + 2 < n && TYPE_OF(&e[i + 1]) == TYPE_TYPESET) return 0;
      continue;
    }
    if (kind == ARG_LIT || arity == DESC_MAX_ARITY) return 0;
    if (kind == ARG_GET) d |= 1u << (DESC_GET_SHIFT + arity);
    if (tested(e[i])) d |= 1u << (DESC_CHECK_SHIFT + arity);
    if (!typeset::has(&e[i], TYPE_INTEGER)) d &= ~DESC_INTEGERS;
    if (arity == 0 && typeset::has(&e[i], TYPE_LOGIC)) d |= DESC_LOGIC_FIRST;
    arity++;
  }
  if (arity >= 1 && arity <= 3 && !(d & (0xFFu << DESC_GET_SHIFT)))
    d |= unary_kind(fn) << DESC_UNARY_SHIFT;
  // A routine, or a function with refinements: the required arguments
  // only, neither plain nor branching; call_refined makes its calls.
  if (type == TYPE_ROUTINE || (type == TYPE_FUNCTION && i + 1 < n)) {
    if (type == TYPE_FUNCTION) {
      if (quick_body_hint(fn)) d |= DESC_QUICK_BODY;
      d |= unused_slots(e + i, n - i) << DESC_SLOTS_SHIFT;
    }
    return (d & ~DESC_PLAIN) | arity;
  }
  if (type == TYPE_FUNCTION) {
    int32_t locals = get_integer(&e[n - 1]);
    if (locals < 0 || locals > int32_t(DESC_MAX_LOCALS)) return 0;
    d |= uint32_t(locals) << DESC_LOCALS_SHIFT;
    if (quick_body_hint(fn)) d |= DESC_QUICK_BODY;
  }
  // Only a call of two arguments, each taken as it is evaluated, is
  // computed in place.
  if ((type == TYPE_NATIVE || type == TYPE_ACTION) && arity == 2 &&
      !(d & (0xFFu << DESC_GET_SHIFT)))
    d |= quick_kind(type, fn->w1) << DESC_QUICK_SHIFT;
  if (type == TYPE_NATIVE && (fn->w1 == natives::ID_EITHER || fn->w1 == natives::ID_IF))
    note_branching(fn, arity, e);
  if (type == TYPE_NATIVE && (fn->w1 == natives::ID_UNLESS || fn->w1 == natives::ID_RETURN ||
                              fn->w1 == natives::ID_EXIT || fn->w1 == natives::ID_CASE ||
                              fn->w1 == natives::ID_SWITCH))
    note_genuine(fn, arity, e, e + i);
  if (branching(fn) || genuine(fn, unless_more) || genuine(fn, case_more) ||
      genuine(fn, switch_more))
    d ^= DESC_PLAIN | DESC_BRANCHING;
  return d | arity;
}

// The descriptor a native's or action's call by a word is made with when it
// takes lit-word arguments (see lit_native_descriptor), from the `n` cells
// of its spec's cache at `e`: 0 when it takes none, or takes a get-word
// argument, a `return:`, or a lit-word one that takes unset!.
uint32_t lit_descriptor(const Cell* e, int32_t n) {
  uint32_t arity = 0, d = 0, lits = 0;
  for (int32_t i = 0; i + 1 < n && TYPE_OF(&e[i]) == TYPE_TYPESET; i++) {
    uint32_t kind = (e[i].header >> ARG_KIND_SHIFT) & 3;
    if (kind == ARG_RETURN || kind == ARG_GET || arity == DESC_MAX_ARITY) return 0;
    if (kind == ARG_LIT) {
      // One that takes unset! at the block's end goes the general way,
      // which gives it that.
      if (typeset::has(&e[i], TYPE_UNSET)) return 0;
      lits |= 1u << arity;
    }
    if (tested(e[i])) d |= 1u << (DESC_CHECK_SHIFT + arity);
    arity++;
  }
  return lits ? d | lits << DESC_GET_SHIFT | arity : 0;
}

// Builds the cache of a function's spec (see function.h): one typeset per
// argument (kind in bits 20-21), one refinement per refinement but /local
// (natives: w3 = ordinal), and a final integer (function: locals count;
// native: refinement count, w3 = its lit_descriptor).
Cell build_spec_cache(const Cell* fn) {
  Cell spec = make_series(TYPE_BLOCK, fn->w2);
  Cell* cache = block::push_only(8);
  bool native = TYPE_OF(fn) == TYPE_NATIVE || TYPE_OF(fn) == TYPE_ACTION;
  int32_t n = block::rs_length(&spec);
  int32_t ordinal = 0;
  bool locals = false;
  for (int32_t i = 0; i < n && !locals; i++) {
    Cell v = block::rs_head(&spec)[i];
    switch (TYPE_OF(&v)) {
      case TYPE_WORD:
      case TYPE_GET_WORD:
      case TYPE_LIT_WORD:
      case TYPE_SET_WORD: {
        uint32_t kind = TYPE_OF(&v) == TYPE_WORD       ? ARG_NORMAL
                        : TYPE_OF(&v) == TYPE_GET_WORD ? ARG_GET
                        : TYPE_OF(&v) == TYPE_LIT_WORD ? ARG_LIT
                                                       : ARG_RETURN;
        if (kind == ARG_RETURN && symbol::resolve(v.w2) != symbol::resolve(words::return_)) {
          Cell s = v;
          fire(err::SCRIPT, err::script::BAD_FUNC_DEF, &s);
        }
        Cell ts = typeset::make_empty();
        ts.header |= kind << ARG_KIND_SHIFT;
        bool typed = false;
        if (i + 1 < n) {
          Cell next = block::rs_head(&spec)[i + 1];
          if (TYPE_OF(&next) == TYPE_BLOCK && block::rs_length(&next) > 0) {
            typeset_from_block(&ts, &next);
            typed = true;
          }
        }
        if (!typed) {
          typeset::set_all(&ts);
          typeset::clear_bit(&ts, TYPE_UNSET);
        }
        block::rs_append(cache, &ts);
        break;
      }
      case TYPE_REFINEMENT: {
        if (symbol::resolve(v.w2) == symbol::resolve(words::local)) {
          locals = true;
          break;
        }
        Cell r = v;
        r.header = TYPE_REFINEMENT;
        if (native) r.w3 = uint32_t(++ordinal);
        block::rs_append(cache, &r);
        break;
      }
      default: break;
    }
  }
  Cell count = make_integer(native ? ordinal : function::count_locals(fn->w2, 0, false));
  block::rs_append(cache, &count);
  Cell result = *cache;
  result.w3 = describe(&result, fn);
  // A native with lit-word arguments has no descriptor: the one its calls
  // are made with is kept in the final integer's spare word, read at each
  // call (lit_native_descriptor) without walking the cache again.
  if (native && !result.w3) {
    Cell* e = block::rs_head(&result);
    int32_t n = block::rs_length(&result);
    e[n - 1].w3 = lit_descriptor(e, n);
  }
  stack::pop(1);
  return result;
}

}  // namespace

uint32_t lit_native_descriptor(const Cell* fn) {
  const Cell* held = spec_cache_cell(fn);
  if (TYPE_OF(held) != TYPE_BLOCK) return 0;
  series_buffer* b = GET_BUFFER(held);
  return cell_head(b)[b->used() / sizeof(Cell) - 1].w3;
}

Cell spec_cache_of(const Cell* fn) {
  Cell* more = cells_of(memory::buffer(fn->w3));
  if (TYPE_OF(&more[1]) != TYPE_BLOCK) {
    Cell f = *fn;
    Cell* held = stack::push(f);
    Cell cache = build_spec_cache(held);
    cells_of(memory::buffer(held->w3))[1] = cache;
    stack::pop(1);
    return cache;
  }
  return more[1];
}

// The n-th argument word of a function's spec (0-based), or <anon>.
Cell argument_word(const Cell* fn, uint32_t n) {
  Cell spec = make_series(TYPE_BLOCK, fn->w2);
  int32_t len = block::rs_length(&spec);
  uint32_t seen = 0;
  for (int32_t i = 0; i < len; i++) {
    Cell v = block::rs_head(&spec)[i];
    uint32_t t = TYPE_OF(&v);
    if (t == TYPE_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD || t == TYPE_REFINEMENT) {
      if (seen++ == n) {
        v.header = TYPE_WORD;
        return v;
      }
    }
  }
  return words::anon_marker_word;
}

[[noreturn]] void expect_arg(const Cell* fn, const Cell* name, const Cell* value, uint32_t n) {
  Cell f = *fn;
  Cell nm = name && word::is_word_type(TYPE_OF(name)) ? *name : words::anon_marker_word;
  Cell type = make_datatype(TYPE_OF(value));
  Cell arg = argument_word(&f, n);
  fire(err::SCRIPT, err::script::EXPECT_ARG, &nm, &type, &arg);
}

[[noreturn]] void no_arg(const Cell* fn, const Cell* name, uint32_t n) {
  Cell f = *fn;
  Cell nm = name && word::is_word_type(TYPE_OF(name)) ? *name : words::anon_marker_word;
  Cell arg = argument_word(&f, n);
  fire(err::SCRIPT, err::script::NO_ARG, &nm, &arg);
}

}  // namespace kez::interpreter
