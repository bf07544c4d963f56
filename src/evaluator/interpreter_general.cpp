// The general call: any function value with its arguments fetched as its
// spec cache says, refinements named by a path, apply's modes, routines,
// and the traced events of a call.
//
// The lean path hands a call here whenever it is more than plain; tracing
// sends every call here. The arguments are fetched into the frame in spec
// order, a function!'s refinement cells and their arguments taking their
// slots, and checked against their typesets as they come.
//
// Invariants: an argument is checked at once after it is fetched, so errors
// come in the order of the code; the spec cache is read again after each
// argument (evaluating one can move it); a function!'s body runs in its own
// context pointed at the frame, put back on every way out.
#include "evaluator/interpreter_core.h"

namespace kez::interpreter {

// Fetches one argument of the given kind onto the stack; returns the index
// after it, or leaves a pending exit.
uint32_t fetch_one(uint32_t kind, const Cell* code, uint32_t index, uint32_t end, bool no_infix) {
  if (kind == ARG_GET) {
    stack::push(code_at(code, index));
    return index + 1;
  }
  if (kind == ARG_LIT) {
    Cell v = *code_at(code, index);
    switch (TYPE_OF(&v)) {
      case TYPE_PAREN: {
        stack::open_eval_native_frame(&words::anon_marker_word);
        eval_block(&v, true);
        if (stack::pending()) return index;
        stack::pop_frame();
        return index + 1;
      }
      case TYPE_GET_WORD:
        stack::push(context::get(&v));
        return index + 1;
      case TYPE_GET_PATH:
        return eval_path(&v, code, index + 1, end, false, true, true, false);
      default:
        stack::push(v);
        return index + 1;
    }
  }
  return eval_expression(code, index, end, no_infix, true, false);
}

// The state of one call's argument fetching.
struct fetcher {
  Cell fn;
  Cell cache;
  const Cell* code;
  uint32_t index;
  uint32_t end;
  const Cell* name;
  int32_t mode;      // apply: 1 positional refinements, 2 named, +4 single values
  bool native;
  int32_t count;     // cache entries (the last is the final integer)
  int32_t refs[32];  // natives: refinement positions
  uint32_t used[4] = {0, 0, 0, 0};

  // A copy: evaluating an argument can move the cache's buffer. The cache
  // block's head is always 0.
  Cell entry(int32_t i) { return cell_head(GET_BUFFER(&cache))[i]; }
  static uint32_t kind_of(const Cell& e) { return (e.header >> ARG_KIND_SHIFT) & 3; }

  // Fetches one argument of the given kind and checks its type (unless
  // `check` is off); false when a non-local exit is pending.
  bool fetch(const Cell& ts, uint32_t arg_number, bool no_infix, bool check = true) {
    uint32_t kind = kind_of(ts);
    end = code_end(code, end);
    if (index >= end) {
      if (kind == ARG_LIT && typeset::has(&ts, TYPE_UNSET)) stack::push(unset_value);
      else if (mode != 0) stack::push(none_value);
      else no_arg(&fn, name, arg_number);
    } else if (mode & 4) {
      stack::push(code_at(code, index++));
    } else {
      index = fetch_one(kind, code, index, end, no_infix);
      if (stack::pending()) return false;
    }
    Cell* got = stack::top - 1;
    if (check && !typeset::has(&ts, TYPE_OF(got))) expect_arg(&fn, name, got, arg_number);
    return true;
  }

  // The number of the argument or refinement at cache position `at`, as
  // the spec counts them (a `return:` is not counted).
  uint32_t number_at(int32_t at) {
    uint32_t n = 0;
    for (int32_t i = 0; i < at; i++) {
      Cell e = entry(i);
      if (TYPE_OF(&e) == TYPE_REFINEMENT || kind_of(e) != ARG_RETURN) n++;
    }
    return n;
  }

  // The cache position of the refinement named `sym`, its ordinal and the
  // frame slot of its cell (functions); -1 when the spec lacks it.
  int32_t find_refinement(uint32_t sym, int32_t& ordinal, uint32_t& slot) {
    uint32_t canon = symbol::resolve(sym);
    slot = 0;
    ordinal = 0;
    for (int32_t i = 0; i + 1 < count; i++) {
      Cell e = entry(i);
      if (TYPE_OF(&e) == TYPE_REFINEMENT) {
        ordinal++;
        if (symbol::resolve(e.w2) == canon) return i;
      } else if (kind_of(e) == ARG_RETURN) {
        continue;
      }
      if (!native) slot++;
    }
    return -1;
  }

