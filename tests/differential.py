#!/usr/bin/env python3
"""Lean and traced evaluation agree on random programs.

The evaluator computes many shapes in place (simple expressions, operands,
conditions, assignments, bodies begun in place); under `do/trace` it takes
the general walk instead. This generates random programs from the shapes
people write (arithmetic on words, paths and parens, prefix calls, boot
functions, calls of small functions with side effects, branches, loops,
redefined operators, comparisons of chars, strings and words; at top level
and in function bodies), runs each both ways in one process and compares the
results, or the errors' ids and arguments, the words it touched and the
change events its objects reported.

Usage: tests/differential.py KEZ [CASES] [SEED]
"""
import os
import random
import subprocess
import sys
import tempfile

KEZ = sys.argv[1]
CASES = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
SEED = int(sys.argv[3]) if len(sys.argv) > 3 else 1
R = random.Random(SEED)

INTS = ["0", "1", "2", "3", "7", "-1", "-5", "2147483647", "-2147483648", "100", "65536"]
FLOATS = ["1.5", "0.0", "-2.25"]
OTHERS = ['"abc"', '""', '#"a"', "none", "true", "'w", "[1 2 3]", "[]", "1x2"]
WORDS = ["x", "y", "z", "n", "k"]
NUMBER_OPS = ["+", "-", "*", "//", "%", "and", "or", "/"]
COMPARE_OPS = ["=", "<>", "<", ">", "<=", ">="]
PATHS = ["o/x", "b/2", "b/1", "m/:key", "o/inner/x", "b/:k", "b/(k)", "o/y"]
SET_PATHS = ["o/x:", "o/y:", "b/2:", "m/:key:", "o/inner/x:", "b/:k:"]
PREFIX2 = ["add", "subtract", "multiply", "max", "min", "lesser?", "equal?"]
# Small functions, some with side effects on the words and series the
# expression around the call reads, one redefining operators.
FUNCS = ["f", "g", "h", "inc", "o/inc", "o/twice", "se", "rd", "cl", "ob"]
BODIES = [
    "[x + 1]", "[x]", "[either x < 2 [x] [x - 1]]", "[if x > 2 [return x * 2] x - 1]",
    "[y: x y * 2]", "[x * (x + 1)]", "[k + o/x]", "[add x o/x]",
    "[unless even? x [return 0] x]", "[if x < 1 [return 1] if x > 40 [return x] x * f x - 1]",
    "[case [x < 0 [0] x > 5 [5] true [x]]]", "[switch x [1 [10] 2 [20]]]", "[not x]",
    "[length? x]", "[first x]", "[x + length? b]", "[o/x: x]", "[n: n + 1 x]",
    "[t: x * 2 t + 1]", "[t: 0 repeat i 3 [t: t + i] t + x]",
    "[foreach v b [if v > x [return v]] x]", "[loop 3 [if x > 1 [break] x: x + 1] x]",
    "[either x > 0 [t: x - 1 t * 2] [t: 0 x]]", "[if x = 1 [return 'one] t: x + 1 t]",
]
# Conditions on chars, strings, words and datatypes, and ones that call.
COMPARISONS = [
    'c = #"a"', "w = 'a", 'first s = #"b"', "type? x = integer!", 'c >= #"a" and c <= #"z"',
    "w <> 'b", 's = "abc"', '(pick s k) < #"c"', "c = first s", "empty? s", "tail? next s",
    "all [k > 0 k <= length? b]", "any [x = 1 y = 2]", "n <= length? b", "x = o/x", "c = last s",
]
TEXT_STATEMENTS = ["c: first s", "c: pick s k", "w: 'b", "s: next s", "c: c + 1", 'append s "d"',
                   "s: copy/part s k", "c: last s"]
REDEFINITIONS = ["+: make op! :subtract", "add: :subtract", "negate: func [v] [v]", "f: :negate",
                 "o/x: 'w", "b: next b", "length?: func [v] [99]"]


def atom(d):
    r = R.random()
    if r < 0.4: return R.choice(INTS[:8])
    if r < 0.75: return R.choice(WORDS)
    if r < 0.82: return R.choice(FLOATS)
    if r < 0.93: return R.choice(PATHS)
    if r < 0.95: return R.choice(OTHERS + INTS[8:])
    if r < 0.97: return f"({R.choice(['any', 'all'])} [{cond(d + 1)} {boot_call()}])"
    return "(" + expr(d + 1) + ")"


