// Conditionals and loops.
//
// Loops open a loop frame named <body> and clear it before each body
// evaluation, so that the body's value lands in the frame's result slot.
// After a body, a pending break or continue that landed on the loop's own
// frame is taken; anything else pending passes on at once.
#include <algorithm>

#include "evaluator/actions.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives.h"
#include "evaluator/stack.h"
#include "evaluator/trace.h"
#include "foundation/raise.h"
#include "types/image.h"
#include "types/map.h"
#include "values/block.h"
#include "values/context.h"
#include "values/error_ids.h"
#include "values/number_support.h"
#include "values/simple_types.h"
#include "values/string.h"
#include "values/symbol.h"
#include "values/word.h"
#include "values/words.h"

namespace kez::natives {

namespace {

using stack::arg;

// A float! count becomes an integer! by truncation toward zero; a float
// outside 32 bits (or NaN) raises out-of-range rather than quietly running
// no iteration.
inline __attribute__((always_inline)) int32_t loop_count(Cell* c) {
  if (TYPE_OF(c) == TYPE_FLOAT) {
    double d = get_float(c);
    if (!(d > -2147483649.0 && d < 2147483648.0)) {
      Cell v = *c;
      fire(err::SCRIPT, err::script::OUT_OF_RANGE, &v);
    }
    *c = make_integer(int32_t(d));
  }
  return get_integer(c);
}

stack::call_frame* open_loop() {
  stack::open_loop_frame(&words::body_marker_word);
  stack::set_last_clear(&unset_value);
  return stack::top_frame();
}

// The series forall accepts: the block kinds, strings and their kin,
// binary, vector and image.
bool is_series(uint32_t t) {
  return block::is_block_type(t) || string::is_string_type(t) || t == TYPE_BINARY ||
         t == TYPE_VECTOR || t == TYPE_IMAGE;
}

bool more(const Cell* series) {
  uint32_t t = TYPE_OF(series);
  if (t == TYPE_IMAGE) return series->w1 < image::pixel_count(series);
  series_buffer* b = GET_BUFFER(series);
  return uint64_t(series->w1) * b->unit() < b->used();
}

// A loop's word set to `v`, as word::set sets it. A global word, the
// commonest loop word, is stored straight into its slot.
inline __attribute__((always_inline)) void set_loop_word(Cell* word, const Cell* v) {
  if (!context::set_global(word, v)) word::set(word, v);
}

// Sets `word` to the element at the head of the block `series` and steps
// it; false at the end.
inline __attribute__((always_inline)) bool block_next(Cell* series, Cell* word) {
  series_buffer* b = GET_BUFFER(series);
  if (series->w1 >= b->used() / sizeof(Cell)) return false;
  Cell v = cell_head(b)[series->w1];
  set_loop_word(word, &v);
  series->w1++;
  return true;
}

// Sets `word` to the element at the series head and steps it; false at
// the end. (A block never comes here: step_on steps it.)
bool foreach_next(Cell* series, Cell* word) {
  if (!more(series)) return false;
  Cell* probe = stack::push(*series);
  actions::get_pick(probe)(probe, 1, nullptr);
  Cell v = *probe;
  stack::pop(1);
  word::set(word, &v);
  series->w1++;
  return true;
}

// The loop words may be word!, set-word!, lit-word! or get-word!.
bool is_loop_word(uint32_t t) { return word::is_any_word(t) && t != TYPE_REFINEMENT; }

void check_loop_words(const Cell* words) {
  Cell list = *words;
  int32_t n = block::rs_length(&list);
  for (int32_t i = 0; i < n; i++) {
    Cell w = block::rs_head(&list)[i];
    if (!is_loop_word(TYPE_OF(&w))) fire(err::SCRIPT, err::script::INVALID_ARG, &w);
  }
}

}  // namespace

void set_many(const Cell* words, const Cell* values, int32_t count, bool any, bool only,
              bool some);

namespace {

// The loop words stored straight into their slots, as set_many would store
// them, when no word is an object's (no owner to tell) and every word has
// a slot and its value is not unset (which raises); false, with nothing
// set, otherwise.
bool set_plain(const Cell* words, const Cell* series, int32_t n) {
  constexpr int32_t MOST = 8;
  if (n > MOST) return false;
  series_buffer* wb = GET_BUFFER(words);
  if (words->w1 + uint32_t(n) > wb->used() / sizeof(Cell)) return false;
  const Cell* w = cell_head(wb) + words->w1;
  series_buffer* sb = GET_BUFFER(series);
  uint32_t left = sb->used() / sizeof(Cell) - series->w1;
  const Cell* v = cell_head(sb) + series->w1;
  Cell* slots[MOST];
  for (int32_t i = 0; i < n; i++) {
    if (!is_loop_word(TYPE_OF(&w[i]))) return false;
    if (uint32_t(i) < left && TYPE_OF(&v[i]) == TYPE_UNSET) return false;
    // A global word's slot, the commonest, is at a fixed place.
    if (w[i].w1 == context::global_node && w[i].w3 != context::NO_INDEX) {
      slots[i] = context::global_slot(w[i].w3);
      continue;
    }
    if (!w[i].w1 || w[i].w3 == context::NO_INDEX || context::kind(w[i].w1) == CONTEXT_OBJECT)
      return false;
    Cell* vals = context::values(w[i].w1);
    if (!vals) return false;
    slots[i] = vals + w[i].w3;
  }
  for (int32_t i = 0; i < n; i++) {
    context::slot_written(w[i].w1, w[i].w3);  // a global loop word: a watched one moves the epoch
    *slots[i] = uint32_t(i) < left ? v[i] : none_value;
  }
  return true;
}

// Sets the n loop words from the series head and moves the head n further
// (also when fewer than n elements were left); false at the end.
bool foreach_next_multi(Cell* series, Cell* words, int32_t n) {
  uint32_t t = TYPE_OF(series);
  if (t == TYPE_MAP) {
    if (n != 2) fire(err::SCRIPT, err::script::INVALID_ARG, words);
    if (!map::foreach_step(words, series, n)) return false;
  } else if (block::is_block_type(t)) {
    if (!set_plain(words, series, n)) set_many(words, series, n, false, false, false);
  } else {
    for (int32_t i = 0; i < n && i < block::rs_length(words); i++) {
      Cell* probe = stack::push(*series);
      actions::get_pick(probe)(probe, i + 1, nullptr);
      Cell v = *probe;
      stack::pop(1);
      Cell w = block::rs_head(words)[i];
      word::set(&w, &v);
    }
  }
  series->w1 += uint32_t(n);
  return true;
}

// foreach_next_multi for a block, without more()'s tests of the series'
// kind.
inline __attribute__((always_inline)) bool block_next_multi(Cell* series, Cell* words,
                                                            int32_t n) {
  if (series->w1 >= GET_BUFFER(series)->used() / sizeof(Cell)) return false;
  if (!set_plain(words, series, n)) set_many(words, series, n, false, false, false);
  series->w1 += uint32_t(n);
  return true;
}

// One step of foreach or remove-each: n words of a block, or the single
// word when n is 0.
__attribute__((noinline)) bool step(Cell* series, Cell* words, int32_t n) {
  if (n == 0) return foreach_next(series, words);
  if (!more(series)) return false;
  return foreach_next_multi(series, words, n);
}

// What foreach and remove-each step through: cells below the loop's frame,
// which nothing here moves. `width`: the values remove-each takes out.
struct stepping {
  Cell* series;
  Cell* words;
  int32_t n;
  uint32_t width;
};

// step() as run_loop calls it.
bool step_on(void* state) {
  auto* s = static_cast<stepping*>(state);
  // A block, the commonest, with no call: the other series' work out of
  // line keeps this one's frame small.
  Cell* series = s->series;
  if (TYPE_OF(series) == TYPE_BLOCK) {
    if (s->n == 0) return block_next(series, s->words);
    return block_next_multi(series, s->words, s->n);
  }
  return step(series, s->words, s->n);
}

// The number of loop words (0 for a single word), after the checks.
int32_t loop_words(Cell* words, const Cell* series) {
  if (TYPE_OF(words) != TYPE_BLOCK) {
    if (TYPE_OF(series) == TYPE_MAP) fire(err::SCRIPT, err::script::INVALID_ARG, words);
    return 0;
  }
  int32_t n = block::rs_length(words);
  if (n < 1) fire(err::SCRIPT, err::script::INVALID_ARG, words);
  check_loop_words(words);
  return n;
}

}  // namespace

// Sets each word of `words` to the matching value (pick i, none past the
// end), or every word to `values` itself when it is no block or `only`.
// Every element must be a word kind, whatever the values.
void set_many(const Cell* words_in, const Cell* values_in, int32_t count, bool any, bool only,
              bool some) {
  Cell words = *words_in;
  Cell values = *values_in;
  bool spread = block::is_block_type(TYPE_OF(&values)) && !only;
  int32_t nvalues = spread ? block::rs_length(&values) : 0;
  count = std::min(count, block::rs_length(&words));
  for (int32_t i = 0; i < count; i++) {
    Cell w = block::rs_head(&words)[i];
    if (!is_loop_word(TYPE_OF(&w))) fire(err::SCRIPT, err::script::INVALID_ARG, &w);
    if (spread && i < nvalues && !any && TYPE_OF(block::rs_head(&values) + i) == TYPE_UNSET)
      fire(err::SCRIPT, err::script::NEED_VALUE, &w);
  }
  // An on-change handler run by word::set may change either block: both
  // are measured again before each read.
  for (int32_t i = 0; i < count && i < block::rs_length(&words); i++) {
    Cell w = block::rs_head(&words)[i];
    Cell v = !spread ? values
             : i < block::rs_length(&values) ? block::rs_head(&values)[i]
                                              : none_value;
    if (some && TYPE_OF(&v) == TYPE_NONE) continue;
    word::set(&w, &v);
    if (i < block::rs_length(&words)) block::rs_head(&words)[i] = w;
  }
}

namespace {
// The block of `if` or `unless`, once its condition let it run.
void run_then_block(const Cell* block) {
  Cell body = *block;
  interpreter::run_block(&body, false);
}
}  // namespace

void if_star(bool, const int32_t*) {
  if (logic::falsy(arg(0))) {
    stack::top = arg(0) + 1;
    none::box();
    return;
  }
  run_then_block(arg(1));
}

void unless_chosen(const Cell* block) { memory_guarded<run_then_block>(block); }

void unless_star(bool, const int32_t*) {
  if (!logic::falsy(arg(0))) {
    stack::top = arg(0) + 1;
    none::box();
    return;
  }
  run_then_block(arg(1));
}

void either_star(bool, const int32_t*) {
  Cell body = logic::true_q() ? *arg(1) : *arg(2);
  interpreter::run_block(&body, false);
}

// The values of any's and all's block, one at a time. Simple expressions
// (untraced) are computed a few at once, with no frame, as reduce computes
// them: nothing in them can fail or be seen, so computing one past the
// value that ends the walk shows nothing.
struct block_values {
  static constexpr uint32_t ROOM = 4;
  Cell* code;
  uint32_t index, end;
  Cell simple[ROOM];
  uint32_t taken = 0, count = 0;