  // Uses the refinement at cache position `at`: fetches its arguments (and
  // drops them when it is not enabled). False when an exit is pending.
  bool use_refinement(int32_t at, int32_t ordinal, uint32_t slot, bool enabled) {
    uint32_t bit = uint32_t(at);
    used[bit / 32] |= 1u << (bit % 32);
    if (native && enabled) refs[ordinal - 1] = int32_t(stack::top - stack::arguments());
    if (!native && enabled) stack::arguments()[slot] = true_value;
    uint32_t argpos = slot + 1;
    for (int32_t i = at + 1; i + 1 < count; i++) {
      Cell e = entry(i);
      if (TYPE_OF(&e) == TYPE_REFINEMENT) break;
      if (kind_of(e) == ARG_RETURN) continue;
      if (!enabled && (mode & 4)) {
        // A single value is skipped, not evaluated, for an inactive refinement.
        end = code_end(code, end);
        if (index < end) index++;
        continue;
      }
      // An argument of a refinement not in use is dropped unchecked (apply
      // passes it, or none at the end of its block).
      if (!fetch(e, number_at(i), false, enabled)) return false;
      Cell* got = stack::top - 1;
      if (!native) {
        if (enabled) stack::arguments()[argpos] = *got;
        stack::top--;
      } else if (!enabled) {
        stack::top--;
      }
      argpos++;
    }
    return true;
  }

