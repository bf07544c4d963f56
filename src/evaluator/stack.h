// The value stack and the call frames.
//
// Every call passes its arguments and result through one array of cells and
// records itself in a parallel array of frames. arguments() is the current
// frame's first cell: its result slot and first argument at once; argument i
// is arguments() + i. Each frame keeps its own first cell, so the current
// one is the top frame's: opening a frame saves nothing of its caller's, and
// popping one puts nothing back. Below the first frame lies a base frame,
// never popped, which holds the first cell while no call is open. Both
// arrays are fixed buffers that never move, so Cell* into the stack stay
// valid.
//
// Non-local exits: errors unwind with runtime_throw{RAISE_ERROR} after
// `raise_error` has walked the frames to the nearest try frame. break,
// continue, return, exit and throw walk the frames to their target at once,
// leave the carried value in place and set `raise_code`; every C++ caller
// that evaluates code checks `pending()` after each evaluation and returns
// at once, without touching the stack, until the target takes the code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/raise.h"
#include "foundation/runtime.h"
#include "values/cell.h"
#include "values/error_ids.h"
#include "values/words.h"

namespace kez::stack {

enum frame_kind : uint32_t {
  FRAME_FUNCTION = 1,
  FRAME_NATIVE = 2,
  FRAME_TRY = 4,
  FRAME_TRY_ALL = 5,
  FRAME_CATCH = 6,
  FRAME_BLOCK = 7,
  FRAME_LOOP = 8,
};

enum : uint32_t {
  FRAME_KIND_SHIFT = 24,
  FRAME_KIND_MASK = 0x0F000000,
  FRAME_RETURN_TARGET = 1u << 28,
  FRAME_EVALUATED = 1u << 31,
  FRAME_SYMBOL_SHIFT = 0,
  FRAME_SYMBOL_MASK = 0x00FFFFFF,
};

// A function frame's saved_values until its body points the context's
// values at the frame: a call that never does (a body computed from its
// arguments alone, the leaf of a recursion mostly) neither reads nor
// writes the context record on opening or popping its frame. Encoded
// values are a byte offset of at least one cell's size, or 0, never this.
constexpr uint32_t VALUES_NOT_POINTED = 0xFFFFFFFF;

// The header keeps the symbol in its low bits, so that opening a frame
// joins it to the kind with one `or`. The frame's first cell is kept as an
// address: the stack never moves, and the optimiser, which takes any store
// to a cell's words as a possible store to a word of a frame, keeps an
// address it has read across them.
struct call_frame {
  uint32_t header;          // symbol (bits 0-23), kind (24-27), flags
  node_t word_context;      // context of the naming word
  Cell* own_args;           // the frame's first cell
  // The last two are a function frame's alone, and hold nothing in any
  // other frame (opening one does not write them): read them only after
  // testing the kind (function_of).
  node_t function_context;  // the function's context
  // What that context's values were (encoded, as its record keeps them)
  // before the body pointed them at this frame, else VALUES_NOT_POINTED.
  uint32_t saved_values;

