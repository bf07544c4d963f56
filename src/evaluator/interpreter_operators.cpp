// Infix operators: the table of quick kinds, and the out-of-line copies of
// the operator call and the infix loop (see interpreter_operators.h).
#include "evaluator/interpreter_statements.h"
#include "values/block.h"
#include "values/series.h"
#include "values/string.h"

namespace kez::interpreter {

uint32_t partial_stop = 0;
const Cell* partial_head = nullptr;

__attribute__((noinline)) const Cell* lit_word_value(const Cell* at) {
  static Cell word;
  word = *at;
  set_type(&word, TYPE_WORD);
  return &word;
}

// Parens within parens are taken so only a few deep: the routine calls
// itself through quick_expression, and the native stack is not the code's.
constexpr uint32_t PAREN_OPERAND_DEPTH = 4;
uint32_t paren_depth = 0;
Cell paren_values[PAREN_OPERAND_DEPTH];

// Whether the code cell `at` is a global word holding a function!: a call,
// the commonest value that begins no simple expression, told with a few
// loads before the try's machine frame is paid for.
inline __attribute__((always_inline)) bool global_function_word(const Cell* at) {
  return TYPE_OF(at) == TYPE_WORD && at->w1 == context::global_node &&
         TYPE_OF(context::global_slot(at->w3)) == TYPE_FUNCTION;
}

// A paren's value when it is one simple expression (the operands inside
// taken as a set-path's are), held for its depth; else nullptr. Traced, a
// paren is run as a block, which the tracer hears.
inline __attribute__((always_inline)) const Cell* held_paren_value(const Cell* r) {
  if (trace::on) return nullptr;
  code_view view(r);
  uint32_t index = r->w1, end = view.count;
  if (index >= end || paren_depth >= PAREN_OPERAND_DEPTH) return nullptr;
  Cell* held = &paren_values[paren_depth++];
  uint32_t after =
      quick_expression<false, false, true, false, false, true, true>(view, index, end, false, held);
  paren_depth--;
  return after == end ? held : nullptr;
}

__attribute__((noinline)) const Cell* operand_value(const Cell* r) {
  if (TYPE_OF(r) == TYPE_PATH) return near_path_value(r);
  return held_paren_value(r);
}

namespace {
__attribute__((noinline)) const Cell* simple_paren_value(const Cell* paren) {
  return held_paren_value(paren);
}
}  // namespace

// A paren that leads with a call (`f (g x)`) is told before the try, but
// for one of a function whose compiled body runs alone (`(first b)`).
__attribute__((noinline)) const Cell* paren_value(const Cell* paren) {
  series_buffer* b = GET_BUFFER(paren);
  const Cell* lead = cell_head(b) + paren->w1;
  if (paren->w1 < b->used() / sizeof(Cell) && global_function_word(lead) &&
      !compiled::alone_form(context::global_slot(lead->w3)))
    return nullptr;
  return simple_paren_value(paren);
}

__attribute__((noinline)) bool plain_issue(const Cell* issue) {
  // `#system [...]` is refused by the general way.
  uint32_t s = symbol::resolve(issue->w2);
  return s != symbol::resolve(words::system) && s != symbol::resolve(words::system_global);
}

__attribute__((noinline)) bool integer_form_op(const Cell* fn, int32_t a, int32_t b, Cell* out) {
  uint32_t t = TYPE_OF(fn);
  if (t == TYPE_OP) t = (fn->header >> OP_TYPE_SHIFT) & 0xFF;
  // A traced call runs the Kez body, which the trace sees.
  if (t != TYPE_FUNCTION || trace::on) return false;
  compiled::integers_fn form = compiled::integer_form(fn);
  return form && form(a, b, out);
}

__attribute__((noinline)) bool compare_literal_op(const Cell* op, Cell* left, const Cell* right,
                                                   bool code_cell) {
  uint32_t wrapped = (op->header >> OP_TYPE_SHIFT) & 0xFF;
  // Two chars, the commonest values compared here (a scanner's `c >=
  // #"a"`), compare their code points, as char!'s compare does: the
  // comparison kinds of integers answer for them too.
  if (wrapped == TYPE_NATIVE && TYPE_OF(left) == TYPE_CHAR && TYPE_OF(right) == TYPE_CHAR) {
    uint32_t kind = quick_kind_of(op);
    if (kind >= Q_EQ && kind <= Q_GE)
      return integer_op(kind, int32_t(left->w2), int32_t(right->w2), left);
  }
  if (wrapped != TYPE_NATIVE) {
    // Two logic! values under and, or and xor, as their actions answer.
    uint32_t kind = quick_kind_of(op);
    if (TYPE_OF(left) == TYPE_LOGIC && TYPE_OF(right) == TYPE_LOGIC &&
        (kind == Q_AND || kind == Q_OR || kind == Q_XOR))
      return logic_op(kind, left, right);
    return false;
  }
  int32_t mode;
  switch (op->w1) {
    case natives::ID_EQUAL_Q: mode = COMP_EQUAL; break;
    case natives::ID_NOT_EQUAL_Q: mode = COMP_NOT_EQUAL; break;
    case natives::ID_STRICT_EQUAL_Q: mode = COMP_STRICT_EQUAL; break;
    case natives::ID_LESSER_Q: mode = COMP_LESSER; break;
    case natives::ID_GREATER_Q: mode = COMP_GREATER; break;
    case natives::ID_LESSER_OR_EQUAL_Q: mode = COMP_LESSER_EQUAL; break;
    case natives::ID_GREATER_OR_EQUAL_Q: mode = COMP_GREATER_EQUAL; break;
    default: return false;
  }
  // The right operand's value: a lit-word in the code gives its word.
  Cell word;
  uint32_t rt = TYPE_OF(right);
  if (code_cell && rt == TYPE_LIT_WORD) {
    word = *right;
    set_type(&word, TYPE_WORD);
    right = &word;
  } else if (code_cell ? !SELF_EVALUATING[rt] : !word_value_ready(rt)) {
    return false;
  }
  // Two words (a state's or a token's test, `kind = 'number`) are equal
  // when their symbols are, in any case.
  if ((mode == COMP_EQUAL || mode == COMP_NOT_EQUAL) && TYPE_OF(left) == TYPE_WORD &&
      TYPE_OF(right) == TYPE_WORD) {
    store_cell(left, TYPE_LOGIC, word::same_symbol(left, right) == (mode == COMP_EQUAL), 0, 0);
    return true;
  }
  int32_t answer = actions::compare_values(left, right, mode);
  if (answer == -2) return false;
  store_cell(left, TYPE_LOGIC, actions::compare_truth(answer, mode), 0, 0);
  return true;
}

__attribute__((noinline)) bool compare_operand(const Cell* op, Cell* left, const Cell* code,
                                                uint32_t index, uint32_t end) {
  if (!((COMPARED_IN_PLACE >> (TYPE_OF(left) & 63)) & 1) || index >= end) return false;
  const Cell* r = code_at(code, index);
  const Cell* v;
  if (TYPE_OF(left) == TYPE_WORD && TYPE_OF(r) == TYPE_LIT_WORD &&
      ((op->header >> OP_TYPE_SHIFT) & 0xFF) == TYPE_NATIVE &&
      (op->w1 == natives::ID_EQUAL_Q || op->w1 == natives::ID_NOT_EQUAL_Q)) {
    // A state's or a token's test (`kind = 'number`): the symbols, in any
    // case, as compare_literal_op compares two words, with no call.
    store_cell(left, TYPE_LOGIC, word::same_symbol(left, r) == (op->w1 == natives::ID_EQUAL_Q),
               0, 0);
    return true;
  }
  if (TYPE_OF(left) == TYPE_CHAR) {
    // A scanner's `c = #" "`, `c >= #"a"`: two chars compare their code
    // points, as compare_literal_op compares them, with no call.
    uint32_t kind = quick_kind_of(op);
    v = TYPE_OF(r) == TYPE_WORD ? word::get_value_or_null(r) : r;
    if (v && TYPE_OF(v) == TYPE_CHAR && kind >= Q_EQ && kind <= Q_GE)
      return integer_op(kind, int32_t(left->w2), int32_t(v->w2), left);
  }
  if (TYPE_OF(r) == TYPE_WORD) {
    v = word::get_value_or_null(r);
  } else if (TYPE_OF(r) == TYPE_PAREN || TYPE_OF(r) == TYPE_PATH) {
    // A plain path, or a paren that is one simple expression (`(a > 1)
    // and (b < 2)`), read as an operand of arithmetic is.
    v = operand_value(r);
  } else {
    return compare_literal_op(op, left, r, true);
  }
  return v && compare_literal_op(op, left, v, false);
}

__attribute__((noinline)) bool float_literal_op(uint32_t kind, Cell* left, const Cell* right) {
  return float_op(kind, left, right);
}

bool integer_float_op(uint32_t kind, Cell* left, const Cell* right) {
  int32_t a = get_integer(left), b = get_integer(right);
  switch (kind) {
    case Q_ADD: case Q_SUB: case Q_MUL: break;
    case Q_DIV:
      if (b == 0 || (a == INT32_MIN && b == -1)) return false;
      break;
    default: return false;
  }
  return float_op(kind, left, right);
}

constexpr auto QUICK_KIND = [] {
  std::array<uint8_t, 256> t{};
  t[ACT_add] = Q_ADD;
  t[ACT_subtract] = Q_SUB;
  t[ACT_multiply] = Q_MUL;
  t[ACT_divide] = Q_DIV;
  t[ACT_remainder] = Q_REM;
  t[ACT_and_t] = Q_AND;
  t[ACT_or_t] = Q_OR;
  t[ACT_xor_t] = Q_XOR;
  t[128 + natives::ID_EQUAL_Q] = Q_EQ;
  t[128 + natives::ID_STRICT_EQUAL_Q] = Q_EQ;
  t[128 + natives::ID_NOT_EQUAL_Q] = Q_NE;
  t[128 + natives::ID_LESSER_Q] = Q_LT;
  t[128 + natives::ID_GREATER_Q] = Q_GT;
  t[128 + natives::ID_LESSER_OR_EQUAL_Q] = Q_LE;
  t[128 + natives::ID_GREATER_OR_EQUAL_Q] = Q_GE;
  return t;
}();

namespace {
// A kind from one of the tables here, by an action's id (the first half)
// or a native's (the second); 0 for any other function.
uint32_t kind_by_id(const std::array<uint8_t, 256>& table, uint32_t type, uint32_t id) {
  if (id >= 128) return 0;
  if (type == TYPE_ACTION) return table[id];
  if (type == TYPE_NATIVE) return table[128 + id];
  return 0;
}
}  // namespace

uint32_t quick_kind(uint32_t wrapped, uint32_t id) {
  static_assert(Q_BODY <= 0xF, "an op!'s header keeps its quick kind in four bits");
  if (wrapped == TYPE_FUNCTION) return Q_BODY;
  return kind_by_id(QUICK_KIND, wrapped, id);
}
constexpr auto UNARY_KIND = [] {
  std::array<uint8_t, 256> t{};
  t[ACT_even_q] = U_EVEN;
  t[ACT_odd_q] = U_ODD;
  t[ACT_negate] = U_NEGATE;
  t[ACT_tail_q] = U_TAIL_Q;
  t[ACT_index_q] = U_INDEX_Q;
  t[ACT_length_q] = U_LENGTH_Q;
  t[ACT_next] = U_NEXT;
  t[ACT_back] = U_BACK;
  t[ACT_head] = U_HEAD;
  t[ACT_tail] = U_TAIL;
  t[128 + natives::ID_TYPE_Q] = U_TYPE_OF;
  t[ACT_absolute] = U_BY_ID;
  t[ACT_head_q] = U_BY_ID;
  t[128 + natives::ID_ALL] = U_BY_ID;
  t[128 + natives::ID_ANY] = U_BY_ID;
  t[128 + natives::ID_POSITIVE_Q] = U_BY_ID;
  t[128 + natives::ID_NEGATIVE_Q] = U_BY_ID;
  t[128 + natives::ID_NOT] = U_NOT;
  t[128 + natives::ID_ZERO_Q] = U_ZERO;
  // Calls of two arguments (pair_by_id).
  t[ACT_pick] = U_BY_ID;
  t[ACT_find] = U_BY_ID;
  t[ACT_select] = U_BY_ID;
  t[ACT_at] = U_BY_ID;
  t[ACT_skip] = U_BY_ID;
  t[128 + natives::ID_MAX] = U_BY_ID;
  t[128 + natives::ID_MIN] = U_BY_ID;
  // A statement's call of three that changes its series (series_statement).
  t[ACT_poke] = U_BY_ID;
  return t;
}();

uint32_t tested_type_of(const Cell* routine) {
  const Cell* more = cells_of(memory::buffer(routine->w3));
  return routines::tested_type[uint32_t(get_integer(&more[function::MORE_CODE])) - 1];
}

uint32_t unary_kind(const Cell* fn) {
  static_assert(U_BY_ID <= 0xF, "a descriptor keeps the unary kind in four bits");
  uint32_t type = TYPE_OF(fn);
  if (type == TYPE_ROUTINE) return tested_type_of(fn) ? U_TYPE_TEST : U_NONE;
  return kind_by_id(UNARY_KIND, type, fn->w1);
}

// Arguments of prefix calls computed in place nest (`add add a b c`,
// `not tail? s`). Deeper nesting is left to the general route, whose calls
// guard the depth: the try at each level would otherwise walk down all the
// levels below it.
namespace {
uint32_t prefix_depth = 0;
}  // namespace

namespace {
// simple_nested, where CONDITION reads the expression as a condition is
// read (condition_value).
template <bool CONDITION>
uint32_t nested(const code_view& view, uint32_t index, uint32_t end, Cell* out) {
  if (prefix_depth >= 8) return 0;
  prefix_depth++;
  uint32_t after =
      CONDITION ? condition_value(view, index, end, out)
                : quick_expression<false, false, false, false, false, true, true>(view, index, end,
                                                                                 false, out);
  prefix_depth--;
  return after;
}
}  // namespace

uint32_t simple_nested(const code_view& view, uint32_t index, uint32_t end, Cell* out) {
  return nested<false>(view, index, end, out);
}

namespace {

// `all` or `any` (ANY) over the block in `out`, its value there: as the
// natives give it, when every expression they would evaluate is simple
// as a condition is (condition_value); false, with nothing done, else.
// Nothing in a simple expression can fail or be seen, so one left to the
// general route shows nothing for having been computed here first.
bool all_any(bool any, Cell* out) {
  Cell block = *out;
  code_view view(&block);
  uint32_t index = block.w1, end = view.count;
  Cell v = none_value;
  while (index < end) {
    uint32_t after = nested<true>(view, index, end, &v);
    if (!after) return false;
    if (logic::falsy(&v) != any) {
      *out = any ? v : none_value;
      return true;
    }
    index = after;
  }
  // `all` of an empty block is none, as `any` of one with no truthy value.
  *out = any || block.w1 >= end ? none_value : v;
  return true;
}

// unary_op for the kind U_BY_ID: `fn` the native or action, `v` its
// argument, the result in place.
bool by_id(const Cell* fn, Cell* v) {
  uint32_t t = TYPE_OF(v);
  if (TYPE_OF(fn) == TYPE_ACTION) {
    switch (fn->w1) {
      case ACT_absolute:
        // The one integer whose magnitude does not fit raises.
        if (t != TYPE_INTEGER || get_integer(v) == INT32_MIN) return false;
        *v = make_integer(std::abs(get_integer(v)));
        return true;
      case ACT_head_q:
        if (!((UNARY_SERIES >> t) & 1)) return false;
        actions::peek_head_q(t)(v);
        return true;
      default: return false;
    }
  }
  switch (fn->w1) {
    case natives::ID_ALL:
    case natives::ID_ANY: return t == TYPE_BLOCK && all_any(fn->w1 == natives::ID_ANY, v);
    case natives::ID_POSITIVE_Q:
    case natives::ID_NEGATIVE_Q: {
      // As the natives' sign: a NaN is neither.
      if (t != TYPE_INTEGER && t != TYPE_FLOAT) return false;
      double d = t == TYPE_INTEGER ? double(get_integer(v)) : get_float(v);
      *v = make_logic(fn->w1 == natives::ID_POSITIVE_Q ? d > 0.0 : d < 0.0);
      return true;
    }
    default: return false;
  }
}

// An argument of a prefix call computed in place: a simple expression, a
// call of a function! whose body runs alone and a datatype test taken too
// (`not empty? s`, `add first b 1`).
inline __attribute__((always_inline)) uint32_t nested_argument(const field_view& view,
                                                               uint32_t index, uint32_t end,
                                                               Cell* out) {
  return quick_expression<false, false, false, false, false, true, false, true>(view, index, end,
                                                                               false, out);
}

// The argument of a prefix call of one argument computed in place (`fn`,
// the value of the word at `index`, `d` its descriptor): a simple
// expression, in `out`, that the function's spec takes. The index after
// it, else 0. The kinds take only values their function's own spec takes;
// a native made with another spec still has its argument tested here.
inline __attribute__((always_inline)) uint32_t simple_argument(const Cell* code,
                                                               const Cell* cells, uint32_t count,
                                                               const Cell* fn, uint32_t d,
                                                               uint32_t index, uint32_t end,
                                                               Cell* out) {
  if (index + 1 >= end) return 0;
  field_view view;
  view.code = code;
  view.cells = cells;
  view.count = count;
  prefix_depth++;
  uint32_t after = nested_argument(view, index + 1, end, out);
  prefix_depth--;
  if (!after || !(d & (1u << DESC_CHECK_SHIFT))) return after;
  return typeset_has(argument_typeset(fn, 0), TYPE_OF(out)) ? after : 0;
}

// Whether the spec of `fn` (`d` its descriptor) takes `v` as its argument
// `n`, for a call computed in place of more than one argument.
inline bool argument_taken(const Cell* fn, uint32_t d, uint32_t n, const Cell* v) {
  return !(d & (1u << (DESC_CHECK_SHIFT + n))) ||
         (TYPE_OF(v) == TYPE_INTEGER && (d & DESC_INTEGERS)) ||
         typeset_has(argument_typeset(fn, n), TYPE_OF(v));
}

// A call of two arguments computed in place by the native's or action's
// id: `pick`, `at` and `skip` of a block kind or text by an integer,
// `find` and `select` where search_block answers, `max` and `min` of two
// integers. False, with nothing done, for any other values.
bool pair_by_id(const Cell* fn, Cell* a, const Cell* b) {
  if (TYPE_OF(fn) == TYPE_ACTION) {
    switch (fn->w1) {
      case ACT_pick: return actions::pick_block(a, b);
      case ACT_find: return actions::search_block(false, a, b);
      case ACT_select: return actions::search_block(true, a, b);
      case ACT_at: return actions::position_block(false, a, b);
      case ACT_skip: return actions::position_block(true, a, b);
      default: return false;
    }
  }
  if (TYPE_OF(fn) != TYPE_NATIVE || TYPE_OF(a) != TYPE_INTEGER || TYPE_OF(b) != TYPE_INTEGER)
    return false;
  bool lesser = get_integer(a) < get_integer(b);
  switch (fn->w1) {
    case natives::ID_MAX: if (lesser) *a = *b; return true;
    case natives::ID_MIN: if (!lesser) *a = *b; return true;
    default: return false;
  }
}

// The second argument of a call of two computed in place: a simple
// expression, or a lit-word, which gives its word (`select b 'k`) when no
// operator follows it.
inline __attribute__((always_inline)) uint32_t pair_argument(const field_view& view,
                                                             uint32_t index, uint32_t end,
                                                             Cell* out) {
  const Cell* at = view.at(index);
  if (TYPE_OF(at) != TYPE_LIT_WORD) return nested_argument(view, index, end, out);
  if (index + 1 < end) {
    const Cell* next = view.at(index + 1);
    if (TYPE_OF(next) == TYPE_WORD) {
      const Cell* v = view.value_of(next);
      if (v && TYPE_OF(v) == TYPE_OP) return 0;
    }
  }
  // (With none of the lit-word's header bits, as the general way makes it.)
  *out = *at;
  out->header = TYPE_WORD;
  return index + 1;
}

// The call of two arguments that quick_unary hands on (`pick b i`, `max a
// b`): both simple expressions its spec takes, then pair_by_id.
__attribute__((noinline)) uint32_t quick_pair(const Cell* code, const Cell* cells, uint32_t count,
                                              const Cell* fn, uint32_t d, uint32_t index,
                                              uint32_t end, Cell* out) {
  if (index + 2 >= end) return 0;
  field_view view;
  view.code = code;
  view.cells = cells;
  view.count = count;
  Cell right;
  prefix_depth++;
  uint32_t after = nested_argument(view, index + 1, end, out);
  if (after && after < end) after = pair_argument(view, after, end, &right);
  else after = 0;
  prefix_depth--;
  if (!after || !argument_taken(fn, d, 0, out) || !argument_taken(fn, d, 1, &right)) return 0;
  return pair_by_id(fn, out, &right) ? after : 0;
}

// quick_prefix's call of one argument (`d` the native's descriptor), tried
// once the call is known not to be one of two numbers: that test first
// keeps a call of two numbers as fast as it was. BY_ID: also the calls
// by_id answers (`all`, `any`), whose code stays in quick_prefix alone.
template <bool BY_ID = true>
inline __attribute__((always_inline)) uint32_t quick_unary(const Cell* code, const Cell* cells,
                                                           uint32_t count, const Cell* fn,
                                                           uint32_t d, uint32_t index,
                                                           uint32_t end, Cell* out) {
  uint32_t unary = (d >> DESC_UNARY_SHIFT) & 0xF;
  if (!unary) return 0;
  if ((d & DESC_ARITY_MASK) == 2) return quick_pair(code, cells, count, fn, d, index, end, out);
  // `poke` changes its series: it is made in place only as a statement
  // (series_statement), never inside an expression's try, which may be left.
  if ((d & DESC_ARITY_MASK) == 3) return 0;
  uint32_t after = simple_argument(code, cells, count, fn, d, index, end, out);
  if (!after) return 0;
  if (BY_ID && unary == U_BY_ID) return by_id(fn, out) ? after : 0;
  // A type test takes any value: nothing in it can fail.
  if (unary == U_TYPE_TEST) {
    *out = make_logic(TYPE_OF(out) + 1 == tested_type_of(fn));
    return after;
  }
  return unary_op(unary, out) ? after : 0;
}
}  // namespace

uint32_t alone_call(const Cell* code, const Cell* cells, uint32_t count, const Cell* fn,
                    compiled::body_fn body, uint32_t index, uint32_t end, Cell* out) {
  // Traced, or with a trace attribute, the call is seen: it is made.
  if (!body || trace::on || (fn->header & (function::ATTR_TRACE | function::ATTR_NO_TRACE)))
    return 0;
  uint32_t d = built_descriptor(fn);
  if (!(d & DESC_PLAIN) || (d & DESC_ARITY_MASK) != 1 || prefix_depth >= 8) return 0;
  uint32_t after = simple_argument(code, cells, count, fn, d, index, end, out);
  if (!after) return 0;
  // The body runs on a cell of the stack, where the collector sees the
  // series it reads: one above the top cell, which a caller's try may be
  // using for its value so far without having pushed it (a set-word's
  // value computed in place, `x: 3 / (any [false first b])`).
  Cell* base = stack::top;
  stack::push_new();
  Cell* arg = stack::push(out);
  bool done = body(fn, arg);
  *out = *arg;
  stack::top = base;
  return done ? after : 0;
}

// A prefix call of a native or action that an op! would compute in place
// (`add n 1`, `lesser? a b`), whose two arguments are simple expressions
// giving numbers its spec takes: computed as the operator computes it, with
// no frame, since nothing in it can fail or be seen. Likewise a call of one
// argument that unary_op answers (`not x`, `even? n`, `tail? s`), one of
// two that pair_by_id answers (`pick b i`), and one of a function! whose
// compiled body runs alone (alone_call). Returns
// the index after it, its value in `out`; 0 for any other expression (the
// general route then evaluates it, and raises what it meets).
// `fn` is the value of the word at `index` (prefix_operator).
__attribute__((noinline)) uint32_t quick_prefix(const Cell* code, const Cell* cells,
                                                uint32_t count, const Cell* fn, uint32_t index,
                                                uint32_t end, Cell* out) {
  if (TYPE_OF(fn) == TYPE_FUNCTION)
    return alone_call(code, cells, count, fn, compiled::alone_form(fn), index, end, out);
  field_view view;
  view.code = code;
  view.cells = cells;
  view.count = count;
  uint32_t d = built_descriptor(fn);
  uint32_t kind = (d >> DESC_QUICK_SHIFT) & 0xF;
  if (prefix_depth >= 8) return 0;
  // (A unary kind is only ever given to a call made as a plain one.)
  if (!kind) return quick_unary(code, cells, count, fn, d, index, end, out);
  if (!(d & DESC_PLAIN)) return 0;
  Cell right;
  prefix_depth++;
  uint32_t after = index + 1 < end ? nested_argument(view, index + 1, end, out) : 0;
  if (after && after < end) after = nested_argument(view, after, end, &right);
  else after = 0;
  prefix_depth--;
  if (!after) return 0;
  // Two integers, when the spec takes them, pass its checks.
  if (TYPE_OF(out) == TYPE_INTEGER && TYPE_OF(&right) == TYPE_INTEGER && (d & DESC_INTEGERS))
    return integer_op(kind, get_integer(out), get_integer(&right), out) ? after : 0;
  // Only numbers are computed here, so only their bits need testing.
  // (Tested one by one rather than from an array of the two: a local
  // array would cost every try, the failed ones too, a stack guard.)
  auto takes = [&](uint32_t t, uint32_t n) {
    if (t != TYPE_INTEGER && t != TYPE_FLOAT) return false;
    if (!(d & (1u << (DESC_CHECK_SHIFT + n))) || (t == TYPE_INTEGER && (d & DESC_INTEGERS)))
      return true;
    return typeset_has(argument_typeset(fn, n), t);
  };
  if (!takes(TYPE_OF(out), 0) || !takes(TYPE_OF(&right), 1)) return 0;
  return quick_op(kind, out, &right) ? after : 0;
}

namespace {

// A call of `poke` (`fn`, the value of the word at `index`) as
// series_statement is asked for it: a block no face owns, an integer index
// within it and a value, each a simple expression its spec takes, the
// value stored as poke stores it (a block's cell, at series::position_in)
// with no frame, since nothing in it can fail or be seen (an owned block
// tells its owner, an index out of range raises: the general call makes
// those). The index after it, the value in `out`; 0, with nothing done, for
// any other call.
uint32_t poke_in_place(const field_view& view, const Cell* fn, uint32_t d, uint32_t index,
                       uint32_t end, Cell* out) {
  if (index + 3 >= end) return 0;
  Cell args[3];
  uint32_t after = index + 1;
  prefix_depth++;
  for (uint32_t n = 0; n < 3 && after; n++)
    after = after < end ? nested_argument(view, after, end, &args[n]) : 0;
  prefix_depth--;
  if (!after) return 0;
  for (uint32_t n = 0; n < 3; n++)
    if (!argument_taken(fn, d, n, &args[n])) return 0;
  const Cell* block = &args[0];
  if (TYPE_OF(block) != TYPE_BLOCK || TYPE_OF(&args[1]) != TYPE_INTEGER ||
      TYPE_OF(&args[2]) == TYPE_UNSET || (GET_BUFFER(block)->flags & SERIES_OWNED))
    return 0;
  // The position poke's own rule gives (a negative index counts back).
  series_buffer* b = GET_BUFFER(block);
  int64_t pos = series::position_in(block, get_integer(&args[1]), b->used() / sizeof(Cell));
  if (pos < 0) return 0;
  cell_head(b)[pos] = args[2];
  *out = args[2];
  return after;
}

// The same for `append` of one value to a block or a string (`append b
// x`, `append s "ab"`): a block whose buffer has room and no owner to tell
// and a value of no block kind (which would be spread), or a string with
// such room for a char or a text value, each a simple expression its spec
// takes, the value appended as the action appends it (append_in_room), the
// series at its head in `out`.
uint32_t append_in_place(const field_view& view, const Cell* fn, uint32_t d, uint32_t index,
                         uint32_t end, Cell* out) {
  if (index + 2 >= end) return 0;
  Cell value;
  prefix_depth++;
  uint32_t after = nested_argument(view, index + 1, end, out);
  uint32_t t = TYPE_OF(out);
  if (after && after < end && (t == TYPE_BLOCK || t == TYPE_STRING))
    after = pair_argument(view, after, end, &value);
  else after = 0;
  prefix_depth--;
  if (!after || TYPE_OF(&value) == TYPE_UNSET || !argument_taken(fn, d, 0, out) ||
      !argument_taken(fn, d, 1, &value))
    return 0;
  bool done = t == TYPE_BLOCK ? block::append_in_room(out, &value)
                              : string::append_in_room(out, &value);
  return done ? after : 0;
}

}  // namespace

__attribute__((noinline)) uint32_t series_statement(const Cell* fn, const Cell* code,
                                                    uint32_t index, uint32_t end) {
  if (trace::on || TYPE_OF(fn) != TYPE_ACTION || (fn->w1 != ACT_poke && fn->w1 != ACT_append))
    return 0;
  code_view at(code);
  field_view view;
  view.code = code;
  view.cells = at.cells;
  view.count = at.count;
  uint32_t d = built_descriptor(fn);
  // Computed in the cell at the top: the stack keeps top below its limit.
  uint32_t after = fn->w1 == ACT_poke
                       ? poke_in_place(view, fn, d, index - 1, at.end(end), stack::top)
                       : append_in_place(view, fn, d, index - 1, at.end(end), stack::top);
  if (after) stack::push_new();
  return after;
}

__attribute__((noinline)) uint32_t plain_append(const Cell* fn, const Cell* code,
                                                uint32_t index) {
  if (trace::on) return 0;
  const Cell* series = code_at(code, index);
  const Cell* s = global_first_value(series);
  const Cell* v = series + 1;
  if (TYPE_OF(v) == TYPE_WORD) v = global_first_value(v);
  uint32_t d = built_descriptor(fn);
  if (!argument_taken(fn, d, 0, s) || !argument_taken(fn, d, 1, v)) return 0;
  // Appended in the cell at the top, as series_statement appends.
  Cell* out = stack::top;
  *out = *s;
  bool done = TYPE_OF(out) == TYPE_BLOCK ? block::append_in_room(out, v)
                                         : string::append_in_room(out, v);
  if (!done) return 0;
  stack::push_new();
  return index + 2;
}

__attribute__((noinline)) uint32_t unary_call(const Cell* fn, const Cell* code, uint32_t index,
                                              uint32_t end) {
  if (trace::on || prefix_depth >= 8) return 0;
  code_view view(code);
  uint32_t d = built_descriptor(fn);
  // Computed in the cell at the top: the stack keeps top below its limit.
  // (quick_prefix's try of one argument, a native's descriptor of one
  // argument having no operator's kind, without its frame.)
  uint32_t after =
      ((d >> DESC_UNARY_SHIFT) & 0xF) == U_BY_ID
          ? quick_prefix(code, view.cells, view.count, fn, index - 1, view.end(end), stack::top)
          : quick_unary<false>(code, view.cells, view.count, fn, d, index - 1, view.end(end),
                               stack::top);
  if (after) stack::push_new();
  return after;
}

// The context `ctx` of a body begun in place pointed at its frame's values
// `vals` while a reader that looks words up through their contexts reads
// it (see path_value_in), and put back as it was: nothing in between
// evaluates, allocates or raises, so nothing else can see it.
class own_values {
 public:
  own_values(node_t ctx, const Cell* vals)
      : record_(context::record(ctx)), saved_(record_->w2) {
    record_->w2 = stack::encode_values(vals);
  }
  ~own_values() { record_->w2 = saved_; }
  own_values(const own_values&) = delete;
  own_values& operator=(const own_values&) = delete;

