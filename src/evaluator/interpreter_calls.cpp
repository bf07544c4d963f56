// Calls on the lean path: the out-of-line routines (see
// interpreter_calls.h).
#include "evaluator/interpreter_statements.h"
#include "values/string.h"

namespace kez::interpreter {

const int32_t NO_REFINEMENTS[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// A paren run as run_block runs it, through paren_call when it can.
__attribute__((noinline)) void run_paren(const Cell* paren, bool keep) {
  if (!paren_call<true>(paren, keep)) run_plain_paren(paren, keep);
}

// A simple expression has no effect and cannot fail or recurse: it needs
// neither the block's statement loop nor its depth guard.
__attribute__((noinline)) void run_plain_paren(const Cell* paren, bool keep) {
  if (!trace::on) {
    code_view view(paren);
    uint32_t index = paren->w1;
    Cell v;
    if (index < view.count && quick_expression(view, index, view.count, false, &v) == view.count) {
      place_result(&v, keep);
      return;
    }
  }
  run_block(paren, keep);
}

namespace {

// Whether the first operator after the value at `index` may have a path
// or a paren on its right (`n + o/x`, `i * (i + 1)`), told by the cells'
// types alone: only then is operand_argument worth its try, an argument
// whose operand is a call (`f n + g m`) going straight on.
inline bool operand_ahead(const code_view& view, uint32_t index, uint32_t end) {
  if (index + 2 >= end || TYPE_OF(view.at(index + 1)) != TYPE_WORD) return false;
  uint32_t t = TYPE_OF(view.at(index + 2));
  return t == TYPE_PATH || t == TYPE_PAREN;
}

// prefix_argument's argument that is no call (`f n + o/x`), pushed: a
// simple expression up to an operator with a path, a paren or a call
// computed in place on its right is read on from there (expression_rest),
// computed in the cell at the top as the caller's try computes, rather
// than with the operator's frame; anything else by eval_lean.
__attribute__((noinline)) uint32_t operand_argument(const Cell* code, uint32_t index,
                                                    uint32_t end) {
  if (!trace::on) {
    if (uint32_t after = expression_rest(code, index, code_end(code, end), stack::top)) {
      stack::push_new();
      return after;
    }
  }
  return eval_lean(code, index, end, false, true);
}

// eval_argument's argument of a call (not an operator's operand) that is
// not a path: a call by a word or a paren taken as argument_call takes it,
// without eval_lean's dispatch; anything else by eval_lean. The code is
// read through the view eval_argument made (passed by its parts).
__attribute__((noinline)) uint32_t prefix_argument(const Cell* code, uint32_t index,
                                                   uint32_t end, const Cell* cells,
                                                   uint32_t count) {
  code_view view;
  view.code = code;
  view.cells = cells;
  view.count = count;
  end = view.end(end);
  if (uint32_t after = argument_call(view, index, end)) return after;
  if (operand_ahead(view, index, end)) return operand_argument(code, index, end);
  return eval_lean(code, index, end, false, true);
}

// eval_argument's paren, an argument of a call (an operator's is its
// operand_call's), run as run_paren runs it, with the infix operators
// after it, without eval_lean's dispatch.
__attribute__((noinline)) uint32_t paren_argument(const Cell* code, uint32_t index,
                                                  uint32_t end) {
  const Cell* at = code_at(code, index);
  Cell block = *at;
  if (!paren_call(&block, true, at)) run_plain_paren(&block, true);
  return argument_tail(code, index + 1, end, false);
}

// eval_argument's lit-word (`find b 'c`): its word, with the infix
// operators after it unless it is an operator's operand.
__attribute__((noinline)) uint32_t lit_word_argument(const Cell* code, uint32_t index,
                                                     uint32_t end, bool infix) {
  Cell* word = stack::push(code_at(code, index));
  word->header = TYPE_WORD;
  return argument_tail(code, index + 1, end, infix);
}

// eval_argument's get-word (`append b :v`) of a call's argument: its
// word's value as it is, with the infix operators after it.
__attribute__((noinline)) uint32_t get_word_argument(const Cell* code, uint32_t index,
                                                     uint32_t end) {
  Cell word = *code_at(code, index);
  stack::push(word_value(&word));
  return argument_tail(code, index + 1, end, false);
}

// eval_argument's issue (`append b #a`), no directive, of a call's
// argument: itself, with the infix operators after it.
__attribute__((noinline)) uint32_t issue_argument(const Cell* code, uint32_t index,
                                                  uint32_t end) {
  stack::push(code_at(code, index));
  return argument_tail(code, index + 1, end, false);
}

}  // namespace

// An argument that is not a simple expression (fetch_lean_in), pushed: a
// path by path_argument, a lit-word by lit_word_argument, a get-word by
// get_word_argument, an issue by issue_argument, a paren by
// paren_argument, an operator's operand by eval_lean, any other by
// prefix_argument. Out of line, so that the
// routines that inline fetch_lean_in carry one call only; and each way leaves by a tail call,
// so that none pays the frame (and its stack guard) another needs.
__attribute__((noinline)) uint32_t eval_argument(const Cell* code, uint32_t index, uint32_t end,
                                                 bool infix) {
  code_view view(code);
  // A path (a refined call, a method) as a path statement is taken.
  uint32_t t = TYPE_OF(view.at(index));
  if (t == TYPE_PATH) return path_argument(code, index, end, infix);
  if (t == TYPE_LIT_WORD && !trace::on) return lit_word_argument(code, index, end, infix);
  if (infix) return eval_lean(code, index, end, true, true);
  if (t == TYPE_PAREN) return paren_argument(code, index, end);
  if (t == TYPE_GET_WORD && !trace::on) return get_word_argument(code, index, end);
  if (t == TYPE_ISSUE && !trace::on && plain_issue(view.at(index)))
    return issue_argument(code, index, end);
  return prefix_argument(code, index, end, view.cells, view.count);
}

// call_branching_as's frame and arguments for any call but one whose
// condition is a simple logic! and whose branches are blocks in the code:
// the condition evaluated in the open frame, the branches fetched. Out of
// line, since the recursions it serves rarely take it. `base` gets the cell
// of the pushed function. A condition the caller computed already as a
// simple expression (`taken` the index after it, else 0) is not computed
// again: it read what it reads (a map's key looked up, say) once. When it
// is no logic! but of a type the condition takes as it is (`if any [..]`,
// `if find s x`), the value is made with no frame where frameless_branch
// takes it, pushed, and `base` set to nullptr.
__attribute__((noinline)) uint32_t open_branching(const Cell* fn_in, const Cell* code,
                                                  uint32_t index, uint32_t end, const Cell* name,
                                                  Cell** base_out, uint32_t taken,
                                                  const Cell* cond, bool retry) {
  uint32_t d = descriptor_of(fn_in);
  bool either = fn_in->w1 == natives::ID_EITHER;
  uint32_t blocks = either ? 2 : 1;
  code_view view(code);
  end = view.end(end);
  // Untraced, a condition the caller's try left (`retry`: its inlined try
  // takes no path or paren as a right operand, `a/x = c/x`) is tried here
  // as condition_value tries it, before any frame opens.
  Cell computed;
  if (retry && !taken && !trace::on && index < end &&
      (taken = condition_value(view, index, end, &computed)))
    cond = &computed;
  if (taken && condition_taken(*cond) && written_branches(view, taken, end, blocks)) {
    Cell v;
    if (const Cell* r = frameless_branch(view, taken, either, *cond, &v)) {
      stack::push(r);
      *base_out = nullptr;
      return taken + blocks;
    }
  }
  depth_guard();
  Cell* base = stack::push(*fn_in);
  *base_out = base;
  stack::open_eval_native_frame(name);
  if (index >= end) no_arg(base, name, 0);
  // Untraced, the condition was tried as a simple expression (`taken` when
  // it was one): a condition that is a call by a word (`if empty? s`,
  // `either find s x`) is made from here, as an argument.
  uint32_t after;
  if (taken) {
    stack::push(*cond);
    index = taken;
  } else if (trace::on && (after = quick_expression(view, index, end, false, stack::top))) {
    stack::push_new();
    index = after;
  } else if (!trace::on && (after = argument_call(view, index, end))) {
    index = after;
    if (stack::pending()) return index;
    view.refresh();
    end = view.end(end);
  } else {
    index = eval_lean(code, index, end, false, true);
    if (stack::pending()) return index;
    view.refresh();
    end = view.end(end);
  }
  if (TYPE_OF(stack::top - 1) != TYPE_LOGIC) check_argument(base, d, name, 0);
  if (index + blocks <= end && TYPE_OF(view.at(index)) == TYPE_BLOCK &&
      (!either || TYPE_OF(view.at(index + 1)) == TYPE_BLOCK)) {
    stack::push(view.at(index));
    if (either) stack::push(view.at(index + 1));
    index += blocks;
  } else {
    index = fetch_lean(base, d, code, index, end, name, 1, false);
    if (stack::pending()) return index;
  }
  if (either && TYPE_OF(stack::arguments()) == TYPE_UNSET)
    fire(err::SCRIPT, err::script::NO_RETURN);
  return index;
}

// (An operator with a path, a paren or a call computed in place on its
// right goes on from there, as a condition does: `[n + o/x]`.)
__attribute__((noinline)) bool simple_branch(const Cell* branch, Cell* out) {
  return branch_value(code_view(branch), branch, out);
}

template <bool WHOLE>
__attribute__((noinline)) uint32_t simple_assignment(const Cell* block, Cell* out) {
  uint32_t end = GET_BUFFER(block)->used() / sizeof(Cell);
  return quick_assignment_in<WHOLE>(code_view(block), block->w1, end, out);
}
template uint32_t simple_assignment<true>(const Cell*, Cell*);
template uint32_t simple_assignment<false>(const Cell*, Cell*);

namespace {

// The block a call of `case` chooses, when its conditions up to the first
// truthy one are simple expressions (compared in place too, as an `if`'s
// condition is) and that one is followed by a block: that block. &none_value
// when no condition is truthy; nullptr, with nothing done, for any other
// block, which case itself takes (and raises what it meets). Nothing in a
// simple expression can fail or be seen, so case computing them again
// shows nothing.
const Cell* case_choice(const Cell* cases) {
  code_view view(cases);
  uint32_t i = cases->w1, end = view.count;
  Cell cond;
  while (i < end) {
    uint32_t after = condition_value(view, i, end, &cond);
    // After a condition comes its value, else case raises.
    if (!after || after >= end || TYPE_OF(&cond) == TYPE_UNSET) return nullptr;
    if (!logic::falsy(&cond)) {
      const Cell* chosen = view.at(after);
      return TYPE_OF(chosen) == TYPE_BLOCK ? chosen : nullptr;
    }
    i = after + 1;
  }
  return &none_value;
}

// What a block that case, switch or unless chose (`chosen`) gives with no
// frame (block_in_place), pushed (true). Else false, and `rest` is what
// must run in the native's frame: the block from its first statement not
// made here.
inline __attribute__((always_inline)) bool chosen_in_place(const Cell* chosen, Cell* rest) {
  *rest = *chosen;
  // Computed in the cell at the top, as run_lean computes it.
  const Cell* r = block_in_place<true>(chosen, stack::top, rest);
  if (!r) return false;
  stack::push(r);
  return true;
}

// The call of `fn_in` (named by `name`) with its arguments `args` (`count`
// of them, copied: they may lie in the code), made as a call by its word
// makes it, once it has chosen the block `rest` runs (see
// chosen_in_place): `run` runs it in the native's frame. `next` is the
// index after the call.
uint32_t chosen_framed(const Cell* fn_in, const Cell* name, const Cell* args, uint32_t count,
                       void (*run)(const Cell*), const Cell& rest, uint32_t next) {
  depth_guard();
  Cell* base = stack::push(fn_in);
  stack::open_eval_native_frame(name, base + 1);
  for (uint32_t i = 0; i < count; i++) stack::push(&args[i]);
  run(&rest);
  if (stack::pending()) return next;
  close_call();
  return next;
}

// call_branching for the start-up's `case` (see note_genuine), on a block
// written out with no operator after it, untraced: the block is chosen
// before any frame opens (case_choice), and what it chose is made with no
// frame where it can be (chosen_in_place), else in case's frame, as case
// runs it (natives::case_chosen), its conditions not computed again. Any
// other call is made as every native's is, and case chooses.
__attribute__((noinline)) uint32_t call_case(const Cell* fn_in, const Cell* code,
                                             uint32_t index, uint32_t end, const Cell* name) {
  code_view view(code);
  end = view.end(end);
  const Cell* chosen = nullptr;
  // (An operator after the block takes it as its left operand.)
  if (!trace::on && index < end && TYPE_OF(view.at(index)) == TYPE_BLOCK &&
      (index + 1 >= end || !infix_follows(view.at(index + 1))))
    chosen = case_choice(view.at(index));
  if (!chosen)
    return framed_native_call<false>(fn_in, code, index, end, name, descriptor_of(fn_in));
  if (chosen == &none_value) {
    stack::push(&none_value);
    return index + 1;
  }
  Cell rest;
  if (chosen_in_place(chosen, &rest)) return index + 1;
  return chosen_framed(fn_in, name, view.at(index), 1, natives::case_chosen, rest, index + 1);
}

// call_branching for the start-up's `switch` (see note_genuine), by its
// word (no /default), untraced, its value a simple value (simple_value) or
// an expression computed in place as a condition is (`switch first ins`,
// `switch n % 3`: condition_value), of a type whose comparison cannot fail
// (plain_key), its cases a block written out with no operator after it:
// the block is chosen before any frame opens (natives::switch_choice), and
// what it chose is made as call_case makes it (natives::switch_chosen).
// Any other call is made as every native's is, and switch chooses.
__attribute__((noinline)) uint32_t call_switch(const Cell* fn_in, const Cell* code,
                                               uint32_t index, uint32_t end, const Cell* name) {
  code_view view(code);
  end = view.end(end);
  if (trace::on || index + 1 >= end)
    return framed_native_call<false>(fn_in, code, index, end, name, descriptor_of(fn_in));
  Cell args[2];
  uint32_t after = index + 1;
  const Cell* value = simple_value(view, view.at(index));
  if (value && TYPE_OF(view.at(after)) == TYPE_BLOCK) args[0] = *value;
  else if (!(after = condition_value(view, index, end, &args[0])) || after >= end ||
           TYPE_OF(view.at(after)) != TYPE_BLOCK)
    return framed_native_call<false>(fn_in, code, index, end, name, descriptor_of(fn_in));
  if ((after + 1 < end && infix_follows(view.at(after + 1))) || !plain_key(TYPE_OF(&args[0])))
    return framed_native_call<false>(fn_in, code, index, end, name, descriptor_of(fn_in));
  args[1] = *view.at(after);
  const Cell* chosen = natives::switch_choice(&args[0], &args[1]);
  if (!chosen) {
    stack::push(&none_value);
    return after + 1;
  }
  Cell rest;
  if (chosen_in_place(chosen, &rest)) return after + 1;
  return chosen_framed(fn_in, name, args, 2, natives::switch_chosen, rest, after + 1);
}

// call_branching for the start-up's `unless` (see note_genuine), untraced,
// its condition a simple expression (compared in place, as an `if`'s is)
// and its block written out with no operator after it: the condition is
// computed before any frame opens. A truthy one gives none with no frame;
// a falsy one's block is made as call_case makes a chosen one
// (natives::unless_chosen). Any other call is made as every native's is.
__attribute__((noinline)) uint32_t call_unless(const Cell* fn_in, const Cell* code,
                                               uint32_t index, uint32_t end, const Cell* name) {
  code_view view(code);
  end = view.end(end);
  Cell cond;
  uint32_t after = 0;
  if (!trace::on && index < end) after = condition_value(view, index, end, &cond);
  if (!after || after >= end || !condition_taken(cond) ||
      TYPE_OF(view.at(after)) != TYPE_BLOCK ||
      (after + 1 < end && infix_follows(view.at(after + 1))))
    return framed_native_call<false>(fn_in, code, index, end, name, descriptor_of(fn_in));
  if (!logic::falsy(&cond)) {
    stack::push(&none_value);
    return after + 1;
  }
  const Cell* block = view.at(after);
  Cell rest;
  if (chosen_in_place(block, &rest)) return after + 1;
  Cell args[2] = {cond, *block};
  return chosen_framed(fn_in, name, args, 2, natives::unless_chosen, rest, after + 1);
}

}  // namespace

__attribute__((noinline)) uint32_t call_branching(const Cell* fn_in, const Cell* code,
                                                  uint32_t index, uint32_t end,
                                                  const Cell* name) {
  // `unless`, `case` and `switch` are told from either and if by one test
  // (a native that says DESC_BRANCHING is one of the five, whose ids are
  // small).
  constexpr uint64_t CHOOSING =
      1ull << natives::ID_UNLESS | 1ull << natives::ID_SWITCH | 1ull << natives::ID_CASE;
  static_assert(natives::ID_CASE < 64 && natives::ID_SWITCH < 64 && natives::ID_UNLESS < 64);
  if ((CHOOSING >> fn_in->w1) & 1) [[unlikely]] {
    if (fn_in->w1 == natives::ID_UNLESS) return call_unless(fn_in, code, index, end, name);
    return fn_in->w1 == natives::ID_CASE ? call_case(fn_in, code, index, end, name)
                                         : call_switch(fn_in, code, index, end, name);
  }
  return call_branching_as<false, true>(fn_in, code, index, end, name);
}

__attribute__((noinline)) uint32_t call_branching_known(const Cell* fn_in, const Cell* code,
                                                        uint32_t index, uint32_t end,
                                                        const Cell* name, uint32_t after,
                                                        const Cell* cond, bool tried) {
  code_view view(code);
  return branching_from<false>(fn_in, view, index, view.end(end), name, after, *cond, tried);
}

// What body_branch's rarer ways out read (an exit pending, or tracing on
// as it ends), written once as it begins and kept in memory: the common way
// out reads only the position and the context's values from here, and
// finds the rest on the stack, so that no register has to hold any of it
// across the branch (each would be saved and loaded back around the
// calls the branch makes). The context and what its values were are one
// word: the frame's copies may be overwritten by then, when an exit
// passing through runs a trace event below it.
struct branch_exit {
  Cell saved;                  // `current` as the call began
  Cell body;                   // the body, as it began
  uint64_t ctx_values;         // the context, and its values before
  const Cell* name;            // the call's word
  const Cell* fn;              // the function value
  stack::call_frame* frame;    // the call's frame
  uint32_t end;                // the body's end, as it began
};

__attribute__((noinline)) bool branch_in_place(const Cell* branch, const context_cache& own,
                                               Cell* out) {
  body_view view(branch, own);
  uint32_t index = branch->w1, end = view.count;
  return index < end && quick_expression<false, true, true>(view, index, end, false, out) == end;
}

// The rest of a body (`body_in`) that leads with `either` or `if` (`lead`,
// holding `lead_value`) whose condition, `cond`, was computed in place by
// run_body_lean and whose branches are the blocks that end the body
// (`branches`, read by run_body_lean with nothing evaluated since): its
// frame, its branch and what follows in the body, as run_body_framed runs
// them, with the same frames, the same `current` and the same ways out.
// Tracing is off, and the chosen branch is known not to be one value
// needing no evaluation, so it runs as a block at once. The function value
// is the cell below its frame's arguments (call_lean_from): taken from
// there, every argument comes in a register. True when the value went over
// the function value (as run_body_lean's do), false when it is in the
// body's result slot (tracing began in the branch, or an exit is pending).
// It starts on a cache line of its own, as infix_tail does: otherwise where
// the two hot routines' loops fall across cache lines would move with any
// change to the code linked before them, and the same routines would run at
// different speeds from one build to the next.
__attribute__((noinline, aligned(64))) bool body_branch(const Cell* name, const Cell* body_in,
                                                        const Cell* lead, const Cell* lead_value,
                                                        const Cell& cond, const Cell* branches) {
  branch_exit out;
  out.fn = stack::arguments() - 1;
  out.frame = stack::top_frame();
  out.name = name;
  node_t ctx = out.fn->w1;
  out.ctx_values = uint64_t(ctx) | uint64_t(stack::point_values(out.frame, ctx)) << 32;
  out.frame->header |= stack::FRAME_RETURN_TARGET;
  out.body = *body_in;
  bool either = lead_value->w1 == natives::ID_EITHER;
  // The branches end the body: its end, as it began, is after them.
  out.end = out.body.w1 + uint32_t(branches - lead) + (either ? 2 : 1);
  out.saved = current;
  current = out.body;
  // Kept in memory from here on (see branch_exit).
  asm("" : : "r"(&out));
  // The call's depth guard covers its body and the branch it runs. The
  // lead word names the frame: nothing was evaluated since it was read.
  open_branch_frame(lead_value, lead, cond, branches, either);
  Cell* args = stack::arguments();
  const Cell* chosen = either && logic::falsy(args) ? args + 2 : args + 1;
  Cell branch = *chosen;
  // Run as run_branch_block_as runs it, with the position it puts back
  // known to be the body's, and put back only where it is seen: untraced,
  // this routine puts back its own next. The branch's value, the call's
  // and the body's are one: it goes from the cell above the frame's
  // arguments straight to the cell the call leaves it in, unless tracing
  // began in the branch.
  run_lean<false, false, true, true, true>(&branch, false, out.body, nullptr, chosen);
  if (stack::pending()) [[unlikely]] {
    current = out.saved;
    end_framed_body(out.fn, &out.body, out.name, node_t(out.ctx_values), out.frame,
                    uint32_t(out.ctx_values >> 32));
    return false;
  }
  // The branch's frame, popped here, is the top one, just above the body's,
  // and its arguments are the stack's: the function value below them, then
  // the condition and the branches, then the branch's value. The body's
  // arguments are where that frame saved them.
  stack::call_frame* branch_frame = stack::top_frame();
  Cell* base = stack::arguments() - 1;
  Cell* value = base + (base->w1 == natives::ID_EITHER ? 4 : 3);
  Cell* own = stack::args_of(branch_frame - 1);
  stack::set_frame_top(branch_frame);
  if (trace::on) [[unlikely]] {
    // The body ends with the branches: one that grew is read no further
    // than its end when it began, as every block is. Tracing begun in
    // the branch still hears the body's exit, with the call's value in
    // place.
    *base = *value;
    stack::top = base + 1;
    current = out.body;
    paren_rest(&out.body, out.end, code_end(&out.body, out.end), base, out.saved);
    current = out.saved;
    if (!stack::pending()) {
      Cell result = *base;
      place_result(&result, false);
    }
    end_framed_body(out.fn, &out.body, out.name, node_t(out.ctx_values), out.frame,
                    uint32_t(out.ctx_values >> 32));
    return false;
  }
  current = out.saved;
  // The value goes where the call leaves it, over the function value, which
  // nothing reads any more (see run_body_lean); the call sets the top.
  move_cell(own - 1, value);
  // No exit is pending: only the context's values are put back.
  context::record(node_t(out.ctx_values))->w2 = uint32_t(out.ctx_values >> 32);
  return true;
}

namespace {

// The call of a native with lit-word arguments, `d` its
// lit_native_descriptor: those arguments taken as the general fetch takes
// them (fetch_one), the others as a plain call's (fetch_lean), each
// checked as it comes. The general call's work, without its plan.
uint32_t call_lit_native(const Cell* fn_in, const Cell* code, uint32_t index, uint32_t end,
                         const Cell* name, uint32_t d) {
  depth_guard();
  // The function value stays below the frame while it runs (see
  // call_lean_from).
  Cell* base = stack::push(fn_in);
  stack::open_eval_native_frame(name, base + 1);
  uint32_t arity = d & DESC_ARITY_MASK;
  for (uint32_t n = 0; n < arity; n++) {
    if (d & (1u << (DESC_GET_SHIFT + n))) {
      end = code_end(code, end);
      if (index >= end) no_arg(base, name, n);
      // The commonest, a word (`foreach x`), is taken as it is written;
      // a paren, a get-word or a get-path is evaluated, as fetch_one does.
      const Cell* at = code_at(code, index);
      uint32_t t = TYPE_OF(at);
      if (t != TYPE_PAREN && t != TYPE_GET_WORD && t != TYPE_GET_PATH) {
        stack::push(at);
        index++;
      } else {
        index = fetch_one(ARG_LIT, code, index, end, false);
        if (stack::pending()) return index;
      }
      check_argument(base, d, name, n);
    } else {
      // This one argument, as a plain call fetches it.
      index = fetch_lean(base, (d & ~DESC_ARITY_MASK) | (n + 1), code, index, end, name, n,
                         false);
      if (stack::pending()) return index;
    }
  }
  invoke<false>(base, d, name);
  if (stack::pending()) return index;
  close_call();
  return index;
}

}  // namespace

// call_lean_kept for a descriptor that is neither plain, branching nor a
// function!'s with refinements (0: no spec cache yet).
__attribute__((noinline)) uint32_t call_other(const Cell* fn_in, const Cell* code,
                                              uint32_t index, uint32_t end, const Cell* name,
                                              uint32_t d) {
  if (d & DESC_BRANCHING) return call_branching(fn_in, code, index, end, name);
  if (!d && !trace::on) {
    if (uint32_t lits = lit_native_descriptor(fn_in))
      return call_lit_native(fn_in, code, index, end, name, lits);
  }
  if (refined_call(d) && call_refined(fn_in, code, index, end, nullptr, name)) return index;
  Cell fn = *fn_in;
  return call_any_function(&fn, code, index, end, true, nullptr, name, nullptr, 0, false);
}
// An argument that is a call by a word (`add f x g y`) is made from here,
// a function!'s body begun in place: the native's call then costs its
// arguments one C++ call less, as an operator's right operand does.
namespace {
__attribute__((noinline)) uint32_t native_call_kept(const Cell* fn_in, const Cell* code,
                                                    uint32_t index, uint32_t end,
                                                    const Cell* name) {
  return native_call<true>(fn_in, code, index, end, name);
}

// How the arguments of `append` at `index` are made. In place
// (series_statement) when its series is a word holding a block or a
// string, or another value that may give one (a path), and its value no
// call by a word, nor a block written or held by a word (whose values are
// spread); by plain_append first when, besides, that series is a word and
// the value a literal or a word with no operator after it, that a string
// takes in place if the series is one. Any other call goes its general way
// with nothing computed twice.
enum append_way { APPEND_GENERAL, APPEND_TRIED, APPEND_PLAIN };
inline append_way append_way_of(const Cell* code, uint32_t index, uint32_t end) {
  if (index + 1 >= code_end(code, end)) return APPEND_GENERAL;
  const Cell* series = code_at(code, index);
  const Cell* value = series + 1;
  uint32_t vt = TYPE_OF(value), value_type = vt;
  if (vt == TYPE_BLOCK) return APPEND_GENERAL;
  // The value is taken as it is: a literal, or a word's value (no function
  // and not unset!).
  bool plain = SELF_EVALUATING[vt];
  if (vt == TYPE_WORD) {
    const Cell* v = global_first_value(value);
    value_type = v ? TYPE_OF(v) : TYPE_UNSET;
    if (is_function_type(value_type) || block::is_block_type(value_type)) return APPEND_GENERAL;
    plain = word_value_ready(value_type);
  }
  if (TYPE_OF(series) != TYPE_WORD) return APPEND_TRIED;
  const Cell* v = global_first_value(series);
  if (!v || (TYPE_OF(v) != TYPE_BLOCK && TYPE_OF(v) != TYPE_STRING)) return APPEND_GENERAL;
  if (!plain) return APPEND_TRIED;
  // An operator after the value makes it an expression (`append b n + 1`).
  if (index + 2 < code_end(code, end) && TYPE_OF(value + 1) == TYPE_WORD) {
    const Cell* next = global_first_value(value + 1);
    if (next && TYPE_OF(next) == TYPE_OP) return APPEND_TRIED;
  }
  // A string takes a char or text in place, no other value (a number is
  // formed).
  if (TYPE_OF(v) == TYPE_STRING && value_type != TYPE_CHAR && !string::is_text_value(value_type))
    return APPEND_GENERAL;
  return APPEND_PLAIN;
}

__attribute__((noinline)) uint32_t append_tried(const Cell* fn_in, const Cell* code,
                                                uint32_t index, uint32_t end, const Cell* name) {
  if (uint32_t after = series_statement(fn_in, code, index, end)) return after;
  return native_call_kept(fn_in, code, index, end, name);
}

__attribute__((noinline)) uint32_t append_plain_tried(const Cell* fn_in, const Cell* code,
                                                      uint32_t index, uint32_t end,
                                                      const Cell* name) {
  if (uint32_t after = plain_append(fn_in, code, index)) return after;
  return append_tried(fn_in, code, index, end, name);
}

// The call of `append`, made in place where it may be. The test makes no
// call: each way on is this routine's last step, and it keeps no frame.
__attribute__((noinline)) uint32_t append_kept(const Cell* fn_in, const Cell* code,
                                               uint32_t index, uint32_t end, const Cell* name) {
  switch (append_way_of(code, index, end)) {
    case APPEND_PLAIN: return append_plain_tried(fn_in, code, index, end, name);
    case APPEND_TRIED: return append_tried(fn_in, code, index, end, name);
    default: return native_call_kept(fn_in, code, index, end, name);
  }
}

}  // namespace

__attribute__((noinline)) uint32_t call_native_kept(const Cell* fn_in, const Cell* code,
                                                    uint32_t index, uint32_t end,
                                                    const Cell* name) {
  // `append` of one value to a block or a string, the commonest call that
  // changes a series, needs no frame either: told by its id here, ahead of
  // the general call, which then pays one test for it (a unary kind would
  // have every expression's try take it up, and only a statement may make
  // it). Each way is the last step here, which keeps no frame.
  if (fn_in->w1 == ACT_append && TYPE_OF(fn_in) == TYPE_ACTION) [[unlikely]]
    return append_kept(fn_in, code, index, end, name);
  return native_call_kept(fn_in, code, index, end, name);
}

__attribute__((noinline)) uint32_t call_function_kept(const Cell* fn_in, const Cell* code,
                                                      uint32_t index, uint32_t end,
                                                      const Cell* name) {
  return call_lean_from<true, false, false, true>(fn_in, code, code_view(), index, end, name);
}
uint32_t call_refined_kept(const Cell* fn_in, const Cell* code, uint32_t index, uint32_t end,
                           const Cell* name, uint32_t used) {
  return call_lean_from<true, false, true>(fn_in, code, code_view(), index, end, name, used);
}

bool call_on_values(const Cell* fn_in, const Cell* name, std::span<const Cell> args) {
  if (TYPE_OF(fn_in) != TYPE_FUNCTION || trace::on ||
      (fn_in->header & (function::ATTR_TRACE | function::ATTR_NO_TRACE)))
    return false;
  uint32_t d = built_descriptor(fn_in);
  if (!d) {
    // A function no word has called yet has its descriptor built here. That
    // allocates: the arguments, which may be held nowhere else (an old
    // value an on-change handler is told of), are kept on the stack.
    Cell* held = stack::top;
    for (const Cell& a : args) stack::push(a);
    Cell cache = spec_cache_of(fn_in);
    stack::top = held;
    d = TYPE_OF(&cache) == TYPE_BLOCK ? cache.w3 : 0;
  }
  if (!(d & DESC_PLAIN) || (d & DESC_ARITY_MASK) != args.size()) return false;
  depth_guard();
  Cell* base = stack::push(fn_in);
  // (A callback's frame, as open_function_frame opens it.)
  stack::open_with_context(name, base->w1, 0, stack::top);
  for (const Cell& a : args) stack::push(a);
  bool below = invoke_function<true>(base, d, name);
  if (stack::pending()) return true;
  close_call(below);
  return true;
}

void push_unused_refinements(const Cell* cache_cell) {
  // Read once: a push allocates nothing (one that overflows raises, and
  // reads nothing more).
  series_buffer* b = GET_BUFFER(cache_cell);
  const Cell* cells = cell_head(b);
  uint32_t count = b->used() / sizeof(Cell);
  Cell* top = stack::top;
  bool in_refinements = false;
  for (uint32_t i = 0; i + 1 < count; i++) {
    uint32_t header = cells[i].header;
    if ((header & TYPE_MASK) == TYPE_REFINEMENT) {
      in_refinements = true;
      *top++ = false_value;
    } else if (in_refinements && ((header >> ARG_KIND_SHIFT) & 3) != ARG_RETURN) {
      *top++ = none_value;
    } else {
      continue;
    }
    if (top >= stack::CELLS_LIMIT) [[unlikely]] {
      stack::top = top;
      stack::overflow();
    }
  }
  stack::top = top;
  function::init_locals(get_integer(cells + count - 1));
}

// bound_value kept out of line, for the words a body view seldom meets.
__attribute__((noinline)) Cell* bound_value_cold(const Cell* w) { return bound_value(w); }

Cell* plain_values(node_t ctx) {
  const Cell* r = context::record(ctx);
  if (((r->header & CONTEXT_KIND_MASK) >> CONTEXT_KIND_SHIFT) == CONTEXT_OBJECT) return nullptr;
  return values_of(ctx);
}

}  // namespace kez::interpreter
