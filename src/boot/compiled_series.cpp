// Compiled bodies of the boot library's short series helpers: `empty?`,
// `first` to `fifth`, `last`, `last?`, `offset?`, `pad`, `sum`, `average`,
// `repend`, `charset`, `words-of`, `values-of`, and `collect` with the
// `keep` it makes.
//
// Each is the Kez body's composition of actions, called here directly
// through the same action functions (pick, length?, index?, insert, divide,
// make) on the series kinds whose actions run no user code and cannot fail
// for these arguments; every other kind, an owned series (whose owner is
// told of each change) and any step that could raise go to the Kez body.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "boot/compiled_bodies.h"
#include "evaluator/actions.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives.h"
#include "evaluator/stack.h"
#include "evaluator/trace.h"
#include "foundation/collector.h"
#include "values/block.h"
#include "values/context.h"
#include "values/function.h"
#include "values/symbol.h"
#include "values/word.h"
#include "values/words.h"
#include "values/series.h"
#include "values/string.h"

namespace kez::boot {

namespace {

inline bool flag(const Cell* c) { return TYPE_OF(c) == TYPE_LOGIC && c->w1; }

// Series whose pick, length? and index? only read the series.
inline bool plain_series(uint32_t t) {
  return t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_HASH || t == TYPE_BINARY ||
         t == TYPE_VECTOR || string::is_string_type(t);
}

inline int32_t length_of(Cell* s) { return actions::get_length_q(s)(s); }

// The global words each Kez body calls on the paths its compiled body takes
// (with the datatypes it reads, and the words of the boot functions it calls
// whose work the compiled body does): a body declines when any holds
// another value, and the Kez body calls that value.
compiled::stock_words empty_stock{"either zero? length?"};
compiled::stock_words pick_stock{"pick"};
compiled::stock_words last_stock{"pick length?"};
compiled::stock_words last_q_stock{"= length?"};
compiled::stock_words offset_stock{"subtract index?"};
compiled::stock_words pad_stock{"unless string? form head insert either tail any - length?"};
// sum calls empty? and first, whose words count too.
compiled::stock_words sum_stock{"either empty? zero? length? make type? first pick foreach +"};
compiled::stock_words average_stock{
    "if empty? either zero? length? return none divide sum make type? first pick foreach +"};
compiled::stock_words repend_stock{"head either any not any-block? insert tail reduce"};
compiled::stock_words charset_stock{"make bitset!"};
compiled::stock_words reflect_stock{"reflect"};

// empty?: func [data]
bool empty_body(const Cell*, Cell* frame) {
  if (!empty_stock.intact()) return false;
  uint32_t t = TYPE_OF(frame);
  if (t == TYPE_NONE) {
    *frame = true_value;
    return true;
  }
  if (!plain_series(t)) return false;
  *frame = make_logic(length_of(frame) == 0);
  return true;
}

// `pick s n` of a plain series, written over `s`: a block kind's or
// text's value read in place, any other by its action.
void pick_over(Cell* s, int32_t n) {
  Cell index = make_integer(n);
  if (!actions::pick_block(s, &index)) actions::get_pick(s)(s, n, &index);
}

// first ... fifth: func [s] [pick s N]; the result written over `s`.
template <int32_t N>
bool pick_body(const Cell*, Cell* frame) {
  if (!plain_series(TYPE_OF(frame)) || !pick_stock.intact()) return false;
  pick_over(frame, N);
  return true;
}

// last: func [s] [pick s length? s]
bool last_body(const Cell*, Cell* frame) {
  if (!plain_series(TYPE_OF(frame)) || !last_stock.intact()) return false;
  pick_over(frame, length_of(frame));
  return true;
}

// last?: func [series] [1 = length? series]
bool last_q_body(const Cell*, Cell* frame) {
  if (!plain_series(TYPE_OF(frame)) || !last_q_stock.intact()) return false;
  *frame = make_logic(length_of(frame) == 1);
  return true;
}

// offset?: func [series1 series2] [subtract index? series2 index? series1]
bool offset_body(const Cell*, Cell* frame) {
  if (!plain_series(TYPE_OF(frame)) || !plain_series(TYPE_OF(frame + 1)) || !offset_stock.intact())
    return false;
  Cell a = frame[0], b = frame[1];
  actions::get_index_q(&a)(&a);
  actions::get_index_q(&b)(&b);
  if (TYPE_OF(&a) != TYPE_INTEGER || TYPE_OF(&b) != TYPE_INTEGER) return false;
  int64_t d = int64_t(get_integer(&b)) - get_integer(&a);
  if (d < INT32_MIN || d > INT32_MAX) return false;
  *frame = make_integer(int32_t(d));
  return true;
}

constexpr int64_t MAX_PAD = 1 << 24;

// pad: func [str n /left /with c]
// A string! padded in place with insert/dup; anything else is left to the
// Kez body (which forms it).
bool pad_body(const Cell*, Cell* frame) {
  Cell* str = frame;
  const Cell* c = frame + 4;
  if ((TYPE_OF(c) != TYPE_NONE && TYPE_OF(c) != TYPE_CHAR) || !pad_stock.intact()) return false;
  if (TYPE_OF(str) != TYPE_STRING) {
    // unless string? str [str: form str]
    if (!formed_alone(TYPE_OF(str))) return false;
    Cell* formed = stack::push(str);
    Cell* out = stack::push_unset();
    string::make_at(out, 16, 1);
    actions::form(formed, out, 0x7FFFFFFF);
    *str = *out;
    stack::pop(2);
  } else if (GET_BUFFER(str)->flags & SERIES_OWNED) {
    return false;
  }
  int64_t count = int64_t(get_integer(frame + 1)) - length_of(str);
  if (count < INT32_MIN || count > INT32_MAX) return false;
  // A padding so long that memory may run out is left to the Kez body, whose
  // insert then raises.
  if (count > MAX_PAD) return false;
  if (count >= 1) {
    Cell at = *str;
    if (!flag(frame + 2)) at.w1 = series::buffer_length(&at);
    Cell* with = stack::push(TYPE_OF(c) == TYPE_CHAR ? *c : make_char(' '));
    Cell* target = stack::push(at);
    string::insert(target, with, -1, false, int32_t(count));
    stack::pop(2);
  }
  str->w1 = 0;
  return true;
}

// The running total of sum: `result + value` as the evaluator computes it
// for two integer!s (a float! on overflow) or with a float!.
bool add_number(Cell& result, const Cell* value) {
  uint32_t vt = TYPE_OF(value);
  if (vt != TYPE_INTEGER && vt != TYPE_FLOAT) return false;
  if (TYPE_OF(&result) == TYPE_INTEGER && vt == TYPE_INTEGER) {
    int64_t s = int64_t(get_integer(&result)) + get_integer(value);
    if (s >= INT32_MIN && s <= INT32_MAX) result = make_integer(int32_t(s));
    else result = make_float(double(get_integer(&result)) + double(get_integer(value)));
    return true;
  }
  double a = TYPE_OF(&result) == TYPE_INTEGER ? double(get_integer(&result)) : get_float(&result);
  double b = vt == TYPE_INTEGER ? double(get_integer(value)) : get_float(value);
  result = make_float(a + b);
  return true;
}

// The sum of a block! or paren! of integer!s and float!s, as the Kez body
// makes it; false for anything else.
bool sum_of(const Cell* values, Cell& result) {
  uint32_t t = TYPE_OF(values);
  if (t != TYPE_BLOCK && t != TYPE_PAREN) return false;
  series_buffer* b = GET_BUFFER(values);
  uint32_t total = b->used() / sizeof(Cell);
  uint32_t head = std::min(values->w1, total);
  const Cell* cells = cell_head(b);
  if (head == total) {
    result = make_integer(0);
    return true;
  }
  uint32_t ft = TYPE_OF(cells + head);
  // make type? first values 0
  if (ft == TYPE_INTEGER) result = make_integer(0);
  else if (ft == TYPE_FLOAT) result = make_float(0.0);
  else return false;
  for (uint32_t i = head; i < total; i++)
    if (!add_number(result, cells + i)) return false;
  return true;
}

// sum: func [values /local result value]
bool sum_body(const Cell*, Cell* frame) {
  Cell result;
  if (!sum_stock.intact() || !sum_of(frame, result)) return false;
  *frame = result;
  return true;
}

// average: func [block] [if empty? block [return none] divide sum block length? block]
bool average_body(const Cell*, Cell* frame) {
  Cell result;
  if (!average_stock.intact() || !sum_of(frame, result)) return false;
  int32_t n = length_of(frame);
  if (n == 0) {
    *frame = none_value;
    return true;
  }
  Cell* a = stack::push(result);
  Cell* d = stack::push(make_integer(n));
  actions::get_divide(a)(a, d);
  *frame = *a;
  stack::pop(2);
  return true;
}

// repend: func [series value /only]
// A block! at the end of which the values of a block of simple expressions
// (values, words holding them, operators on integers: nothing to call,
// nothing that can fail) go, as reduce/into puts them.
bool repend_body(const Cell*, Cell* frame) {
  Cell* series = frame;
  const Cell* value = frame + 1;
  if (flag(frame + 2) || TYPE_OF(series) != TYPE_BLOCK || TYPE_OF(value) != TYPE_BLOCK ||
      (GET_BUFFER(series)->flags & SERIES_OWNED) || series->w2 == value->w2 ||
      !repend_stock.intact())
    return false;
  Cell code = *value;
  uint32_t end = GET_BUFFER(&code)->used() / sizeof(Cell);
  uint32_t index = code.w1;
  Cell* base = stack::top;
  if (index < end) {
    if (end - index + 8 > uint64_t(stack::CELLS_LIMIT - base)) return false;
    uint32_t n = interpreter::simple_expressions(&code, index, end, base, end - index);
    if (index < end) return false;
    stack::top = base + n;
    for (uint32_t i = 0; i < n; i++) {
      Cell* tail = block::rs_append(series, base + i);
      tail->header &= ~CELL_NEW_LINE;
    }
    stack::top = base;
  }
  series->w1 = 0;
  return true;
}

// charset: func [spec] [make bitset! spec], for a string! or a char!.
bool charset_body(const Cell*, Cell* frame) {
  uint32_t t = TYPE_OF(frame);
  if ((t != TYPE_STRING && t != TYPE_CHAR) || !charset_stock.intact()) return false;
  Cell* spec = stack::push(frame);
  Cell* proto = stack::push(make_datatype(TYPE_BITSET));
  reinterpret_cast<make_fn>(actions::lookup(TYPE_BITSET, proto, ACT_make))(proto, spec, TYPE_BITSET);
  *frame = *proto;
  stack::pop(2);
  return true;
}

// words-of: func [value] [reflect :value 'words], and values-of the same with
// 'values, for a map! or an object!, whose reflect reads the value alone.
template <uint32_t& Field>
bool reflect_body(const Cell*, Cell* frame) {
  uint32_t t = TYPE_OF(frame);
  if ((t != TYPE_MAP && t != TYPE_OBJECT) || !reflect_stock.intact()) return false;
  actions::get_reflect(frame)(frame, Field);
  return true;
}

// collect's walk of its body (its bind-keep), which rebinds the words keep
// and collected, in any letter case and of any word type, in the body and
// in every block, paren and path inside it, from their positions on.
struct keep_words {
  uint32_t keep = symbol::resolve(symbol::make("keep"));
  uint32_t collected = symbol::resolve(symbol::make("collected"));
  bool has(const Cell* c) const {
    uint32_t t = TYPE_OF(c);
    if (t < TYPE_WORD || t > TYPE_GET_WORD) return false;
    uint32_t s = symbol::resolve(c->w2);
    return s == keep || s == collected;
  }
};

inline bool walked_inside(uint32_t t) {
  return t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_PATH || t == TYPE_LIT_PATH ||
         t == TYPE_SET_PATH || t == TYPE_GET_PATH;
}

// Deeper than this (a body that holds itself among them), the Kez walk runs
// and meets the stack's limit as it always has.
constexpr int KEEP_WALK_DEPTH = 64;

// True when the walk can be done here: no series it would change is owned
// (its owner would be told of each change) and nothing lies too deep.
bool keep_walk_plain(const Cell* list, const keep_words& words, int depth) {
  if (depth > KEEP_WALK_DEPTH) return false;
  series_buffer* b = GET_BUFFER(list);
  const Cell* cells = cell_head(b);
  uint32_t n = b->used() / sizeof(Cell);
  for (uint32_t i = list->w1; i < n; i++) {
    if (words.has(cells + i) && (b->flags & SERIES_OWNED)) return false;
    if (walked_inside(TYPE_OF(cells + i)) && !keep_walk_plain(cells + i, words, depth + 1))
      return false;
  }
  return true;
}

// Where keep and collected lie in collect's context, and the spelling of
// each there: `bind` finds a word in a context by its exact spelling, so a
// word spelt otherwise (KEEP) is left as it was.
struct keep_slots {
  uint32_t keep_sym = 0, collected_sym = 0;
  int32_t keep_at = -1, collected_at = -1;
  keep_slots(node_t ctx, const keep_words& words) {
    keep_at = context::find_word(ctx, words.keep, false);
    collected_at = context::find_word(ctx, words.collected, false);
    if (keep_at >= 0) keep_sym = context::word_at(ctx, uint32_t(keep_at))->w2;
    if (collected_at >= 0) collected_sym = context::word_at(ctx, uint32_t(collected_at))->w2;
  }
};

// `bind list/1 'collected` for each such word. The slots are found before
// the walk: finding one may allocate, and nothing may move the buffers
// while the walk holds their cells.
void keep_walk(const Cell* list, const keep_words& words, node_t ctx, const keep_slots& slots) {
  series_buffer* b = GET_BUFFER(list);
  Cell* cells = cell_head(b);
  uint32_t n = b->used() / sizeof(Cell);
  for (uint32_t i = list->w1; i < n; i++) {
    Cell* c = cells + i;
    if (words.has(c)) {
      int32_t at = c->w2 == slots.keep_sym ? slots.keep_at
                   : c->w2 == slots.collected_sym ? slots.collected_at
                                                  : -1;
      if (at >= 0) {
        c->w1 = ctx;
        c->w3 = uint32_t(at);
      }
    } else if (walked_inside(TYPE_OF(c))) {
      keep_walk(c, words, ctx, slots);
    }
  }
}

// The global words collect's Kez body calls (with the typesets its type
// tests read): the compiled body calls each of them or does its work.
compiled::stock_words collect_stock{
    "func unless make block! forall case all any any-word? any-word! find to word! bind "
    "block? paren? any-path? any-path! do either head"};
// Those of the steps after the body is evaluated, which the body may redefine.
compiled::stock_words collect_tail_stock{"either head"};
// keep's, whose compiled body puts the value in as append does.
compiled::stock_words keep_stock{"either append"};

// The cell of keep's Kez body that holds [append collected :v], and the
// place of the word collected in it.
constexpr uint32_t KEEP_BRANCH = 3;
constexpr uint32_t KEEP_COLLECTED = 1;

// The cells of a block from its position, and their count.
inline const Cell* block_cells(const Cell* b, uint32_t& n) {
  series_buffer* buf = GET_BUFFER(b);
  uint32_t total = buf->used() / sizeof(Cell);
  n = b->w1 < total ? total - b->w1 : 0;
  return cell_head(buf) + b->w1;
}

// Where the steps of collect's Kez body lie in it, found once: every
// function that has this compiled body has that body, or a copy of it
// bound alike, with the same cells. `length` 0 when the body is not laid
// out as the steps expect.
struct collect_layout {
  uint32_t length = 0;
  uint32_t func_at = 0;       // keep: func [v /only] [...]
  uint32_t collected_at = 0;  // the word collected of `unless collected [...]`
  uint32_t do_at = 0;         // do body
  uint32_t either_at = 0;     // either into [collected] [head collected]
  uint32_t head_at = 0;       // its block [head collected]
  Cell keep_spec[2] = {};     // keep's spec as start-up made it