  explicit block_values(Cell* code_in)
      : code(code_in), index(code_in->w1), end(GET_BUFFER(code_in)->used() / sizeof(Cell)) {}
  bool more() const { return taken < count || index < end; }
  // The next value, in `out`; false when an exit is pending.
  bool next(Cell* out) {
    if (taken == count) {
      taken = 0;
      count = interpreter::simple_expressions(code, index, end, simple, ROOM);
    }
    if (taken < count) {
      *out = simple[taken++];
      return true;
    }
    index = interpreter::eval_next(code, index, end, true);
    if (stack::pending()) return false;
    *out = *(stack::top - 1);
    stack::pop(1);
    // Evaluated code may have shortened its own block.
    end = std::min<uint32_t>(end, GET_BUFFER(code)->used() / sizeof(Cell));
    return true;
  }
};

void any_star(bool, const int32_t*) {
  block_values values(stack::push(*arg(0)));
  while (values.more()) {
    Cell v;
    if (!values.next(&v)) return;
    if (!logic::falsy(&v)) {
      *arg(0) = v;
      stack::top = arg(0) + 1;
      return;
    }
  }
  stack::top = arg(0) + 1;
  none::box();
}

void all_star(bool, const int32_t*) {
  block_values values(stack::push(*arg(0)));
  if (!values.more()) {
    stack::top = arg(0) + 1;
    none::box();
    return;
  }
  Cell last = none_value;
  while (values.more()) {
    if (!values.next(&last)) return;
    if (logic::falsy(&last)) {
      stack::top = arg(0) + 1;
      none::box();
      return;
    }
  }
  *arg(0) = last;
  stack::top = arg(0) + 1;
}

void while_star(bool, const int32_t*) {
  Cell cond = *arg(0), body = *arg(1);
  stack::call_frame* loop = open_loop();
  if (interpreter::run_loop(&body, loop, -1, &cond) == 1) return;
  stack::pop_frame_return();
  unset::box();
}

void until_star(bool, const int32_t*) {
  Cell body = *arg(0);
  stack::call_frame* loop = open_loop();
  if (interpreter::run_loop(&body, loop, -1, nullptr, nullptr, nullptr, true) == 1) return;
  stack::pop_frame_return();
}

void loop_star(bool, const int32_t*) {
  int32_t count = loop_count(arg(0));
  if (count <= 0) {
    none::box();
    return;
  }
  Cell body = *arg(1);
  stack::call_frame* loop = open_loop();
  if (interpreter::run_loop(&body, loop, count) == 1) return;
  stack::pop_frame_return();
}

void repeat_star(bool, const int32_t*) {
  int32_t count = loop_count(arg(1));
  if (count <= 0) {
    none::box();
    return;
  }
  Cell body = *arg(2);
  *arg(1) = make_integer(0);
  // Each step counts on and sets the word (the counter is a cell of the
  // frame, the word a copy: nothing here moves).
  Cell word = *arg(0);
  interpreter::word_steps steps{arg(1), &word, interpreter::STEP_COUNT};
  stack::call_frame* loop = open_loop();
  if (interpreter::run_word_loop(&body, loop, count, &steps) == 1) return;
  stack::pop_frame_return();
}

void forever_star(bool, const int32_t*) {
  Cell body = *arg(0);
  stack::call_frame* loop = open_loop();
  if (interpreter::run_loop(&body, loop, -1) == 1) return;
  stack::pop_frame_return();
}

void foreach_star(bool, const int32_t*) {
  Cell* series = stack::push(*arg(1));
  Cell* words = stack::push(*arg(0));
  Cell body = *arg(2);
  int32_t n = loop_words(words, series);
  stepping state{series, words, n, 0};
  stack::call_frame* loop = open_loop();
  // One word over a block, a string or a binary, the commonest, is
  // stepped by the loop itself.
  uint32_t t = TYPE_OF(series);
  bool text = string::is_string_type(t) || t == TYPE_BINARY;
  interpreter::word_steps steps{series, words,
                                text ? interpreter::STEP_TEXT : interpreter::STEP_BLOCK};
  uint32_t r = n == 0 && (t == TYPE_BLOCK || text)
                   ? interpreter::run_word_loop(&body, loop, -1, &steps)
                   : interpreter::run_loop(&body, loop, -1, nullptr, step_on, &state);
  if (r == 1) return;
  stack::pop_frame_return();
}

void forall_star(bool, const int32_t*) {
  Cell word = *arg(0), body = *arg(1);
  const Cell* v = context::get(&word);
  if (TYPE_OF(v) == TYPE_UNSET) fire(err::SCRIPT, err::script::NO_VALUE, &word);
  Cell* start = stack::push(*v);
  if (!is_series(TYPE_OF(start))) numbers::expect_arg(start, "word");
  stack::push(word);
  // Each step but the first moves the word's series on (the body may have
  // set it to anything), then tests for more.
  struct walking {
    Cell word;
    const Cell* start;  // a cell below the loop's frame: nothing here moves
    bool started;
  } state{word, start, false};
  auto next = [](void* p) {
    auto* w = static_cast<walking*>(p);
    Cell* now = context::get(&w->word);  // nothing below allocates: it stays put
    if (w->started) {
      if (!is_series(TYPE_OF(now)) || now->w2 != w->start->w2) {
        Cell bad = *now;
        fire(err::SCRIPT, err::script::BAD_LOOP_SERIES, &bad);
      }
      now->w1++;
    }
    w->started = true;
    return more(now);
  };
  stack::call_frame* loop = open_loop();
  uint32_t r = interpreter::run_loop(&body, loop, -1, nullptr, next, &state);
  if (r == 1) return;
  if (r != RAISE_BREAK) word::set(&word, start);
  stack::pop_frame_return();
}

namespace {

// remove-each takes the values out one record at a time, each removal
// moving the rest of the series: a body that is truthy for a share of a
// long series costs time in the square of its length. When nothing the
// body can do reaches the series (sealed_loop), no one sees it between two
// steps, and the records kept are moved down once each instead, the rest
// closed up at the end (by `compacting`): the series comes out as the
// removals one by one would leave it.

// Types that reach no other series or context: a block's elements of these
// types, set to the loop words, lead the body nowhere else.
constexpr uint64_t LEAF_TYPES =
    uint64_t(1) << TYPE_NONE | uint64_t(1) << TYPE_LOGIC | uint64_t(1) << TYPE_STRING |
    uint64_t(1) << TYPE_FILE | uint64_t(1) << TYPE_URL | uint64_t(1) << TYPE_CHAR |
    uint64_t(1) << TYPE_INTEGER | uint64_t(1) << TYPE_FLOAT | uint64_t(1) << TYPE_LIT_WORD |
    uint64_t(1) << TYPE_REFINEMENT | uint64_t(1) << TYPE_ISSUE | uint64_t(1) << TYPE_DATATYPE |
    uint64_t(1) << TYPE_BITSET | uint64_t(1) << TYPE_TYPESET | uint64_t(1) << TYPE_PAIR |
    uint64_t(1) << TYPE_PERCENT | uint64_t(1) << TYPE_TUPLE | uint64_t(1) << TYPE_BINARY |
    uint64_t(1) << TYPE_TIME | uint64_t(1) << TYPE_TAG | uint64_t(1) << TYPE_EMAIL |
    uint64_t(1) << TYPE_DATE | uint64_t(1) << TYPE_MONEY;
inline bool leaf_type(uint32_t t) { return t < 64 && (LEAF_TYPES >> t) & 1; }

// The natives and actions a sealed body may call: they read their
// arguments, or run the body's own blocks, and nothing else.
bool sealed_function(const Cell* v) {
  uint32_t t = TYPE_OF(v);
  if (t == TYPE_OP) t = (v->header >> OP_TYPE_SHIFT) & 0xFF;
  if (t == TYPE_NATIVE) {
    switch (v->w1) {
      case ID_IF: case ID_UNLESS: case ID_EITHER: case ID_ANY: case ID_ALL:
      case ID_EQUAL_Q: case ID_NOT_EQUAL_Q: case ID_STRICT_EQUAL_Q: case ID_LESSER_Q:
      case ID_GREATER_Q: case ID_LESSER_OR_EQUAL_Q: case ID_GREATER_OR_EQUAL_Q: case ID_NOT:
      case ID_TYPE_Q: case ID_NEGATIVE_Q: case ID_POSITIVE_Q: case ID_ZERO_Q:
        return true;
      default: return false;
    }
  }
  if (t == TYPE_ACTION) {
    switch (int(v->w1)) {
      case ACT_absolute: case ACT_add: case ACT_divide:
      case ACT_multiply: case ACT_negate: case ACT_remainder:
      case ACT_subtract: case ACT_even_q: case ACT_odd_q:
      case ACT_and_t: case ACT_or_t: case ACT_xor_t:
      case ACT_find: case ACT_select: case ACT_pick:
      case ACT_length_q: case ACT_head_q: case ACT_tail_q:
      case ACT_index_q:
        return true;
      default: return false;
    }
  }
  return false;
}

// Whether the code of `block` (and of the blocks and parens in it, a few
// deep) reaches nothing but the loop words (`words`, n of them, or the one
// word when n is 0), the sealed functions and literals that lead nowhere,
// none of them the series `target` itself.
bool sealed_code(const Cell* block, const Cell* words, int32_t n, node_t target, int depth) {
  if (depth > 8 || block->w2 == target) return false;
  series_buffer* b = GET_BUFFER(block);
  const Cell* loop = n ? cell_head(GET_BUFFER(words)) + words->w1 : words;
  int32_t count = n ? n : 1;
  for (const Cell *c = cell_head(b) + block->w1, *end = cell_head(b) + b->used() / sizeof(Cell);
       c < end; c++) {
    uint32_t t = TYPE_OF(c);
    if (t == TYPE_BLOCK || t == TYPE_PAREN) {
      if (!sealed_code(c, words, n, target, depth + 1)) return false;
    } else if (t == TYPE_WORD || t == TYPE_GET_WORD) {
      bool own = false;
      for (int32_t i = 0; i < count && !own; i++) own = loop[i].w1 == c->w1 && loop[i].w3 == c->w3;
      if (own) continue;
      if (!c->w1 || c->w3 == context::NO_INDEX || c->w3 >= context::size(c->w1)) return false;
      Cell* vals = context::values(c->w1);
      if (!vals || !sealed_function(vals + c->w3)) return false;
    } else if (!leaf_type(t)) {
      return false;
    }
  }
  return true;
}

// Whether remove-each over `series` with that body may keep its removals
// for `compacting`: a block of leaf values, a string or a binary, which no
// object owns (it hears each removal), and a sealed body, untraced (a
// tracer could look at the series between two steps).
bool sealed_loop(const Cell* series, const Cell* words, int32_t n, const Cell* body) {
  if (trace::on) return false;
  uint32_t t = TYPE_OF(series);
  if (t != TYPE_BLOCK && t != TYPE_STRING && t != TYPE_BINARY) return false;
  series_buffer* b = GET_BUFFER(series);
  if (b->flags & SERIES_OWNED) return false;
  if (t == TYPE_BLOCK) {
    for (const Cell *c = cell_head(b) + series->w1, *end = cell_head(b) + b->used() / sizeof(Cell);
         c < end; c++)
      if (!leaf_type(TYPE_OF(c))) return false;
  }
  return sealed_code(body, words, n, series->w2, 0);
}

// The removals of a sealed remove-each: the records judged so far end at
// `done`, those kept were moved down to end at `kept` (positions from the
// buffer's head, in elements); the rest is closed up behind them when the
// loop ends, an error included.
struct compacting {
  node_t node;
  uint32_t kept;
  uint32_t done;
  uint32_t width;
  bool closed = false;