def cond(d):
    r = R.random()
    if r < 0.5: return atom(d) + " " + R.choice(COMPARE_OPS) + " " + expr(d + 1)
    if r < 0.7: return R.choice(["even?", "odd?", "zero?", "not"]) + " " + expr(d + 1)
    if r < 0.8:
        return R.choice(["tail?", "empty?"]) + " " + R.choice(["b", "next b", "tail b", '"ab"'])
    if r < 0.9: return R.choice(["lesser?", "equal?"]) + " " + expr(d + 1) + " " + expr(d + 1)
    if r < 0.95: return R.choice(COMPARISONS)
    return R.choice(["true", "false", "none", "x", "o/x"])


def boot_call():
    return (R.choice(["length?", "first", "last", "second", "index?"]) + " " +
            R.choice(["b", "next b", "j", "tail b"]))


def either_boot_call(d):
    return boot_call() if R.random() < 0.5 else expr(d)


def expr(d=0):
    if d > 3: return atom(d)
    r = R.random()
    if r < 0.3: return atom(d) + " " + R.choice(NUMBER_OPS) + " " + expr(d + 1)
    if r < 0.38: return R.choice(PREFIX2) + " " + expr(d + 1) + " " + expr(d + 1)
    if r < 0.44: return R.choice(["negate", "absolute"]) + " " + expr(d + 1)
    if r < 0.48: return boot_call()
    if r < 0.6: return R.choice(FUNCS) + " " + expr(d + 1)
    if r < 0.68: return f"either {cond(d + 1)} [{expr(d + 1)}] [{expr(d + 1)}]"
    if r < 0.71: return f"if {cond(d + 1)} [{expr(d + 1)}]"
    if r < 0.73: return f"unless {cond(d + 1)} [{expr(d + 1)}]"
    if r < 0.76: return f"case [{cond(d + 1)} [{expr(d + 1)}] true [{expr(d + 1)}]]"
    if r < 0.79: return f"switch {atom(d)} [1 [{expr(d + 1)}] 2 [{expr(d + 1)}]]"
    if r < 0.81: return f"all [{cond(d + 1)} {either_boot_call(d + 1)}]"
    if r < 0.83: return f"any [{cond(d + 1)} {either_boot_call(d + 1)}]"
    if r < 0.86: return atom(d) + " " + R.choice(COMPARE_OPS) + " " + expr(d + 1)
    return atom(d)


def stmt(d=0):
    r = R.random()
    if r < 0.35: return R.choice(WORDS) + ": " + expr(d)
    if r < 0.45: return R.choice(SET_PATHS) + " " + expr(d)
    if r < 0.5: return f"loop 3 [{stmt(d + 1)} {stmt(d + 1)}]"
    if r < 0.53: return f"j: [1 2] while [not tail? j] [{stmt(d + 1)} j: next j]"
    if r < 0.56: return f"if {cond(d)} [{stmt(d + 1)}]"
    if r < 0.6: return f"either {cond(d)} [{stmt(d + 1)}] [{stmt(d + 1)}]"
    if r < 0.63: return f"repeat i 2 [{stmt(d + 1)}]"
    if r < 0.66: return f"foreach v b [{R.choice(WORDS)}: v + {expr(d + 1)}]"
    if r < 0.68: return f"loop 2 [if {cond(d)} [break] {stmt(d + 1)}]"
    if r < 0.70: return f"x: catch [if {cond(d)} [throw {expr(d + 1)}] {expr(d + 1)}]"
    if r < 0.72:
        return (R.choice(WORDS) + ": copy/part " + R.choice(["b", '"abcd"', "next b"]) + " " +
                R.choice(["1", "2", "k", "-1"]))
    if r < 0.74: return "o/inner/x: " + expr(d)
    if r < 0.76:
        return f"{R.choice(WORDS)}: switch/default {atom(d)} [1 [{expr(d + 1)}]] [{expr(d + 1)}]"
    if r < 0.77: return R.choice(TEXT_STATEMENTS)
    if r < 0.78:
        return (R.choice(WORDS) + ": " + R.choice(["g/twice", "p", "p/plus", "p/plus/minus"]) +
                " " + expr(d + 1) + R.choice(["", " 3"]))
    return expr(d)