 private:
  Cell* record_;
  uint32_t saved_;
};

// A path of two elements led by one of the running function's own words
// (`a/2`, `p/x` of an argument) or a global one, the commonest in a body
// begun in place: its first value read from the frame's values or the
// global ones at once, and its step taken as near_path_value takes it.
// nullptr leaves it to the walk.
inline __attribute__((always_inline)) const Cell* own_near_value(const Cell* path, node_t ctx,
                                                                 const Cell* vals) {
  series_buffer* pb = GET_BUFFER(path);
  const Cell* first = cell_head(pb) + path->w1;
  if (reinterpret_cast<const Cell*>(pb->tail_ptr()) != first + 2 || TYPE_OF(first) != TYPE_WORD)
    return nullptr;
  const Cell* v;
  if (first->w1 == ctx)
    v = vals + first->w3;
  else if (first->w1 == context::global_node)
    v = context::global_slot(first->w3);
  else
    return nullptr;
  const Cell* s = near_step(v, first + 1);
  return s && word_value_ready(TYPE_OF(s)) ? s : nullptr;
}

__attribute__((noinline)) const Cell* own_path_value(const Cell* path, node_t ctx, Cell* vals) {
  if (const Cell* s = own_near_value(path, ctx, vals)) return s;
  own_values pointed(ctx, vals);
  return path_value(path);
}

__attribute__((noinline)) const Cell* own_paren_value(const Cell* paren, node_t ctx, Cell* vals) {
  own_values pointed(ctx, vals);
  return held_paren_value(paren);
}

__attribute__((noinline)) const Cell* own_operand_value(const Cell* r, node_t ctx, Cell* vals) {
  if (TYPE_OF(r) == TYPE_PATH)
    if (const Cell* s = own_near_value(r, ctx, vals)) return s;
  own_values pointed(ctx, vals);
  return operand_value(r);
}

__attribute__((noinline)) uint32_t own_expression_rest(const Cell* code, uint32_t stop,
                                                       uint32_t end, node_t ctx, Cell* vals,
                                                       Cell* out) {
  own_values pointed(ctx, vals);
  return operand_rest(code, stop, end, out);
}

__attribute__((noinline)) uint32_t own_quick_prefix(node_t ctx, Cell* vals, const Cell* code,
                                                    const Cell* cells, uint32_t count,
                                                    const Cell* fn, uint32_t index, uint32_t end,
                                                    Cell* out) {
  own_values pointed(ctx, vals);
  return quick_prefix(code, cells, count, fn, index, end, out);
}

__attribute__((noinline)) uint32_t own_condition_value(node_t ctx, Cell* vals, const Cell* code,
                                                       uint32_t index, uint32_t end, Cell* out) {
  own_values pointed(ctx, vals);
  code_view view(code);
  return condition_value(view, index, view.end(end), out);
}

namespace {

// operand_in_place once the operand's word was read to hold `fn`, a prefix
// call computed in place.
inline __attribute__((always_inline)) uint32_t apply_operand_call(const Cell* op, Cell* left,
                                                                  const code_view& view,
                                                                  const Cell* fn, uint32_t index,
                                                                  uint32_t end) {
  uint32_t lt = TYPE_OF(left);
  bool number = lt == TYPE_INTEGER || lt == TYPE_FLOAT;
  if (!number && !((COMPARED_IN_PLACE >> (lt & 63)) & 1)) return 0;
  Cell right;
  uint32_t after = quick_prefix(view.code, view.cells, view.count, fn, index, end, &right);
  if (!after) return 0;
  bool done = number ? number_op(op, left, lt, &right) : compare_literal_op(op, left, &right, false);
  return done ? after : 0;
}

}  // namespace

__attribute__((noinline)) uint32_t operand_in_place(const Cell* op, Cell* left,
                                                    const code_view& view, uint32_t index,
                                                    uint32_t end) {
  if (trace::on) return 0;
  const Cell* fn = view.value_of(view.at(index));
  if (!fn || !prefix_operator<true>(fn)) return 0;
  return apply_operand_call(op, left, view, fn, index, end);
}

namespace {

// call_operand_rest once `fn`, the right operand's value, proved a call
// computed in place.
__attribute__((noinline)) uint32_t operand_rest_of(const Cell* code, uint32_t end, Cell* out,
                                                   const Cell* fn) {
  code_view view(code);
  end = view.end(end);
  uint32_t stop = partial_stop;
  // The try stopped at a word holding an op!, looked up as it looked it up.
  const Cell* op = view.value_of(view.at(stop));
  if (!op || TYPE_OF(op) != TYPE_OP) return 0;
  // The call's argument is tried as a simple expression of its own, which
  // notes where it stopped: what the statement's try noted is put back
  // when this fails, for the general route to go on from.
  Cell so_far = *out;
  const Cell* head = partial_head;
  const Cell* method = partial_method;
  uint32_t after = apply_operand_call(op, out, view, fn, stop + 1, end);
  if (after) after = quick_infix<false, false, true>(view, after, end, out);
  if (!after) {
    *out = so_far;
    partial_stop = stop;
    partial_head = head;
    partial_method = method;
  }
  return after;
}

}  // namespace

// (The test alone, which the commonest right operand that stops a try, a
// function's call, fails: it costs that call no machine frame.)
__attribute__((noinline)) uint32_t call_operand_rest(const Cell* code, const Cell* r,
                                                     uint32_t end, Cell* out) {
  if (trace::on) return 0;
  const Cell* fn = bound_value(r);
  if (!fn || !prefix_operator<true>(fn)) return 0;
  return operand_rest_of(code, end, out, fn);
}

__attribute__((noinline)) uint32_t call_infix(const Cell* op_cell, const Cell* code,
                                              uint32_t index, uint32_t end, const Cell* name) {
  code_view view(code);
  return call_infix_as(op_cell, view, index, end, name);
}

// The infix loop after an expression that direct_expression took, its value
// in `left`: a kept value's pushed cell, else the result slot, which stays
// where it is while the loop runs (each operator's frame is popped before
// the next), so both are known before it starts and `keep` is not kept.
// Cache-line aligned for body_branch's reason.
__attribute__((noinline, aligned(64))) infix_stop infix_tail(const Cell* code, uint32_t next,
                                                             uint32_t end, Cell* left) {
  code_view view(code);
  next = infix_loop<true>(view, next, end, true, left);
  return {next, end};
}

}  // namespace kez::interpreter