  uint32_t length() const {
    series_buffer* b = memory::buffer(node);
    return b->used() / b->unit();
  }
  void move(uint32_t to, uint32_t from, uint32_t count) const {
    series_buffer* b = memory::buffer(node);
    uint32_t unit = b->unit();
    if (to != from && count)
      std::memmove(b->head_ptr() + uint64_t(to) * unit, b->head_ptr() + uint64_t(from) * unit,
                   uint64_t(count) * unit);
  }
  // The record after `done` was judged: kept unless the body was truthy.
  void judge(bool remove) {
    uint32_t len = length();
    uint32_t count = std::min(width, len > done ? len - done : 0);
    if (!remove) {
      move(kept, done, count);
      kept += count;
    }
    done += count;
  }
  void close() {
    if (closed) return;
    closed = true;
    uint32_t len = length();
    if (done > len) done = len;
    move(kept, done, len - done);
    series_buffer* b = memory::buffer(node);
    b->tail = b->head + (kept + len - done) * b->unit();
  }
  ~compacting() { close(); }
};

// What remove-each's steps share: the walk, and the removals a sealed
// loop keeps (closed from the start, doing nothing, for any other loop).
struct removing {
  stepping walk;
  compacting removals;
};

// A truthy value of the body removes the values it was given: at once,
// by the remove action, or, in a sealed loop, when the loop ends.
bool remove_now(void* p) {
  auto* r = &static_cast<removing*>(p)->walk;
  if (logic::falsy(stack::arguments())) return true;
  uint32_t back = std::min<uint32_t>(r->series->w1, r->width);
  r->series->w1 -= back;
  Cell* target = stack::push(*r->series);
  Cell part = make_integer(int32_t(back));
  actions::get_remove(target)(target, back > 1 ? &part : nullptr, nullptr);
  r->series->w1 = target->w1;
  stack::pop(1);
  return true;
}
bool remove_later(void* p) {
  static_cast<removing*>(p)->removals.judge(!logic::falsy(stack::arguments()));
  return true;
}

}  // namespace

void remove_each_star(bool, const int32_t*) {
  Cell* series = stack::push(*arg(1));
  Cell* words = stack::push(*arg(0));
  Cell body = *arg(2);
  int32_t n = loop_words(words, series);
  uint32_t width = uint32_t(n ? n : 1);
  bool sealed = sealed_loop(series, words, n, &body);
  removing state{{series, words, n, width},
                 {series->w2, series->w1, series->w1, width, !sealed}};
  auto next = [](void* p) { return step_on(&static_cast<removing*>(p)->walk); };
  stack::call_frame* loop = open_loop();
  uint32_t r = interpreter::run_loop(&body, loop, -1, nullptr, next, &state, false,
                                     sealed ? remove_later : remove_now);
  state.removals.close();
  if (r == 1) return;
  stack::pop_frame_return();
  // The result is the series at its starting position.
  *arg(0) = *arg(1);
  stack::top = arg(0) + 1;
}

namespace {

// The block after the case at `i` among the `n` cells from `head`: the
// chosen one, or nullptr when none follows.
inline const Cell* block_after(const Cell* head, int32_t i, int32_t n) {
  for (int32_t k = i + 1; k < n; k++)
    if (TYPE_OF(head + k) == TYPE_BLOCK) return head + k;
  return nullptr;
}

// choose_case for a word, equal to a word case when their symbols are, in
// any case: the value's canonical symbol is found once.
__attribute__((noinline)) const Cell* choose_word_case(const Cell& value, const Cell* head,
                                                        int32_t n) {
  uint32_t canon = symbol::resolve(value.w2);
  for (int32_t i = 0; i < n; i++) {
    const Cell* c = head + i;
    if (TYPE_OF(c) == TYPE_WORD && (c->w2 == value.w2 || symbol::resolve(c->w2) == canon))
      return block_after(head, i, n);
  }
  return nullptr;
}

// choose_case for an integer, the commonest: compared here, in place, as
// nothing is called that could move the cases.
inline __attribute__((always_inline)) const Cell* choose_integer_case(int32_t value,
                                                                     const Cell* cases) {
  int32_t n = block::rs_length(cases);
  const Cell* head = block::rs_abs_at(cases, cases->w1);
  for (int32_t i = 0; i < n; i++) {
    const Cell* c = head + i;
    if (TYPE_OF(c) == TYPE_INTEGER && get_integer(c) == value) return block_after(head, i, n);
  }
  return nullptr;
}

// switch_choice, made in place in the native.
inline __attribute__((always_inline)) const Cell* choose_case(const Cell* value_in,
                                                             const Cell* cases_in) {
  uint32_t type = TYPE_OF(value_in);
  if (type == TYPE_INTEGER) return choose_integer_case(get_integer(value_in), cases_in);
  if (type == TYPE_BLOCK) return nullptr;
  Cell value = *value_in;
  Cell cases = *cases_in;
  // Each case is read once, in place: a comparison the type's action makes
  // is taken on a copy, the cells read again after it.
  int32_t n = block::rs_length(&cases);
  const Cell* head = block::rs_head(&cases);
  if (type == TYPE_WORD) return choose_word_case(value, head, n);
  for (int32_t i = 0; i < n; i++) {
    const Cell* c = head + i;
    if (TYPE_OF(c) != type) continue;
    Cell key = *c;
    bool equal = actions::compare(&key, &value, COMP_EQUAL);
    head = block::rs_head(&cases);
    if (!equal) continue;
    return block_after(head, i, n);
  }
  return nullptr;
}

}  // namespace

const Cell* switch_choice(const Cell* value, const Cell* cases) {
  return choose_case(value, cases);
}

namespace {
void run_switch_choice(const Cell* chosen) {
  Cell body = *chosen;
  interpreter::run_chosen(&body, false);
}
}  // namespace

void switch_chosen(const Cell* chosen) { memory_guarded<run_switch_choice>(chosen); }

void switch_star(bool, const int32_t* refs) {
  if (const Cell* found = choose_case(arg(0), arg(1))) {
    run_switch_choice(found);
  } else if (refs[0] >= 0) {
    Cell body = stack::arguments()[refs[0]];
    interpreter::run_chosen(&body, false);
  } else {
    none::box();
  }
}

namespace {
// case's frame over its arguments, as its conditions and chosen blocks run
// in it: a copy of its block, then a frame of its own. Opened by case
// itself, and by the evaluator for a block it chose (case_chosen).
Cell* open_case_frame() {
  Cell* code = stack::push(*arg(0));
  stack::open_native_frame(&words::anon_marker_word);
  return code;
}

// case's value, `result`, once its frame closes.
void close_case_frame(const Cell& result) {
  stack::pop_frame();
  *arg(0) = result;
  stack::top = arg(0) + 1;
}

// A chosen block run in case's frame, its value kept; false when an exit
// is pending.
bool run_case_block(const Cell* chosen, Cell* result) {
  Cell next = *chosen;
  interpreter::run_chosen(&next, true);
  if (stack::pending()) return false;
  *result = *(stack::top - 1);
  stack::pop(1);
  return true;
}

void run_case_choice(const Cell* chosen) {
  Cell block = *chosen;
  open_case_frame();
  Cell result;
  if (run_case_block(&block, &result)) close_case_frame(result);
}
}  // namespace

void case_chosen(const Cell* chosen) { memory_guarded<run_case_choice>(chosen); }

void case_star(bool, const int32_t* refs) {
  bool all = refs[0] >= 0;
  uint32_t end = GET_BUFFER(arg(0))->used() / sizeof(Cell);
  uint32_t i = arg(0)->w1;
  if (i >= end) {
    stack::push(*arg(0));
    none::box();
    return;
  }
  Cell* code = open_case_frame();
  Cell result = none_value;
  bool found = false;
  while (i < end) {
    found = false;
    // A condition that is a simple expression (untraced) is computed with
    // no frame: nothing in it can fail or be seen.
    Cell cond;
    if (!interpreter::simple_expressions(code, i, end, &cond, 1)) {
      i = interpreter::eval_next(code, i, end, true);
      if (stack::pending()) return;
      cond = *(stack::top - 1);
      stack::pop(1);
    }
    if (i >= end) {
      Cell w = word::make_global(words::case_);
      fire(err::SCRIPT, err::script::NEED_VALUE, &w);
    }
    if (TYPE_OF(&cond) == TYPE_UNSET) fire(err::SCRIPT, err::script::NO_RETURN);
    if (logic::falsy(&cond)) {
      i++;
      continue;
    }
    const Cell* next = block::rs_abs_at(code, i);
    if (TYPE_OF(next) == TYPE_BLOCK) {
      if (!run_case_block(next, &result)) return;
      i++;
    } else {
      i = interpreter::eval_next(code, i, end, true);
      if (stack::pending()) return;
      result = *(stack::top - 1);
      stack::pop(1);
    }
    found = true;
    if (!all) break;
    end = std::min<uint32_t>(end, GET_BUFFER(code)->used() / sizeof(Cell));
  }
  close_case_frame(found ? result : none_value);
}

}  // namespace kez::natives