  collect_layout(const Cell* fn, const keep_words& words) {
    const Cell* body = function::more(fn) + function::MORE_BODY;
    if (TYPE_OF(body) != TYPE_BLOCK || body->w1 != 0) return;
    uint32_t n;
    const Cell* cells = block_cells(body, n);
    uint32_t at = position_in_body(fn, symbol::make("func"));
    if (at == 0 || at + 2 >= n || TYPE_OF(cells + at + 1) != TYPE_BLOCK ||
        TYPE_OF(cells + at + 2) != TYPE_BLOCK)
      return;
    uint32_t spec_n, keep_n, branch_n;
    const Cell* spec = block_cells(cells + at + 1, spec_n);
    const Cell* keep = block_cells(cells + at + 2, keep_n);
    if (spec_n != 2 || TYPE_OF(spec) != TYPE_WORD || TYPE_OF(spec + 1) != TYPE_REFINEMENT ||
        keep_n <= KEEP_BRANCH || TYPE_OF(keep + KEEP_BRANCH) != TYPE_BLOCK)
      return;
    const Cell* branch = block_cells(keep + KEEP_BRANCH, branch_n);
    if (branch_n <= KEEP_COLLECTED || TYPE_OF(branch + KEEP_COLLECTED) != TYPE_WORD ||
        symbol::resolve(branch[KEEP_COLLECTED].w2) != words.collected)
      return;
    for (uint32_t i = 0; i < n && !collected_at; i++)
      if (TYPE_OF(cells + i) == TYPE_WORD && symbol::resolve(cells[i].w2) == words.collected)
        collected_at = i;
    uint32_t head_sym = symbol::make("head");
    for (uint32_t i = 0; i < n && !head_at; i++) {
      uint32_t k;
      const Cell* first = TYPE_OF(cells + i) == TYPE_BLOCK ? block_cells(cells + i, k) : nullptr;
      if (first && k >= 1 && TYPE_OF(first) == TYPE_WORD && first->w2 == head_sym) head_at = i;
    }
    do_at = position_in_body(fn, symbol::make("do"));
    either_at = position_in_body(fn, symbol::make("either"));
    if (!collected_at || !head_at || !do_at || !either_at || either_at >= head_at) return;
    func_at = at;
    keep_spec[0] = spec[0];
    keep_spec[1] = spec[1];
    length = n;
  }

