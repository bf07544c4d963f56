// Compiled bodies: C++ code that a boot function! runs in place of its Kez
// body when a call can take it.
//
// The function stays an ordinary function! (its spec, its Kez body, `source`,
// `help` and the `*** Where:` name of its frame are what they were); its
// more series' MORE_CODE cell holds the position of its compiled body in the
// table here. An untraced call runs the compiled body once the arguments and
// locals are in the frame; the body either gives the call's value or
// declines, having changed nothing anyone can see, and then the Kez body runs
// as ever. So a body handles the common cases and declines the rest
// (unusual types, anything that would raise): every error, trace event and
// frame then comes from the Kez body itself. A traced call always runs the
// Kez body.
//
// Adding one: write `bool my_body(const Cell* fn, Cell* frame)` and list it in a table of
// `compiled::entry` that start-up hands to `compiled::add` (see
// boot/compiled_bodies.cpp). Start-up gives each body to the function its
// name holds (a global word, or a path from one through objects and blocks
// of name-value pairs, as system/view/handlers/esc) once the boot sources
// before the console's have run, checking
// that the function's spec still has the words the entry names in that
// order; a mismatch stops start-up with a message (a boot source and its
// compiled body were changed apart).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "evaluator/stack.h"
#include "values/cell.h"
#include "values/context.h"
#include "values/function.h"

namespace kez::compiled {

// A compiled body. `frame` is the call's first cell: the function's words in
// the order of its spec (the arguments, each refinement's flag (logic!) and
// its arguments (none! when the refinement is not used), then the locals),
// frame[0] being also the result slot. The cells above stack::top are free
// for its own use. Returns false, having changed nothing anyone can see, to
// let the Kez body run; true when it has put the value in frame[0] (or when
// Kez code it evaluated left a non-local exit pending). `fn` is the
// function called.
using body_fn = bool (*)(const Cell* fn, Cell* frame);

// A body's form for two integer! arguments alone, offered by a function of
// two arguments that both take an integer!: puts the value in `out` (which
// it reads not), or returns false, with nothing done, where the body would
// decline. An operator over the function computes with it in place, with
// no frame (see integer_form).
using integers_fn = bool (*)(int32_t a, int32_t b, Cell* out);

struct entry {
  const char* name;    // the global word of the boot function
  const char* words;   // the spec's words the body reads, space-separated, in order
  body_fn fn;
  integers_fn integers = nullptr;  // its form for two integers, if any
  // The body of a function of one argument reads that argument alone and
  // writes its value over it, with no frame: nothing else on the stack,
  // no Kez code evaluated, no error raised (it declines instead). A call
  // whose argument needs no evaluation then runs it on the argument's
  // value with no frame at all (see alone_form).
  bool alone = false;
};

// Registers compiled bodies (before the boot sources run).
void add(std::span<const entry> entries);
// Registers a body for the functions a compiled body makes as its Kez body
// would (collect's keep), which start-up gives to none: returns the
// position that such a function's MORE_CODE then holds. `cells` is the
// count of frame cells it reads.
uint32_t add_made(body_fn fn, uint32_t cells);
// Gives each registered body to the function its word holds: called by
// start-up once, after the boot sources that define them.
void attach();
// Takes the compiled body from a function whose Kez body was handed out
// (`body-of`): that body may now be changed or bound elsewhere, and only
// the Kez body can follow.
void forget(const Cell* fn);
// The MORE_CODE cell for the copy of the function! `fn` that an object
// `to` makes of its field from the object `from` (its Kez body copied as
// `copy`, bound to `to` and to the copy's context `fctx`): the compiled
// body carries over where every word of the copy is bound as in `fn`'s
// body, or to the copy's object or context in place of `from`'s or `fn`'s
// (its object's handlers, as face!'s on-change*, reach their object that
// way); unset where a word now reaches another value (a field of `to`
// that shadows a global word the body names), and for every other
// function.
Cell code_for_copy(const Cell* fn, const Cell* copy, node_t fctx, node_t from, node_t to);
// Runs `block` (a block of the Kez body of the function! `fn`, whose frame
// is open) as the body runs it, in the function's frame, leaving its value
// in the result slot; a return or exit landing on the frame ends it there.
void run_in_frame(const Cell* fn, const Cell& block);

// Global words whose start-up values a compiled body takes for granted: the
// natives, actions, functions and type tests that its Kez body calls and
// the body calls directly or does the work of, and the datatypes and
// typesets they read. Anyone may redefine such a word, and the Kez body
// then calls the new value: a body tests `intact` before it does anything
// and declines when a word holds another value. Declared at namespace
// scope (each set registers itself); attach notes the values, which stay
// alive as roots, and has the words watched: a set compares them again
// only once a write to a watched word has moved context::stock_epoch since
// it last found them all intact, so that a word put back to its start-up
// value gives the body back.
class stock_words {
 public:
  // `names`: the global words, space-separated.
  explicit stock_words(const char* names);
  stock_words(const stock_words&) = delete;
  stock_words& operator=(const stock_words&) = delete;
  bool intact() const { return unmoved() || recheck(); }
  // The epoch compare alone: true when no watched word was written since
  // the words were last found intact. A hot caller tests it and leaves the
  // rest to a routine of its own kept out of line, so that its common path
  // calls nothing and saves no registers.
  bool unmoved() const { return seen_ == context::stock_epoch; }
  // The same cell, bit for bit: a few register compares, where memcmp may
  // stay a library call.
  static bool same_cell(const Cell* a, const Cell* b) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&a1, reinterpret_cast<const char*>(a) + 8, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&b1, reinterpret_cast<const char*>(b) + 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  // Notes each word's value now, and watches it (attach).
  void note();