  uint32_t kind() const { return (header & FRAME_KIND_MASK) >> FRAME_KIND_SHIFT; }
  uint32_t symbol() const { return (header & FRAME_SYMBOL_MASK) >> FRAME_SYMBOL_SHIFT; }
  // The function's context of a function frame, else 0.
  node_t function_of() const { return kind() == FRAME_FUNCTION ? function_context : 0; }
};

// The cells' buffer lives in the program's own data rather than in the
// memory manager's heap: its address is then a constant, and turning a
// frame's or a context's offset into a cell, or a cell into one, needs no
// load of where the stack begins. The buffer's header precedes the cells,
// as in every buffer, so the stack is a block the collector marks as any.
// The frames' buffer likewise, so that the limits the pushes test are
// constants too.
constexpr uint32_t STACK_CELLS = 20000;
constexpr uint32_t STACK_FRAMES = 12000;
// Cells and frames beyond the limits that only the building of a
// stack-overflow error may use (it pushes more than the slack).
constexpr uint32_t RESERVE_CELLS = 256;
constexpr uint32_t RESERVE_FRAMES = 32;
struct cell_storage {
  alignas(16) series_buffer header;
  Cell cells[STACK_CELLS];
};
// The base frame comes first, then STACK_FRAMES frames, then what rounds
// the buffer up to whole units.
constexpr uint32_t FRAME_SLOTS = STACK_FRAMES + 2;
struct frame_storage {
  alignas(16) series_buffer header;
  call_frame frames[FRAME_SLOTS];
};
static_assert(sizeof(series_buffer) % sizeof(Cell) == 0, "the cells follow the header at once");
static_assert(offsetof(frame_storage, frames) == sizeof(series_buffer) &&
                  sizeof(frame_storage::frames) % 16 == 0,
              "the frames follow the header at once and fill whole units");
extern cell_storage cells_buffer;
extern frame_storage frames_buffer;
constexpr Cell* bottom = cells_buffer.cells;
// What an ordinary push may reach; while the error of an overflow is being
// built, `cells_limit` and `frames_limit` are the buffers' ends instead, and
// a push past the constant asks them (overflow, frames_overflow).
constexpr Cell* CELLS_LIMIT = cells_buffer.cells + STACK_CELLS - RESERVE_CELLS;
constexpr call_frame* base_frame = frames_buffer.frames;
constexpr call_frame* frames_bottom = base_frame + 1;
constexpr call_frame* FRAMES_END = frames_bottom + STACK_FRAMES;
constexpr call_frame* FRAMES_LIMIT = FRAMES_END - RESERVE_FRAMES;
extern Cell* top;
extern Cell* cells_limit;
extern call_frame* frames_top;
extern call_frame* frames_limit;
extern call_frame* raise_frame;
extern uint32_t raise_code;  // pending break/continue/return/exit/throw, else 0
extern Cell stack_block;     // the blocks whose buffers hold the two stacks
extern Cell frames_block;

void init();

// A push that reached CELLS_LIMIT: raises stack-overflow, unless the
// reserve is open and has room.
void overflow();

inline bool pending() { return raise_code != 0; }

inline uint32_t index_of(const Cell* c) { return uint32_t(c - bottom); }
inline Cell* at_index(uint32_t i) { return bottom + i; }
inline uint32_t offset_of(const Cell* c) {
  return uint32_t(reinterpret_cast<const char*>(c) - reinterpret_cast<const char*>(bottom));
}
inline Cell* at_offset(uint32_t o) {
  return reinterpret_cast<Cell*>(reinterpret_cast<char*>(bottom) + o);
}

// The current frame's first cell, and a frame's own.
inline Cell* args_of(const call_frame* f) { return f->own_args; }
inline Cell* arguments() { return args_of(frames_top - 1); }
// Moves the current frame's first cell (a result slot the caller chose, a
// catcher's cell once the frames above are gone).
inline void set_arguments(Cell* c) { (frames_top - 1)->own_args = c; }

// Cells.
inline Cell* push_new() {
  Cell* c = top++;
  if (top >= CELLS_LIMIT) [[unlikely]]
    overflow();
  return c;
}
inline Cell* push(const Cell* v) {
  Cell* c = push_new();
  *c = *v;
  return c;
}
inline Cell* push(const Cell& v) { return push(&v); }
inline Cell* push_unset() { return push(make_unset()); }
inline void pop(uint32_t n) { top = (top - bottom) < ptrdiff_t(n) ? bottom : top - n; }
inline Cell* set_last(const Cell* v) {
  Cell* a = arguments();
  *a = *v;
  return a;
}
inline Cell* set_last(const Cell& v) { return set_last(&v); }
inline Cell* set_last_clear(const Cell* v) {
  Cell* a = arguments();
  *a = *v;
  top = a + 1;
  return a;
}
inline Cell* clear_frame() {
  Cell* a = arguments();
  top = a;
  return a;
}
inline void clear_frame_to_result() { top = arguments() + 1; }
inline Cell* top_cell() { return top == bottom ? bottom : top - 1; }
inline uint32_t top_type() { return TYPE_OF(top_cell()); }
inline Cell* arg(int i) { return arguments() + i; }
void settle_try_result();

// Frames. `word` names the call (its symbol and context); nullptr for none.
// Opening and popping are on every call path: they are always inline (the
// optimiser left them out of line in the evaluator's calls), and only the
// overflow is out of line.
void frames_overflow();  // as overflow, for a frame that reached FRAMES_LIMIT
// A frame's first three fields, all any frame but a function's has: its
// function_context and saved_values are left as they were, since only a
// function frame's are ever read (open_with_context fills them). The frame's
// first cell is `first`; the top is the caller's to set, and is moved there
// only for an overflow, which raises from the frame's first cell as an
// opening at the top does.
inline __attribute__((always_inline)) call_frame* open_frame_at(const Cell* word,
                                                                uint32_t kind_and_flags,
                                                                Cell* first) {
  if (frames_top >= FRAMES_LIMIT) [[unlikely]] {
    top = first;
    frames_overflow();
  }
  call_frame* f = frames_top++;
  uint32_t sym = word ? word->w2 : words::anon_marker;
  f->header = (sym << FRAME_SYMBOL_SHIFT) | kind_and_flags;
  f->own_args = first;
  f->word_context = word ? word->w1 : 0;
  return f;
}
inline __attribute__((always_inline)) call_frame* open_frame(const Cell* word,
                                                             uint32_t kind_and_flags) {
  return open_frame_at(word, kind_and_flags, top);
}
inline call_frame* top_frame() { return frames_top - 1; }
inline void set_frame_top(call_frame* f) { frames_top = f; }
// Each field is written once: a function frame opens on every call.
inline __attribute__((always_inline)) void open_with_context(const Cell* word, node_t context,
                                                             uint32_t flags, Cell* first) {
  call_frame* f = open_frame_at(word, (FRAME_FUNCTION << FRAME_KIND_SHIFT) | flags, first);
  f->function_context = context;
  f->saved_values = VALUES_NOT_POINTED;
}
inline void open_function_frame(const Cell* word, node_t context) {
  open_with_context(word, context, 0, top);
}
// An evaluator's call frame may begin below the top: the caller sets the
// top once its cells are in place.
inline __attribute__((always_inline)) void open_eval_function_frame(const Cell* word,
                                                                    node_t context,
                                                                    Cell* first = top) {
  open_with_context(word, context, FRAME_EVALUATED, first);
}
inline void open_native_frame(const Cell* w) { open_frame(w, FRAME_NATIVE << FRAME_KIND_SHIFT); }
inline __attribute__((always_inline)) void open_eval_native_frame(const Cell* w,
                                                                  Cell* first = top) {
  open_frame_at(w, (FRAME_NATIVE << FRAME_KIND_SHIFT) | FRAME_EVALUATED, first);
}
inline void open_try_frame(const Cell* w) { open_frame(w, FRAME_TRY << FRAME_KIND_SHIFT); }
inline void open_try_all_frame(const Cell* w) { open_frame(w, FRAME_TRY_ALL << FRAME_KIND_SHIFT); }
inline void open_catch_frame(const Cell* w) { open_frame(w, FRAME_CATCH << FRAME_KIND_SHIFT); }
inline void open_block_frame(const Cell* w) {
  open_frame(w, (FRAME_BLOCK << FRAME_KIND_SHIFT) | FRAME_EVALUATED);
}
inline __attribute__((always_inline)) void open_loop_frame(const Cell* w) {
  open_frame(w, FRAME_LOOP << FRAME_KIND_SHIFT);
}

void set_return_target(bool flag);
void set_evaluated_flag();
call_frame* claim_return_target();
void release_return_target(call_frame* f);
bool eval_q(call_frame* frame, bool one_level);

// The popped frame's first cell is read before the frame top is written,
// which the optimiser takes as a possible write to it.
inline __attribute__((always_inline)) void pop_frame() {
  call_frame* f = frames_top - 1;
  Cell* first = args_of(f);
  frames_top = f;
  top = first + 1;
}
// Puts back the values of a function frame's context, when its body
// pointed them at the frame.
inline __attribute__((always_inline)) void restore_frame_values(const call_frame* f) {
  if (f->saved_values != VALUES_NOT_POINTED)
    cells_of(memory::buffer(f->function_context))->w2 = f->saved_values;
}
inline __attribute__((always_inline)) void pop_function_frame() {
  call_frame* f = frames_top - 1;
  pop_frame();
  restore_frame_values(f);
}
inline void pop_frame_return() {
  Cell* result = arguments();
  pop_frame();
  *arguments() = *result;
}
inline void pop_function_frame_return() {
  Cell* result = arguments();
  pop_function_frame();
  *arguments() = *result;
}
inline void pop_frame_clear() {
  call_frame* f = frames_top - 1;
  Cell* first = args_of(f - 1);
  frames_top = f;
  top = first;
}
inline void pop_function_frame_clear() {
  call_frame* f = frames_top - 1;
  pop_frame_clear();
  restore_frame_values(f);
}
void pop_frame_drop();

// Non-local exits.
[[noreturn]] void raise_error(Cell* error);
// raise_error but for its throw: the error placed where the try frame that
// takes it finds it, the frames above that one unwound. The caller throws
// runtime_throw{RAISE_ERROR} at once (an uncaught error ends the process
// here).
void prepare_error(Cell* error);
// break (value: the /return value, or nullptr) and continue.
void raise_break(const Cell* value, bool is_continue);
// return (with its value) and exit (value nullptr).
void raise_exit(const Cell* value);
// raise_exit as a call of return or exit with no frame of its own makes
// it: true when it landed; false, with nothing changed, when no function
// would take it (or a try/all bars the way), which a call of the native
// itself then reports.
bool raise_exit_frameless(const Cell* value);
// throw: the thrown value and its name are the frame's first two cells.
void raise_throw();
// When a break or continue (or, for functions, return/exit) has landed on
// `frame`, takes it: clears the code and returns it; else returns 0. Always
// inlined, as the exit helpers are: where the inliner chose, small edits
// elsewhere moved the loops' costs.
inline __attribute__((always_inline)) uint32_t take_exit(call_frame* frame, uint32_t first_code,
                                                         uint32_t last_code) {
  uint32_t code = raise_code;
  if (code < first_code || code > last_code || frames_top - 1 != frame) return 0;
  raise_code = 0;
  return code;
}

// Call traces and error locations.
Cell get_call_word();
void set_error_frame(Cell* error);
void collect_frame_words(int32_t level, Cell* block, uint32_t end_frame);
int32_t form_call_trace(int32_t level, const Cell* stack_field, Cell* out, int32_t part);
void collect_calls(Cell* block);
void mark_frames(void (*mark_context)(node_t), void (*mark_block)(node_t));

// Saves the stack state at a boundary that catches errors (try, the console):
// restore() puts the frame top, the arguments and the top back.
struct mark {
  uint32_t args = index_of(arguments());
  uint32_t cells = index_of(top);
  call_frame* frames = frames_top;
  void restore() const {
    frames_top = frames;
    set_arguments(at_index(args));
    top = at_index(cells);
  }
};

// Values of a stack context: word 2 of its context! cell is the byte offset
// of the first value from the bottom plus one cell's size, 0 when none. A
// byte offset needs no scaling either way, and the added cell keeps a
// frame at the bottom apart from none.
inline Cell* stack_values(uint32_t encoded) {
  return encoded ? at_offset(encoded - uint32_t(sizeof(Cell))) : nullptr;
}
inline uint32_t encode_values(const Cell* c) { return offset_of(c) + uint32_t(sizeof(Cell)); }

// Points the values of `context`, the function of frame `f` (the top
// frame), at the frame's cells as its body begins, and returns what they
// were. The body puts them back on its way out; the frame keeps them too,
// for an error that unwinds it.
inline __attribute__((always_inline)) uint32_t point_values(call_frame* f, node_t context) {
  Cell* record = cells_of(memory::buffer(context));
  uint32_t saved = record->w2;
  f->saved_values = saved;
  record->w2 = encode_values(args_of(f));
  return saved;
}

// Puts back what point_values changed, on every way out of a body run in
// its frame (a normal end, a throw, an error): the context's values and the
// frame's return-target flag.
struct body_guard {
  node_t context;
  uint32_t saved;
  call_frame* frame;
  ~body_guard() {
    cells_of(memory::buffer(context))->w2 = saved;
    frame->header &= ~FRAME_RETURN_TARGET;
  }
};

}  // namespace kez::stack
