#!/usr/bin/env python3
"""Instruction counts of the evaluator's hot paths, from callgrind.

Each row runs a small Kez program at two problem sizes and divides the
difference in instructions by the difference in units (calls or loop
iterations), so start-up cancels. A "step" row also subtracts the cost of
one iteration of an empty `loop`, leaving the cost of the expression alone.
Counts are exact and stable, unlike times on a shared machine.

Usage: bench/icount.py [KEZ] [FILTER]
"""
import os, re, subprocess, sys, tempfile

KEZ = sys.argv[1] if len(sys.argv) > 1 else "build/release/kez"
FILTER = sys.argv[2] if len(sys.argv) > 2 else ""


def fib_calls(n):
    a, b = 1, 1  # calls of fib 0 and fib 1
    for _ in range(n - 1):
        a, b = b, a + b + 1
    return b if n > 0 else 1


# name, program (with {N}), sizes, units(N), subtract empty-loop iteration
ROWS = [
    ("one fib call (whole body)",
     "fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]] fib {N}",
     (12, 15), fib_calls, False),
    ("f 1 with f: func [x] [x]", "f: func [x] [x] loop {N} [f 1]", (20000, 40000), int, True),
    ("word fetch n", "n: 5 loop {N} [n]", (20000, 40000), int, True),
    ("n < 2", "n: 5 loop {N} [n < 2]", (20000, 40000), int, True),
    ("n and 255 (infix)", "n: 5 loop {N} [n and 255]", (20000, 40000), int, True),
    ("add n 1", "n: 5 loop {N} [add n 1]", (20000, 40000), int, True),
    ("either true [1] [2]", "loop {N} [either true [1] [2]]", (20000, 40000), int, True),
    ("one iteration of bench/loop", None, (20000, 40000), int, False),
    ("one iteration of bench/while_loop", "i: 0 while [i < {N}] [i: i + 1]", (20000, 40000), int,
     False),
    ("one iteration of bench/return_loop",
     "f: func [] [loop 10 [return 1] 0] s: 0 loop {N} [s: s + f]", (20000, 40000), int, False),
    # The same work in the shapes people write it: each group's rows should
    # cost about the same.
    ("shape fib: call as right operand",
     "fib: func [n] [either n < 2 [n] [(fib n - 1) + fib n - 2]] fib {N}", (12, 15), fib_calls,
     False),
    ("shape fib: prefix add",
     "fib: func [n] [either n < 2 [n] [add fib n - 1 fib n - 2]] fib {N}", (12, 15), fib_calls,
     False),
    ("shape fib: if with return",
     "fib: func [n] [if n < 2 [return n] (fib n - 1) + (fib n - 2)] fib {N}", (12, 15),
     fib_calls, False),
    ("shape fib: if with return, prefix add",
     "fib: func [n] [if n < 2 [return n] add fib n - 1 fib n - 2] fib {N}", (12, 15), fib_calls,
     False),
    ("shape fib: unless with return",
     "fib: func [n] [unless n >= 2 [return n] (fib n - 1) + (fib n - 2)] fib {N}", (12, 15),
     fib_calls, False),
    ("shape fib: case",
     "fib: func [n] [case [n < 2 [n] true [(fib n - 1) + (fib n - 2)]]] fib {N}", (12, 15),
     fib_calls, False),
    ("shape fib: switch",
     "fib: func [n] [switch/default n [0 [0] 1 [1]] [(fib n - 1) + (fib n - 2)]] fib {N}",
     (12, 15), fib_calls, False),
    ("shape call: f 1", "f: func [x] [x] loop {N} [f 1]", (20000, 40000), int, True),
    ("shape call: f (f 1)", "f: func [x] [x] loop {N} [f (f 1)]", (20000, 40000), int, True),
    ("shape call: f f 1", "f: func [x] [x] loop {N} [f f 1]", (20000, 40000), int, True),
    ("shape call: 1 + f 1", "f: func [x] [x] loop {N} [1 + f 1]", (20000, 40000), int, True),
    ("shape call: 1 + (f 1)", "f: func [x] [x] loop {N} [1 + (f 1)]", (20000, 40000), int, True),
    ("shape call: add 1 f 1", "f: func [x] [x] loop {N} [add 1 f 1]", (20000, 40000), int, True),
    ("shape call: g 1 (plain, refinements in spec)",
     "g: func [x /twice] [x] loop {N} [g 1]", (20000, 40000), int, True),
    ("shape call: g/twice 1", "g: func [x /twice] [x] loop {N} [g/twice 1]", (20000, 40000), int,
     True),
    ("shape call: inc 2", "inc: func [x] [x + 1] loop {N} [inc 2]", (20000, 40000), int, True),
    ("shape call: o/inc 2", "o: make object! [inc: func [x] [x + 1]] loop {N} [o/inc 2]",
     (20000, 40000), int, True),
    ("path: word fetch x", "x: 5 loop {N} [x]", (20000, 40000), int, True),
    ("path: o/x", "o: make object! [x: 5] loop {N} [o/x]", (20000, 40000), int, True),
    ("path: o/inner/x", "o: make object! [inner: make object! [x: 5]] loop {N} [o/inner/x]",
     (20000, 40000), int, True),
    ("path: b/2", "b: [1 2 3] loop {N} [b/2]", (20000, 40000), int, True),
    ("path: m/:k", "m: make map! [a 1 b 2] k: 'b loop {N} [m/:k]", (20000, 40000), int, True),
    ("path: set-word x: 1", "x: 5 loop {N} [x: 1]", (20000, 40000), int, True),
    ("path: o/x: 1", "o: make object! [x: 5] loop {N} [o/x: 1]", (20000, 40000), int, True),
    ("path: b/2: 1", "b: [1 2 3] loop {N} [b/2: 1]", (20000, 40000), int, True),
    ("path: m/:k: 1", "m: make map! [a 1 b 2] k: 'b loop {N} [m/:k: 1]", (20000, 40000), int,
     True),
    ("path: x: x + 1", "x: 5 loop {N} [x: x + 1]", (20000, 40000), int, True),
    ("path: o/x: o/x + 1", "o: make object! [x: 5] loop {N} [o/x: o/x + 1]", (20000, 40000), int,
     True),
    ("path: 1 + o/x (right operand)", "o: make object! [x: 5] loop {N} [1 + o/x]", (20000, 40000),
     int, True),
    ("boot: rejoin [\"w\" i % 10 \" \"]", "i: 5 loop {N} [rejoin [\"w\" i % 10 \" \"]]",
     (20000, 40000), int, True),
    ("boot: split \"a,b,c,d\" \",\"", "loop {N} [split \"a,b,c,d\" \",\"]", (20000, 40000), int,
     True),
    ("boot: append/dup then replace/all/case, a character",
     "t: append/dup make string! 3 * {N} \"ab-\" {N} replace/all/case t \"-\" \"+\"",
     (100000, 200000), lambda n: 3 * n, False),
    ("boot: first b", "b: [1 2 3] loop {N} [first b]", (20000, 40000), int, True),
    ("boot: collect [keep 1]", "loop {N} [collect [keep 1]]", (2000, 4000), int, True),
    ("operator: i % 7", "i: 9 loop {N} [i % 7]", (20000, 40000), int, True),
    ("operator: i // 7", "i: 9 loop {N} [i // 7]", (20000, 40000), int, True),
    ("boot: sum [1 2 3 4]", "b: [1 2 3 4] loop {N} [sum b]", (20000, 40000), int, True),
    ("statement: switch n [1 [0] 5 [n]]", "n: 5 loop {N} [switch n [1 [0] 5 [n]]]",
     (20000, 40000), int, True),
    ("statement: case [n < 2 [0] true [n]]", "n: 5 loop {N} [case [n < 2 [0] true [n]]]",
     (20000, 40000), int, True),
    ("boot: collect, one of 100 keeps", "loop {N} [collect [repeat i 100 [keep i]]]", (200, 400),
     lambda n: 100 * n, False),
    ("path: s: s + o/x (set-word's value)", "o: make object! [x: 5] s: 0 loop {N} [s: s + o/x]",
     (20000, 40000), int, True),
    # A field read where users write it most, each beside the same shape with
    # a word: an argument, a left operand, a statement among others.
    ("path: y: add y 1 (word as argument)", "y: 5 loop {N} [y: add y 1]", (20000, 40000), int,
     True),
    ("path: y: add o/x 1 (path as argument)",
     "o: make object! [x: 5] y: 0 loop {N} [y: add o/x 1]", (20000, 40000), int, True),
    ("path: y: o/x + 1 (left operand)", "o: make object! [x: 5] y: 0 loop {N} [y: o/x + 1]",
     (20000, 40000), int, True),
    ("path: y: 1 y (word statement among others)", "y: 5 loop {N} [y: 1 y]", (20000, 40000), int,
     True),
    ("path: y: 1 o/x (path statement among others)",
     "o: make object! [x: 5] y: 0 loop {N} [y: 1 o/x]", (20000, 40000), int, True),
    # A call as a set-word's value, the commonest statement that is not simple.
    ("shape call: y: f 1 (set-word's value)", "f: func [x] [x] y: 0 loop {N} [y: f 1]",
     (20000, 40000), int, True),
    ("shape call: y: negate n (a native as set-word's value)",
     "n: 5 y: 0 loop {N} [y: negate n]", (20000, 40000), int, True),
    # The same shapes with paths the in-place read leaves to the walk, and a
    # function's argument.
    ("path: y: add o/inner/x 1 (deeper path as argument)",
     "o: make object! [inner: make object! [x: 5]] y: 0 loop {N} [y: add o/inner/x 1]",
     (20000, 40000), int, True),
    ("path: y: 1 m/:k (map statement among others)",
     "m: make map! [a 1 b 2] k: 'b y: 0 loop {N} [y: 1 m/:k]", (20000, 40000), int, True),
    ("path: f o/x (path as a function's argument)",
     "f: func [v] [v] o: make object! [x: 5] loop {N} [f o/x]", (20000, 40000), int, True),
    # Calls through paths in the other shapes, each beside the same call by
    # a word: an argument, an operand, a set-word's value, and a method
    # whose refinement takes an argument.
    ("shape call: add 1 g 1", "g: func [x /twice] [x] loop {N} [add 1 g 1]", (20000, 40000), int,
     True),
    ("shape call: add 1 g/twice 1", "g: func [x /twice] [x] loop {N} [add 1 g/twice 1]",
     (20000, 40000), int, True),
    ("shape call: 1 + g/twice 1", "g: func [x /twice] [x] loop {N} [1 + g/twice 1]",
     (20000, 40000), int, True),
    ("shape call: x: inc 2", "inc: func [x] [x + 1] x: 0 loop {N} [x: inc 2]", (20000, 40000),
     int, True),
    ("shape call: x: o/inc 2",
     "o: make object! [inc: func [x] [x + 1]] x: 0 loop {N} [x: o/inc 2]", (20000, 40000), int,
     True),
    ("shape call: bump/by 2", "bump: func [/by k] [k] loop {N} [bump/by 2]", (20000, 40000), int,
     True),
    ("shape call: o/bump/by 2", "o: make object! [bump: func [/by k] [k]] loop {N} [o/bump/by 2]",
     (20000, 40000), int, True),

    # A native or action called through its frame, beside the same work in
    # the shapes that need none: its arguments a call, or a value with no
    # operator to compute it in place.
    ("native: negate n", "n: 5 loop {N} [negate n]", (20000, 40000), int, True),
    ("native: add f n 1 (a call as argument)", "f: func [x] [x] n: 5 loop {N} [add f n 1]",
     (20000, 40000), int, True),
    ("native: y: add f n 1 (set-word's value)",
     "f: func [x] [x] n: 5 y: 0 loop {N} [y: add f n 1]", (20000, 40000), int, True),
    ("native: add (n) 1 (a paren as argument)", "n: 5 loop {N} [add (n) 1]", (20000, 40000),
     int, True),
    ("native: pick b f 1 (an action, a call as argument)",
     "f: func [x] [x] b: [1 2 3] loop {N} [pick b f 1]", (20000, 40000), int, True),
    ("native: find/part b f 3 2 (refined, a call as argument)",
     "f: func [x] [x] b: [1 2 3] loop {N} [find/part b f 3 2]", (20000, 40000), int, True),
    # A call as a set-word's or set-path's value in the other places it is
    # written: an operator after the call, a function's body, a field.
    ("shape call: y: f 1 + 1 (an operator after the call)",
     "f: func [x] [x] y: 0 loop {N} [y: f 1 + 1]", (20000, 40000), int, True),
    ("shape call: g 1, g: func [n] [y: f n] (a set-word in a body)",
     "f: func [x] [x] g: func [n] [y: f n] loop {N} [g 1]", (20000, 40000), int, True),
    ("shape call: o/x: f 1 (set-path's value)",
     "f: func [x] [x] o: make object! [x: 0] loop {N} [o/x: f 1]", (20000, 40000), int, True),
    # A native's refinement, a branch as a set-word's value, a paren
    # selecting a path's step, and comparisons of values that are no
    # numbers: everyday shapes beside the plain ones above.
    ("native: x: copy/part s 5 (a native's refinement)",
     's: "hello world" x: 0 loop {N} [x: copy/part s 5]', (20000, 40000), int, True),
    ("statement: n: either even? n [n / 2] [3 * n + 1]",
     "n: 6 loop {N} [n: either even? n [n / 2] [3 * n + 1]]", (20000, 40000), int, True),
    ("statement: if not tail? s [x: 1] (a prefix call as condition)",
     "s: \"abc\" x: 0 loop {N} [if not tail? s [x: 1]]", (20000, 40000), int, True),
    ("a function's while loop: n: either even? k [k / 2] [3 * k + 1] k: k + 1",
     "f: func [n /local k] [k: 0 while [k < {N}] [n: either even? k [k / 2] [3 * k + 1] k: k + 1]]"
     " f 1", (20000, 40000), int, False),
    ("path: x: b/(i + 1) (a paren selecting)", "b: [1 2 3] i: 1 x: 0 loop {N} [x: b/(i + 1)]",
     (20000, 40000), int, True),
    ('operator: x: c = #"a" (a char compared)', 'c: #"a" x: 0 loop {N} [x: c = #"a"]',
     (20000, 40000), int, True),
    ("statement: either w = 'a [1] [2] (a word compared)",
     "w: 'b loop {N} [either w = 'a [1] [2]]", (20000, 40000), int, True),
    ("statement: c: c + 1 in a function's loop (its own word)",
     "f: func [m /local c] [c: 0 loop m [c: c + 1]] f {N}", (20000, 40000), int, True),
    ("statement: if n > 3 [x: n] (a branch that assigns)", "n: 5 x: 0 loop {N} [if n > 3 [x: n]]",
     (20000, 40000), int, True),
    ("statement: unless n < 3 [x: n]", "n: 5 x: 0 loop {N} [unless n < 3 [x: n]]",
     (20000, 40000), int, True),
    ("statement: case [..] choosing [x: n + 1]",
     "n: 5 x: 0 loop {N} [case [n < 2 [0] n > 3 [x: n + 1]]]", (20000, 40000), int, True),
    ("statement: switch n [.. 5 [x: n]]", "n: 5 x: 0 loop {N} [switch n [1 [0] 5 [x: n]]]",
     (20000, 40000), int, True),
    ('operator: c >= #"a" and c <= #"z" under all',
     'c: #"q" x: 0 loop {N} [x: all [c >= #"a" c <= #"z"]]', (20000, 40000), int, True),
    # An operator whose right operand is a call: each row's twin with a
    # literal operand is above.
    ("operator: if i <= length? b [x: 1] (a call as right operand)",
     "b: [1 2 3] i: 1 x: 0 loop {N} [if i <= length? b [x: 1]]", (20000, 40000), int, True),
    ("operator: x: either i > length? b [1] [2]",
     "b: [1 2 3] i: 1 loop {N} [x: either i > length? b [1] [2]]", (20000, 40000), int, True),
    ('operator: x: c = first s (a char compared)', 's: "abc" c: #"a" loop {N} [x: c = first s]',
     (20000, 40000), int, True),
    ("operator: x: n + negate n (a native's call as right operand)",
     "n: 5 x: 0 loop {N} [x: n + negate n]", (20000, 40000), int, True),
    ("operator: x: n + (negate n)", "n: 5 x: 0 loop {N} [x: n + (negate n)]", (20000, 40000),
     int, True),
    # A datatype test, a routine, as a set-word's value and a condition,
    # beside a native's test.
    ("statement: x: integer? n", "n: 5 x: 0 loop {N} [x: integer? n]", (20000, 40000), int,
     True),
    ("statement: x: even? n", "n: 5 x: 0 loop {N} [x: even? n]", (20000, 40000), int, True),
    ("statement: if integer? n [x: 1]", "n: 5 x: 0 loop {N} [if integer? n [x: 1]]",
     (20000, 40000), int, True),
    ("statement: if odd? n [x: 1]", "n: 5 x: 0 loop {N} [if odd? n [x: 1]]", (20000, 40000), int,
     True),
    ("operator: x: all [i > 0 i <= length? b]",
     "b: [1 2 3] i: 2 loop {N} [x: all [i > 0 i <= length? b]]", (20000, 40000), int, True),
    # A paren or a path as an operator's right operand, beside its twin
    # with the paren on the left.
    ("operator: x: n * (n + 1) (a paren as right operand)",
     "n: 7 x: 0 loop {N} [x: n * (n + 1)]", (20000, 40000), int, True),
    ("operator: x: (n + 1) * n", "n: 7 x: 0 loop {N} [x: (n + 1) * n]", (20000, 40000), int,
     True),
    ("operator: if 0 = (n % 3) [x: 1]", "n: 7 x: 0 loop {N} [if 0 = (n % 3) [x: 1]]",
     (20000, 40000), int, True),
    ("body: g 3, g: func [k] [k * (k + 1)]", "g: func [k] [k * (k + 1)] loop {N} [g 3]",
     (20000, 40000), int, True),
    ("body: g 3, g: func [k] [(k + 1) * k]", "g: func [k] [(k + 1) * k] loop {N} [g 3]",
     (20000, 40000), int, True),
    ("body: g 3, g: func [k] [k + o/x]",
     "o: make object! [x: 1] g: func [k] [k + o/x] loop {N} [g 3]", (20000, 40000), int, True),
    ("body: lt a b, lt: func [a c] [a/x < c/x] (a comparator of fields)",
     "lt: func [a c] [a/x < c/x] a: make object! [x: 1] b: make object! [x: 2] loop {N} [lt a b]",
     (20000, 40000), int, True),
    # A field on an operator's right in a loop's body and in an argument,
    # beside their twins with the field on the left.
    ("path: foreach, t: t + e/x (a field summed)",
     "b: [] loop 10 [append b make object! [x: 1]] t: 0 loop {N} [foreach e b [t: t + e/x]]",
     (2000, 4000), lambda n: 10 * n, False),
    ("path: foreach, t: e/x + t",
     "b: [] loop 10 [append b make object! [x: 1]] t: 0 loop {N} [foreach e b [t: e/x + t]]",
     (2000, 4000), lambda n: 10 * n, False),
    ("path: f n + o/x (right operand in an argument)",
     "o: make object! [x: 1] f: func [a] [a] n: 1 loop {N} [f n + o/x]", (20000, 40000), int,
     True),
    ("path: f o/x + n", "o: make object! [x: 1] f: func [a] [a] n: 1 loop {N} [f o/x + n]",
     (20000, 40000), int, True),
    ("operator: f n + g n (a call on the right in an argument)",
     "f: func [a] [a] g: func [a] [a] n: 1 loop {N} [f n + g n]", (20000, 40000), int, True),
    ("operator: f n + length? b (a call computed in place on the right in an argument)",
     "b: [1 2 3] f: func [a] [a] n: 1 loop {N} [f n + length? b]", (20000, 40000), int, True),
    ("statement: foreach e b [], per element",
     "b: [] loop 100 [append b 1] loop {N} [foreach e b []]", (2000, 4000), lambda n: 100 * n,
     False),
    ("path: g 3, g: func [n] [if n > 0 [return n + o/x] 0] (a guard's return)",
     "o: make object! [x: 1] g: func [n] [if n > 0 [return n + o/x] 0] loop {N} [g 3]",
     (20000, 40000), int, True),
    ("path: g 3, g: func [n] [if n > 0 [return o/x + n] 0]",
     "o: make object! [x: 1] g: func [n] [if n > 0 [return o/x + n] 0] loop {N} [g 3]",
     (20000, 40000), int, True),
    ("path: either n > 0 [n + o/x] [0] (a branch)",
     "o: make object! [x: 1] n: 3 loop {N} [either n > 0 [n + o/x] [0]]", (20000, 40000), int,
     True),
    ("path: either n > 0 [o/x + n] [0]",
     "o: make object! [x: 1] n: 3 loop {N} [either n > 0 [o/x + n] [0]]", (20000, 40000), int,
     True),
    ("path: if n < o/x [1] (a condition)",
     "o: make object! [x: 5] n: 3 loop {N} [if n < o/x [1]]", (20000, 40000), int, True),
    ("path: if o/x > n [1]",
     "o: make object! [x: 5] n: 3 loop {N} [if o/x > n [1]]", (20000, 40000), int, True),
    ("shape call: g 3, g: func [n] [return n + 1] (a body that returns)",
     "g: func [n] [return n + 1] loop {N} [g 3]", (20000, 40000), int, True),
    ("shape call: g 3, g: func [n] [n + 1]", "g: func [n] [n + 1] loop {N} [g 3]",
     (20000, 40000), int, True),
    ("statement: while [i <= length? b] [i: i + 1] (a call in the condition), per step",
     "b: [1 2 3] i: 0 loop {N} [i: 0 while [i <= length? b] [i: i + 1]]", (5000, 10000),
     lambda n: 4 * n, False),
    ("statement: while [i <= n] [i: i + 1], per step",
     "n: 3 i: 0 loop {N} [i: 0 while [i <= n] [i: i + 1]]", (5000, 10000), lambda n: 4 * n,
     False),
    # Objects made each from its own spec, their fields set by their
    # methods, and values that are no numbers compared or looked up.
    ("object: make object! [x: 1 y: 2 z: 3]", "loop {N} [make object! [x: 1 y: 2 z: 3]]",
     (20000, 40000), int, True),
    ("object: t: t + o/x over objects made each from its own spec, per element",
     "b: copy [] repeat i 1000 [append b make object! [x: i y: 2]] t: 0 "
     "loop {N} / 1000 [foreach o b [t: t + o/x]]", (20000, 40000), int, True),
    ("object: o/inc 1, inc: func [a] [n: n + a] (a method setting its field)",
     "o: make object! [n: 0 inc: func [a] [n: n + a]] loop {N} [o/inc 1]", (20000, 40000), int,
     True),
    ("object: o/put 1, put: func [v] [n: v] (a setter)",
     "o: make object! [n: 0 put: func [v] [n: v]] loop {N} [o/put 1]", (20000, 40000), int, True),
    ('operator: f s, f: func [s] [s = "quit"] (strings compared in a body)',
     's: "hello" f: func [s] [s = "quit"] loop {N} [f s]', (20000, 40000), int, True),
    ('operator: f s, f: func [s] [(s = "a") or (s = "b")] (comparisons joined in a body)',
     's: "hello" f: func [s] [(s = "a") or (s = "b")] loop {N} [f s]', (20000, 40000), int,
     True),
    ("operator: f n, f: func [n] [(n = 1) or (n = 2)]",
     "n: 5 f: func [n] [(n = 1) or (n = 2)] loop {N} [f n]", (20000, 40000), int, True),
    ("call: select b 'zz in a table of five names and values (a miss)",
     "b: [a 1 b 2 c 3 d 4 e 5] loop {N} [select b 'zz]", (20000, 40000), int, True),
    ("call: select b 'c in a table of five names and values (a hit)",
     "b: [a 1 b 2 c 3 d 4 e 5] loop {N} [select b 'c]", (20000, 40000), int, True),
    ("call: append b 1 (a statement)",
     "b: make block! 40000 loop {N} [append b 1]", (20000, 40000), int, True),
    ('call: append s "ab" (a statement)',
     's: make string! 80000 loop {N} [append s "ab"]', (20000, 40000), int, True),
    ("statement: repeat i 9 [], per step (its call shared out)",
     "loop {N} / 9 [repeat i 9 []]", (18000, 36000), int, False),
]


def loop_program():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "loop.kez")) as f:
        text = f.read()
    return text.replace("10000000", "{N}")


def count(program):
    with tempfile.NamedTemporaryFile("w", suffix=".kez", delete=False) as f:
        f.write("Kez []\n" + program + "\n")
        path = f.name
    try:
        r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", KEZ,
                            path], capture_output=True, text=True)
    finally:
        os.unlink(path)
    m = re.search(r"Collected : (\d+)", r.stderr)
    if not m or r.returncode != 0:
        sys.exit(f"callgrind failed on: {program}\n{r.stdout}\n{r.stderr}")
    return int(m.group(1))


def per_unit(program, sizes, units):
    a, b = sizes
    return (count(program.replace("{N}", str(b))) - count(program.replace("{N}", str(a)))) / (
        units(b) - units(a))


empty = None
for name, program, sizes, units, step in ROWS:
    if FILTER and FILTER not in name:
        continue
    if program is None:
        program = loop_program()
    cost = per_unit(program, sizes, units)
    if step:
        if empty is None:
            empty = per_unit("loop {N} []", (20000, 40000), int)
        cost -= empty
    print(f"{name:<40} {cost:10.0f}")