 private:
  // Compares every word with its start-up value; notes the epoch when all
  // are intact.
  bool recheck() const;
  // The most words a set names: a Kez body calls a few dozen at most.
  static constexpr uint32_t MAX_WORDS = 32;
  const char* names_;
  // The epoch at which the words were last found intact; 0, which the
  // epoch never is, before that.
  mutable uint64_t seen_ = 0;
  uint32_t count_ = 0;
  uint32_t index_[MAX_WORDS] = {};
  Cell value_[MAX_WORDS] = {};
};

// The table of bodies, by the 1-based position MORE_CODE holds, and the
// count of frame cells each reads.
struct slot {
  body_fn fn;
  uint32_t cells;
  integers_fn integers;
  bool alone;
};
extern slot table[];

// The compiled body that the function! `fn` still holds when it can run
// alone (entry::alone), else nullptr.
inline body_fn alone_form(const Cell* fn) {
  const Cell* code = function::more(fn) + function::MORE_CODE;
  if (TYPE_OF(code) != TYPE_INTEGER) return nullptr;
  const slot& s = table[code->w2];
  return s.alone ? s.fn : nullptr;
}

// The integer form of the compiled body that the function! `fn` (or an op!
// over it) still holds, else nullptr: a function whose Kez body was handed
// out, or any other function, has none.
inline integers_fn integer_form(const Cell* fn) {
  const Cell* code = function::more(fn) + function::MORE_CODE;
  return TYPE_OF(code) == TYPE_INTEGER ? table[code->w2].integers : nullptr;
}

// Runs the compiled body of the function! whose frame is open (untraced),
// when it has one: true when it gave the call's value.
inline bool run(const Cell* fn) {
  const Cell* code = function::more(fn) + function::MORE_CODE;
  if (TYPE_OF(code) != TYPE_INTEGER) [[likely]]
    return false;
  const slot& s = table[code->w2];
  Cell* frame = stack::arguments();
  // A caller that filled fewer cells (a handler called with its arguments
  // alone) gets the Kez body.
  return stack::top >= frame + s.cells && s.fn(fn, frame);
}

}  // namespace kez::compiled