  // keep's spec still as start-up made it (spec-of hands the block out):
  // the frame that keep's compiled body reads, and the spec cache keeps share.
  bool spec_intact(const Cell* cells) const {
    uint32_t n;
    const Cell* spec = block_cells(cells + func_at + 1, n);
    return n == 2 && compiled::stock_words::same_cell(spec, keep_spec) &&
           compiled::stock_words::same_cell(spec + 1, keep_spec + 1);
  }
};

// The spec cache every keep made here shares (built from the first): each
// would build the same one from the same spec at its first call.
Cell keep_cache{TYPE_UNSET, 0, 0, 0};
// keep's compiled body, by its position in the table (0 until the first
// collect).
uint32_t keep_code = 0;

// A block grown past this many cells is left to the Kez body, whose append
// raises if memory runs out.
constexpr uint64_t MAX_KEPT = uint64_t(1) << 22;

// keep: func [v /only] [either only [append/only collected :v] [append collected :v] :v]
// its frame: v, only. collect's compiled body gives it to each keep it
// makes. The value goes at the end of the block! collected holds (that of
// the collect running now) as the append action puts it there, and the
// call's value is v, already in the result slot. Every other case is the
// Kez body's: another series, an owned block (its owner is told), no
// collect running, a block so long that memory may run out, a word of the
// Kez body redefined.
bool keep_body(const Cell* fn, Cell* frame) {
  const Cell* only = frame + 1;
  if (TYPE_OF(only) != TYPE_LOGIC || !keep_stock.intact()) return false;
  const Cell* body = function::more(fn) + function::MORE_BODY;
  uint32_t n;
  const Cell* cells = block_cells(body, n);
  if (n <= KEEP_BRANCH || TYPE_OF(cells + KEEP_BRANCH) != TYPE_BLOCK) return false;
  const Cell* word = block_cells(cells + KEEP_BRANCH, n) + KEEP_COLLECTED;
  if (n <= KEEP_COLLECTED || TYPE_OF(word) != TYPE_WORD || !word->w1 ||
      word->w3 == context::NO_INDEX)
    return false;
  const Cell* record = context::record(word->w1);
  if (!(record->header & CONTEXT_ON_STACK) || !record->w2) return false;
  const Cell* collected = stack::stack_values(record->w2) + word->w3;
  if (TYPE_OF(collected) != TYPE_BLOCK) return false;
  series_buffer* b = GET_BUFFER(collected);
  uint64_t count = !only->w1 && block::is_block_type(TYPE_OF(frame))
                       ? uint64_t(std::max(block::rs_length(frame), 0))
                       : 1;
  if ((b->flags & SERIES_OWNED) || b->used() / sizeof(Cell) + count > MAX_KEPT) return false;
  Cell* base = stack::top;
  Cell* target = stack::push(*collected);
  Cell* value = stack::push(*frame);
  actions::get_append(target)(target, value, -1, only->w1 != 0, 1);
  stack::top = base;
  return true;
}

// collect: func [body /into collected /local keep bind-keep]; its frame: body,
// into, collected, local, keep, bind-keep.
// Its Kez body's steps, each as that body takes it: keep is made by func
// from the body's own spec and body blocks, the body is evaluated by do and
// the result's head taken by head, each called as the Kez body calls it
// (their frames, their errors' places); the walk that binds keep and
// collected in the body is done here, in one pass over the body instead of
// a function call for each value in it. keep gets a compiled body too. A
// word of the Kez body redefined before the call sends it all to the Kez
// body; `either` or `head` redefined by the body evaluated (or tracing
// switched on there), the rest of it.
bool collect_body(const Cell* fn, Cell* frame) {
  static const keep_words words;
  static const collect_layout layout(fn, words);
  Cell* code = frame;
  if (TYPE_OF(code) != TYPE_BLOCK || !layout.length || !collect_stock.intact()) return false;
  // Read before anything allocates: the buffers may move after.
  uint32_t length;
  const Cell* cells = block_cells(function::more(fn) + function::MORE_BODY, length);
  // The context collect's words are bound to, from the word collected of
  // `unless collected [...]`.
  node_t ctx = fn->w1;
  if (length != layout.length || cells[layout.collected_at].w1 != ctx ||
      !layout.spec_intact(cells) || !keep_walk_plain(code, words, 0))
    return false;
  if (!keep_code) {
    keep_code = compiled::add_made(keep_body, 2);
    collector::add_root(&keep_cache);
  }
  static const Cell func_word = word::make_global(symbol::make("func"));
  static const Cell do_word = word::make_global(symbol::make("do"));
  static const Cell head_word = word::make_global(symbol::make("head"));
  Cell head_block = cells[layout.head_at];

  // The body's words see this frame's cells, as a running Kez body's do,
  // until the call ends (an error unwinding the frame puts them back too).
  struct values_guard {
    node_t ctx;
    uint32_t saved;
    ~values_guard() { context::record(ctx)->w2 = saved; }
  } pointed{ctx, stack::point_values(stack::top_frame(), ctx)};
  Cell* base = stack::top;
  // keep: func [v /only] [...]
  Cell* args = stack::push(cells[layout.func_at + 1]);
  stack::push(cells[layout.func_at + 2]);
  if (!call_as_body(fn, layout.func_at, func_word, args,
                    [] { natives::func_star(false, NO_REFINEMENTS); }))
    return true;
  frame[4] = *args;
  stack::top = base;
  Cell* more = function::more(frame + 4);
  more[function::MORE_CODE] = make_integer(int32_t(keep_code));
  if (TYPE_OF(&keep_cache) == TYPE_BLOCK) more[function::MORE_SPEC_CACHE] = keep_cache;
  else keep_cache = interpreter::spec_cache_of(frame + 4);
  if (TYPE_OF(frame + 2) == TYPE_NONE) block::make_at(frame + 2, 16);
  keep_slots slots(ctx, words);
  keep_walk(frame, words, ctx, slots);
  args = stack::push(*frame);
  if (!call_as_body(fn, layout.do_at, do_word, args,
                    [] { natives::do_star(false, NO_REFINEMENTS); }))
    return true;
  stack::top = base;
  if (trace::on || !collect_tail_stock.intact()) {
    Cell rest = function::more(fn)[function::MORE_BODY];
    rest.w1 = layout.either_at;
    compiled::run_in_frame(fn, rest);
    return true;
  }
  if (flag(frame + 1)) {
    *frame = frame[2];
    return true;
  }
  args = stack::push(frame[2]);
  if (!call_in_block(head_block, head_word, args,
                     [] { actions::entries[ACT_head - 1](NO_REFINEMENTS); }))
    return true;
  *frame = *args;
  stack::top = base;
  return true;
}

constexpr compiled::entry BODIES[] = {
    {"empty?", "data", empty_body, nullptr, true},
    {"first", "s", pick_body<1>, nullptr, true},
    {"second", "s", pick_body<2>, nullptr, true},
    {"third", "s", pick_body<3>, nullptr, true},
    {"fourth", "s", pick_body<4>, nullptr, true},
    {"fifth", "s", pick_body<5>, nullptr, true},
    {"last", "s", last_body, nullptr, true},
    {"last?", "series", last_q_body, nullptr, true},
    {"offset?", "series1 series2", offset_body},
    {"pad", "str n left with c", pad_body},
    {"sum", "values", sum_body},
    {"average", "block", average_body},
    {"repend", "series value only", repend_body},
    {"charset", "spec", charset_body},
    {"words-of", "value", reflect_body<words::words>},
    {"values-of", "value", reflect_body<words::values>},
    {"collect", "body into collected local keep", collect_body},
};

}  // namespace

std::span<const compiled::entry> series_bodies() { return BODIES; }

}  // namespace kez::boot
