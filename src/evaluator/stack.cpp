// The value stack and call frames.
//
// Invariants: bottom <= arguments() <= top < cells_limit while no frame is
// being unwound; frames pop strictly in reverse order of opening; a function
// context whose values a body pointed at its frame gets its saved values
// back when that body ends (or the frame is popped) and when the frame is
// unwound.
#include "evaluator/stack.h"

#include <array>
#include <cstdlib>

#include "evaluator/actions.h"
#include "foundation/memory.h"
#include "values/string.h"
#include "values/context.h"
#include "values/cycles.h"
#include "values/error.h"
#include "values/symbol.h"
#include "values/word.h"
#include "values/words.h"

namespace kez::stack {

cell_storage cells_buffer;
frame_storage frames_buffer;
Cell* top = nullptr;
Cell* cells_limit = nullptr;
call_frame* frames_top = nullptr;
call_frame* frames_limit = nullptr;
call_frame* raise_frame = nullptr;
uint32_t raise_code = 0;
Cell stack_block{TYPE_UNSET, 0, 0, 0};
Cell frames_block{TYPE_UNSET, 0, 0, 0};

namespace {

// Cells given back on overflow so that the error itself can be built.
constexpr uint32_t OVERFLOW_SLACK = 5;

// Gives back the slack, but only cells of the top frame: the error is built
// above what the frames below it still hold (a set-word waiting for its
// value keeps its word there), and the top frame is unwound by the error.
void give_back_slack() {
  Cell* args = arguments();
  top = top - args < ptrdiff_t(OVERFLOW_SLACK) ? args : top - OVERFLOW_SLACK;
}
Cell* cells_end = nullptr;          // the buffer's real end
call_frame* frames_end = nullptr;

// Lets the error being built use the reserve; raise_error takes it back.
void open_reserve() {
  cells_limit = cells_end;
  frames_limit = frames_end;
}

// Pushes the error being raised. The cells of the unwound frames stay, but
// a stack overflow leaves them at the limit: the error then takes the last
// cell below the limit, so that pushing it can never raise again once the
// frames are unwound to the catching try (a second overflow there would
// escape that try). The catcher sets its own top at once.
Cell* push_raised(const Cell& error) {
  if (top >= cells_limit) top = cells_limit - 1;
  *top = error;
  return top++;
}

bool anonymous(const call_frame* f) {
  uint32_t s = f->symbol();
  return s == words::body_marker || s == words::anon_marker;
}

void restore_values(const call_frame* f) {
  if (f->kind() == FRAME_FUNCTION) restore_frame_values(f);
}

}  // namespace

void init() {
  node_t cells = memory::adopt_fixed_series(&cells_buffer.header, sizeof cells_buffer.cells, 16);
  stack_block = make_series(TYPE_BLOCK, cells);
  node_t frames =
      memory::adopt_fixed_series(&frames_buffer.header, sizeof frames_buffer.frames, 16);
  frames_block = make_series(TYPE_BLOCK, frames);
  series_buffer* b = memory::buffer(cells);
  top = cells_of(b);
  cells_end = bottom + b->size / sizeof(Cell);
  cells_limit = cells_end - RESERVE_CELLS;
  frames_top = frames_bottom;
  *base_frame = call_frame{};
  set_arguments(top);
  frames_end = FRAMES_END;
  frames_limit = frames_end - RESERVE_FRAMES;
}

namespace {
// Reports an error nothing catches and ends the process. The report may use
// the reserve: that of a stack overflow is made where the stack is full.
[[noreturn]] void report_uncaught(const Cell& error) {
  open_reserve();
  error::print_uncaught(push_raised(error));
  runtime::exit_process(-2);
}

// Raises stack-overflow with the reserve opened for building the error; an
// overflow while the reserve is already open is fatal.
[[noreturn]] void raise_overflow(bool reserve_open) {
  give_back_slack();
  cycles::reset();
  if (reserve_open) runtime::runtime_error(19, KEZ_ERROR_LOCATION());
  open_reserve();
  fire(err::INTERNAL, err::internal::STACK_OVERFLOW);
}
}  // namespace

void overflow() {
  if (top < cells_limit) return;
  raise_overflow(cells_limit == cells_end);
}

void settle_try_result() {
  Cell* t = top_cell();
  Cell* args = arguments();
  if (TYPE_OF(t) == TYPE_ERROR) *args = *t;
  top = args + 1;
}

void frames_overflow() {
  if (frames_top < frames_limit) return;
  raise_overflow(frames_limit == frames_end);
}

void set_return_target(bool flag) {
  if (flag) top_frame()->header |= FRAME_RETURN_TARGET;
  else top_frame()->header &= ~FRAME_RETURN_TARGET;
}

void set_evaluated_flag() { top_frame()->header |= FRAME_EVALUATED; }

call_frame* claim_return_target() {
  if (frames_top - frames_bottom < 2) return nullptr;
  call_frame* f = frames_top - 2;
  if (f->header & FRAME_RETURN_TARGET) return nullptr;
  f->header |= FRAME_RETURN_TARGET;
  return f;
}

void release_return_target(call_frame* f) {
  if (f) f->header &= ~FRAME_RETURN_TARGET;
}

bool eval_q(call_frame* frame, bool one_level) {
  call_frame* f = (frame ? frame : top_frame()) - 1;
  for (; f >= frames_bottom; f--) {
    if (f->header & FRAME_EVALUATED) return true;
    if (one_level) return false;
  }
  return false;
}

void pop_frame_drop() {
  call_frame* f = --frames_top;
  top = args_of(f);  // the popped frame's own first cell
  if (frames_top == frames_bottom) {
    top = bottom;
    set_arguments(bottom);
  }
  restore_values(f);
}

// Errors ---------------------------------------------------------------------

void raise_error(Cell* error_in) {
  prepare_error(error_in);
  runtime::throw_code(RAISE_ERROR);
}

void prepare_error(Cell* error_in) {
  Cell error = *error_in;
  Cell* saved_top = top;
  if (frames_top > frames_bottom) {
    if (TYPE_OF(error::field(&error, error::FIELD_WHERE)) == TYPE_NONE) {
      Cell where = get_call_word();
      *error::field(&error, error::FIELD_WHERE) = where;
    }
    // Taking the call trace still needs the reserve when the error is a
    // stack overflow: closing it first would overflow again, for ever.
    set_error_frame(&error);
    call_frame* f = frames_top - 1;
    while (f > frames_bottom && f->kind() != FRAME_TRY && f->kind() != FRAME_TRY_ALL) {
      restore_values(f);
      f--;
    }
    if (f->kind() != FRAME_TRY && f->kind() != FRAME_TRY_ALL && runtime::error_catchers == 0) {
      restore_values(f);
      frames_top = frames_bottom;
      set_arguments(bottom);
      top = saved_top;
      report_uncaught(error);
    }
    // Pop the try frame too; the cells above stay so that nothing the error
    // refers to is overwritten before it is caught.
    frames_top = f;
    Cell* args = arguments();
    top = saved_top < args + 1 ? args + 1 : saved_top;
  } else if (runtime::error_catchers == 0) {
    report_uncaught(error);
  }
  push_raised(error);
  // The reserve stays open while the error takes its call trace (an
  // overflow of the cells leaves none above the limit) and is closed again
  // for the code that catches it.
  cells_limit = cells_end - RESERVE_CELLS;
  frames_limit = frames_end - RESERVE_FRAMES;
  raise_code = 0;
}

namespace {

struct saved_state {
  Cell* args = arguments();
  Cell* cells = top;
  call_frame* frames = frames_top;
  void restore() const {
    frames_top = frames;
    set_arguments(args);
    top = cells;
  }
};

// Walks down from the frame below the call's own frame to the target kind
// (or a return target). A try/all frame on the way is a barrier.
inline __attribute__((always_inline)) call_frame* find_exit_target(
    bool (*is_target)(const call_frame*), bool& barrier) {
  barrier = false;
  call_frame* f = frames_top - 1;  // the call's own frame: passed over
  while (true) {
    if (f->kind() == FRAME_TRY_ALL && f != frames_top - 1) {
      barrier = true;
      return nullptr;
    }
    if (f == frames_bottom) return nullptr;
    f--;
    if (f->kind() == FRAME_TRY_ALL) {
      barrier = true;
      return nullptr;
    }
    if (is_target(f)) return f;
  }
}

// Leaves `f` open as the top frame with its own first cell as arguments and
// top, and returns that cell.
Cell* land_on(call_frame* f) {
  Cell* first = args_of(f);
  frames_top = f + 1;
  top = first + 1;
  return first;
}

}  // namespace

void raise_break(const Cell* with_value, bool is_continue) {
  saved_state saved;
  Cell value = with_value ? *with_value : make_unset();
  bool barrier;
  call_frame* f = find_exit_target([](const call_frame* c) { return c->kind() == FRAME_LOOP; },
                                   barrier);
  if (!f) {
    saved.restore();
    fire(err::THROW, is_continue ? err::throw_::CONTINUE : err::throw_::BREAK);
  }
  *land_on(f) = is_continue ? make_unset() : value;
  raise_code = is_continue ? RAISE_CONTINUE : RAISE_BREAK;
}

void raise_exit(const Cell* with_value) {
  saved_state saved;
  Cell value = with_value ? *with_value : make_unset();
  bool barrier;
  call_frame* f = find_exit_target(
      [](const call_frame* c) { return (c->header & FRAME_RETURN_TARGET) != 0; }, barrier);
  if (!f) {
    saved.restore();
    fire(err::THROW, err::throw_::RETURN);
  }
  *land_on(f) = value;
  raise_code = with_value ? RAISE_RETURN : RAISE_EXIT;
}

bool raise_exit_frameless(const Cell* value) {
  // The frames raise_exit walks past its call's own frame: every open one.
  call_frame* f = frames_top;
  do {
    if (f == frames_bottom) return false;
    f--;
    if (f->kind() == FRAME_TRY_ALL) return false;
  } while (!(f->header & FRAME_RETURN_TARGET));
  Cell v = value ? *value : make_unset();
  *land_on(f) = v;
  raise_code = value ? RAISE_RETURN : RAISE_EXIT;
  return true;
}

void raise_throw() {
  saved_state saved;
  Cell value = arguments()[0];
  Cell name = arguments()[1];
  if (!raise_frame) raise_frame = frames_top - 1;
  bool barrier;
  call_frame* f = find_exit_target([](const call_frame* c) { return c->kind() == FRAME_CATCH; },
                                   barrier);
  if (!f) {
    saved.restore();
    fire(err::THROW, err::throw_::THROW, &value);
  }
  Cell* first = land_on(f);
  first[0] = value;
  first[1] = name;
  top = first + 2;
  raise_code = RAISE_THROW;
}

// Call traces ------------------------------------------------------------------

Cell get_call_word() {
  // A throw's frame counts only while it is still open.
  call_frame* f = raise_frame && raise_frame < frames_top ? raise_frame - 1 : frames_top - 1;
  raise_frame = nullptr;
  for (; f >= frames_bottom; f--) {
    if (anonymous(f)) continue;
    return word::lookup(f->word_context, f->symbol());
  }
  return words::not_found_marker_word;
}

void set_error_frame(Cell* error) {
  Cell* s = error::field(error, error::FIELD_STACK);
  if (TYPE_OF(s) == TYPE_BLOCK) return;
  *s = make_integer(int32_t(frames_top - frames_bottom));
  // The call trace is taken now, while the frames are alive: once the error
  // unwinds they are gone, and what later reads them would see other calls.
  // Running out of memory is reported without it.
  if (get_integer(error::field(error, error::FIELD_CODE)) ==
      err::INTERNAL * 100 + err::internal::NO_MEMORY)
    return;
  error::capture_stack(error);
}

namespace {
// The naming words a call trace found last, by their context and symbol:
// an error takes its trace from every live frame, so a caught error deep
// in a recursion, or one caught again and again in a loop, meets the same
// frames each time. An entry is taken only while its context's slot still
// holds the symbol (a node freed and used again for another context fails
// that test); a word not in its context (looked up globally) is never kept.
struct naming_hint {
  node_t ctx = 0;
  uint32_t sym = 0;
  uint32_t index = 0;
};
std::array<naming_hint, 64> naming_hints;

// word::lookup of the word naming a frame.
Cell naming_word(node_t ctx, uint32_t sym) {
  if (!ctx) return word::lookup(ctx, sym);
  naming_hint& h = naming_hints[(ctx * 31u + sym) & (naming_hints.size() - 1)];
  if (h.ctx == ctx && h.sym == sym && h.index < context::size(ctx) &&
      context::word_at(ctx, h.index)->w2 == sym)
    return context::word(ctx, h.index);
  int32_t i = context::find_word(ctx, sym, false);
  if (i < 0) return word::lookup(ctx, sym);
  h = {ctx, sym, uint32_t(i)};
  return context::word(ctx, uint32_t(i));
}

// The word that names frame `f` in a call trace of `level`, in `w`; false
// for a frame the trace leaves out (an anonymous one, and at level 1 one
// whose word no longer holds a function). Looked up once.
bool reported_word(const call_frame* f, int32_t level, Cell* w) {
  if (anonymous(f)) return false;
  *w = naming_word(f->word_context, f->symbol());
  if (level > 1) return true;
  const Cell* v = word::get_value_or_null(w);
  return v && TYPE_OF(v) == TYPE_FUNCTION;
}
}  // namespace

void collect_frame_words(int32_t level, Cell* block, uint32_t end_frame) {
  // The end is a frame index (an error's stack field may hold any integer):
  // it never reaches past the live frames.
  uint32_t live = uint32_t(frames_top - frames_bottom);
  call_frame* end = frames_bottom + (end_frame < live ? end_frame : live);
  Cell w;
  for (call_frame* f = frames_bottom; f < end; f++)
    if (reported_word(f, level, &w)) *alloc_tail(block) = w;
}

int32_t form_call_trace(int32_t level, const Cell* stack_field, Cell* out, int32_t part) {
  int32_t index = get_integer(stack_field);
  int32_t live = int32_t(frames_top - frames_bottom);
  call_frame* end = frames_bottom + (index < 0 ? 0 : index < live ? index : live);
  Cell w;
  for (call_frame* f = frames_bottom; f < end; f++) {
    if (!reported_word(f, level, &w)) continue;
    part = actions::form(&w, out, part);
    part -= string::append_literal(out, " ");
  }
  return part;
}

void collect_calls(Cell* block) {
  for (call_frame* f = frames_top - 1; f > frames_bottom; f--) {
    if (anonymous(f)) continue;
    node_t fc = f->function_of();
    Cell w = word::lookup(fc ? fc : context::global_node, f->symbol());
    *alloc_tail(block) = w;
    // Where the caller's cells began: the frame below keeps them.
    *alloc_tail(block) = make_integer(int32_t(index_of((f - 1)->own_args)));
  }
}

void mark_frames(void (*mark_context)(node_t), void (*mark_block)(node_t)) {
  for (call_frame* f = frames_bottom; f < frames_top; f++) {
    if (f->word_context) {
      if (f->symbol() == words::self) mark_block(f->word_context);
      else mark_context(f->word_context);
    }
    if (node_t fc = f->function_of()) mark_context(fc);
  }
}

}  // namespace kez::stack