  bool already_used(int32_t at) { return used[uint32_t(at) / 32] & (1u << (uint32_t(at) % 32)); }
};

// Fetches the arguments of `fn` into the current frame, then calls a native
// or action with its refinement integers (functions are called by the
// caller). Returns the index after the arguments.
uint32_t fetch_arguments(const Cell* fn_in, const Cell* code, uint32_t index, uint32_t end,
                         const Cell* path, const Cell* name, int32_t mode, bool infix,
                         bool& called) {
  fetcher f;
  f.fn = *fn_in;
  f.cache = spec_cache_of(&f.fn);
  f.code = code;
  f.index = index;
  f.end = end;
  f.name = name;
  f.mode = mode;
  uint32_t type = TYPE_OF(&f.fn);
  f.native = type == TYPE_NATIVE || type == TYPE_ACTION;
  f.count = block::rs_length(&f.cache);
  // Copied from the constant: a fill here became a byte-wise string store.
  if (f.native) std::memcpy(f.refs, NO_REFINEMENTS, sizeof f.refs);

  // Required arguments; refinement cells (false) and their arguments (none)
  // take their slots in a function's frame.
  bool in_refinements = false;
  uint32_t arg_number = 0;
  uint32_t slot = 0;
  for (int32_t i = 0; i + 1 < f.count; i++) {
    Cell e = f.entry(i);
    if (TYPE_OF(&e) == TYPE_REFINEMENT) {
      in_refinements = true;
      arg_number++;
      if (!f.native) {
        stack::push(false_value);
        slot++;
      }
      continue;
    }
    if (fetcher::kind_of(e) == ARG_RETURN) continue;
    if (in_refinements) {
      arg_number++;
      if (!f.native) {
        stack::push(none_value);
        slot++;
      }
      continue;
    }
    if (infix && slot == 0) {
      // The left operand is already in place; it is checked like any other.
      Cell* left = stack::top - 1;
      if (!typeset::has(&e, TYPE_OF(left))) expect_arg(&f.fn, name, left, arg_number);
    } else if (!f.fetch(e, arg_number, infix)) {
      return f.index;
    }
    arg_number++;
    slot++;
  }
  if (!f.native) {
    Cell locals = f.entry(f.count - 1);
    function::init_locals(get_integer(&locals));
  }

  // A refinement named by a word (a get-word enables it by its variable's
  // truth); `whole` is what a second use of it reports.
  auto use_named = [&](const Cell& el, const Cell& whole) {
    bool enabled = true;
    if (TYPE_OF(&el) == TYPE_GET_WORD) enabled = !logic::falsy(context::get(&el));
    int32_t ordinal;
    uint32_t rslot;
    int32_t at = f.find_refinement(el.w2, ordinal, rslot);
    if (at < 0) {
      Cell nm = name ? *name : words::anon_marker_word;
      fire(err::SCRIPT, err::script::NO_REFINE, &nm, &el);
    }
    if (f.already_used(at)) fire(err::SCRIPT, err::script::DUP_REFINE, &whole);
    return f.use_refinement(at, ordinal, rslot, enabled);
  };

  // Refinements named by a path, positioned at its first refinement.
  if (path) {
    Cell p = *path;
    int32_t plen = block::rs_length(&p);
    for (int32_t k = 0; k < plen; k++) {
      Cell el = block::rs_head(&p)[k];
      if (TYPE_OF(&el) != TYPE_WORD && TYPE_OF(&el) != TYPE_GET_WORD)
        fire(err::SCRIPT, err::script::BAD_REFINE, &el);
      Cell whole = p;  // reported whole, as written, not from the refinement on
      whole.w1 = 0;
      if (!use_named(el, whole)) return f.index;
    }
  }

  // apply: refinements by position (each takes a logic! from the block) or
  // named in the block after the required arguments.
  if (mode & 1) {
    int32_t ordinal = 0;
    uint32_t rslot = 0, position = 0;
    for (int32_t i = 0; i + 1 < f.count; i++) {
      Cell e = f.entry(i);
      if (TYPE_OF(&e) == TYPE_REFINEMENT) {
        ordinal++;
        // The flag is one value (/safer) or one expression of the block.
        Cell flag = none_value;
        f.end = code_end(code, f.end);
        if (f.index < f.end) {
          if (mode & 4) {
            flag = *code_at(code, f.index++);
          } else {
            f.index = eval_expression(code, f.index, f.end, false, true, false);
            if (stack::pending()) return f.index;
            flag = *--stack::top;
          }
        }
        if (TYPE_OF(&flag) != TYPE_LOGIC && TYPE_OF(&flag) != TYPE_NONE)
          expect_arg(&f.fn, name, &flag, position);
        if (!f.use_refinement(i, ordinal, rslot, TYPE_OF(&flag) == TYPE_LOGIC && flag.w1))
          return f.index;
      } else if (fetcher::kind_of(e) == ARG_RETURN) {
        continue;
      }
      position++;
      if (!f.native) rslot++;
    }
  } else if (mode & 2) {
    while (true) {
      f.end = code_end(code, f.end);
      if (f.index >= f.end) break;
      Cell el = *code_at(code, f.index);
      if (TYPE_OF(&el) != TYPE_REFINEMENT && TYPE_OF(&el) != TYPE_GET_WORD) break;
      f.index++;
      if (!use_named(el, *code)) return f.index;
    }
  }

  if (f.native) {
    called = true;
    if (trace::on && trace::fire(trace::EV_CALL, code, int32_t(f.index), name, &f.fn))
      return f.index;
    if (type == TYPE_NATIVE) natives::table[f.fn.w1 - 1](false, f.refs);
    else actions::entries[f.fn.w1 - 1](f.refs);
  }
  return f.index;
}

// Runs a function!'s body in its open frame, whose cells hold the arguments
// and locals. A return or exit that landed on the frame ends the call here,
// with its value already in the result slot.
void run_body(const Cell* fn, node_t ctx, const Cell* name) {
  if (!trace::on && compiled::run(fn)) return;
  Cell body = cells_of(memory::buffer(fn->w3))[function::MORE_BODY];
  stack::call_frame* frame = stack::top_frame();
  {
    stack::body_guard guard{ctx, stack::point_values(frame, ctx), frame};
    frame->header |= stack::FRAME_RETURN_TARGET;
    if (trace::on && trace::fire(trace::EV_PROLOG, &body, -1, name, fn)) return;
    if (TYPE_OF(&body) == TYPE_BLOCK) {
      run_block(&body, false);
    } else {
      *stack::arguments() = unset_value;
    }
    // An exit on its way out stays pending across the event.
    if (trace::on && trace::fire(trace::EV_EPILOG, &body, -1, name, fn)) return;
  }
  if (trace::on && trace::fire(trace::EV_RETURN, nullptr, -1, name, stack::arguments())) return;
  take_return(frame);
}

// Runs a routine whose arguments are in the open frame: its context's
// values are the frame's while it runs, and are put back on every way out.
void run_routine(const Cell* fn) {
  Cell* more = cells_of(memory::buffer(fn->w3));
  uint32_t routine = uint32_t(get_integer(&more[function::MORE_CODE]));
  node_t rctx = fn->w1;
  uint32_t saved = stack::point_values(stack::top_frame(), rctx);
  struct restore_guard {
    node_t c;
    uint32_t v;
    ~restore_guard() { context::record(c)->w2 = v; }
  } restore{rctx, saved};
  routines::table[routine - 1]();
}

uint32_t call_any_function(const Cell* fn_in, const Cell* code, uint32_t index, uint32_t end,
                           bool keep, const Cell* path, const Cell* name_in, const Cell* parent,
                           int32_t mode, bool infix) {
  depth_guard();
  Cell fn = *fn_in;
  Cell name = name_in && TYPE_OF(name_in) == TYPE_WORD ? *name_in : words::anon_marker_word;
  // The left operand of an infix call is the cell just below the top.
  Cell* base = infix ? stack::top - 1 : stack::top;
  if (trace::on) {
    // The left operand stays safe above the top while the event runs.
    if (infix) stack::top++;
    bool raised = trace::fire(trace::EV_OPEN, code, int32_t(index), nullptr, &name);
    if (infix) stack::top--;
    if (raised) return index;
  }
  if (!infix) stack::push(fn);
  else stack::top = base;
  uint32_t type = TYPE_OF(&fn);
  bool called = false;
  switch (type) {
    case TYPE_NATIVE:
    case TYPE_ACTION:
      stack::open_eval_native_frame(&name);
      if (infix) stack::top++;
      index = fetch_arguments(&fn, code, index, end, path, &name, mode, infix, called);
      if (stack::pending()) return index;
      stack::pop_frame();
      break;
    case TYPE_ROUTINE:
    case TYPE_FUNCTION: {
      // Interpreted bodies always run in the function's own context.
      (void)parent;
      node_t ctx = fn.w1;
      stack::open_eval_function_frame(&name, ctx);
      if (infix) stack::top++;
      index = fetch_arguments(&fn, code, index, end, path, &name, mode, infix, called);
      if (stack::pending()) return index;
      // A function's call and return events come from call_function.
      if (trace::on && type != TYPE_FUNCTION &&
          trace::fire(trace::EV_CALL, code, int32_t(index), &name, &fn))
        return index;
      if (type == TYPE_FUNCTION) {
        call_function(&fn, ctx, &name, 0);
      } else {
        run_routine(&fn);
      }
      if (stack::pending()) return index;
      stack::pop_function_frame();
      break;
    }
    default:
      runtime::runtime_error(101, KEZ_ERROR_LOCATION());
  }
  // The result is the frame's first cell, just above the function value.
  Cell result = infix ? *base : base[1];
  if (trace::on && type != TYPE_FUNCTION &&
      trace::fire(trace::EV_RETURN, code, int32_t(index), &name, &result))
    return index;
  stack::top = base;
  place_result(&result, keep);
  return index;
}

void call_function(const Cell* fn_in, node_t ctx, const Cell* name_in, uint32_t callback_kind) {
  Cell fn = *fn_in;
  Cell name = name_in ? *name_in : words::anon_marker_word;
  trace::scope tracing_scope;
  // A callback is traced only when its kind is enabled in
  // system/state/callbacks/bits.
  if (trace::on && callback_kind) {
    const Cell* bits = system::field({"state", "callbacks", "bits"});
    if (!bits || TYPE_OF(bits) != TYPE_INTEGER || !(uint32_t(get_integer(bits)) & callback_kind))
      trace::on = false;
  }
  // The trace attribute turns tracing on for the body while a do/trace is
  // active; no-trace turns it off.
  if (trace::active && (fn.header & function::ATTR_TRACE)) trace::on = true;
  if (fn.header & function::ATTR_NO_TRACE) trace::on = false;
  if (trace::on && trace::fire(trace::EV_CALL, nullptr, -1, &name, &fn)) return;
  run_body(&fn, ctx, &name);
}

}  // namespace kez::interpreter