def program():
    statements = [stmt() for _ in range(R.randint(1, 5))]
    if R.random() < 0.1:
        statements.insert(R.randint(0, len(statements)), R.choice(REDEFINITIONS))
    words = " reduce [x y z n k b o/x o/y o/inner/x m/a s c w log]"
    # At top level, in a body whose locals shadow the words set above, or
    # in a loop of a body.
    r = R.random()
    if r < 0.33:
        run = " ".join(statements) + words
    elif r < 0.67:
        run = f"run: func [x y /local z n k] [z: 3 n: 4 k: 2 {' '.join(statements)}{words}] run 1 2"
    else:
        run = f"run: func [/local t] [loop 2 [{' '.join(statements)}]{words}] run"
    return (
        "x: 1 y: 2 z: 3 n: 4 k: 2 key: 'a s: {abc} c: #\"a\" w: 'a b: [1 2 3] "
        "m: make map! [a 5 b 6] j: b "
        "log: copy [] o: make object! [x: 1 y: 2.5 inner: make object! [x: 7 "
        "on-change*: func [w old new] [append log reduce ['in w old new]]] inc: func [v] [x: x + v] "
        "twice: func [v] [v * 2] on-change*: func [w old new] [append log reduce [w old new]]] "
        f"f: func [x /local t] {R.choice(BODIES)} h: func [x /local t] {R.choice(BODIES)} "
        "inc: func [v] [v + 1] g: func [x /twice] [either twice [x * 2] [x]] "
        "p: func [v /plus w /minus] [t: v if plus [t: t + w] if minus [t: negate t] t] "
        "se: func [v] [x: x + 10 b/1: 99 o/x: 5 n: v v] "
        "rd: func [v] [+: make op! :multiply add: :subtract v] "
        "cl: func [v] [clear b append b v append b 2 v] "
        "ob: func [v] [o: make object! [x: v y: 1 inner: o/inner inc: :o/inc twice: :o/twice] v] "
        + run)


# The harness's own words are named apart from every word the cases set.
# A stack overflow is no difference: the traced walk runs deeper frames.
HARNESS = """
tracer: func [e c o v r fr] [[] none]
saved: reduce [:+ :add :negate :length?]
restore: does [set [+ add negate length?] saved]
outcome: func [r] [
    either error? :r [reduce ['error r/id mold/all/flat r/arg1 mold/all/flat r/arg2]] [mold/all/flat :r]
]
case-no: 0 bad-count: 0
foreach prog cases [
    case-no: case-no + 1
    lean-out: outcome try [do copy/deep prog]
    restore
    traced-out: outcome try [do/trace copy/deep prog :tracer]
    restore
    if all [
        lean-out <> traced-out
        not find mold lean-out "stack-overflow"
        not find mold traced-out "stack-overflow"
    ] [
        bad-count: bad-count + 1
        print ["case" case-no mold/flat prog]
        print ["  lean:  " mold/flat lean-out]
        print ["  traced:" mold/flat traced-out]
    ]
]
print ["cases" case-no "differences" bad-count]
"""


def main():
    script = "Kez []\ncases: [\n" + "".join(f"[{program()}]\n" for _ in range(CASES)) + "]\n"
    script += HARNESS
    with tempfile.NamedTemporaryFile("w", suffix=".kez", delete=False) as f:
        f.write(script)
    try:
        run = subprocess.run([KEZ, f.name], capture_output=True, text=True, timeout=1800)
    finally:
        os.unlink(f.name)
    lines = run.stdout.strip().splitlines()
    expected = f"cases {CASES} differences 0"
    if run.returncode != 0 or not lines or lines[-1] != expected:
        print(f"differential: seed {SEED}, {CASES} cases: lean and traced evaluation differ")
        print("\n".join(lines[-30:]))
        print(run.stderr[-2000:])
        sys.exit(1)
    print(f"differential: {CASES} cases (seed {SEED}) agree")


main()
