#!/usr/bin/env python3
"""JSON against its peers: the public parsing corpus and Python's json module.

1. Corpus: every file of ../shared/corpora/json-parsing/test_parsing (beside
   the repository) is decoded through the json codec from its bytes, one
   `kez` process a file. `y_` files must load (no raised error, no error!
   value), `n_` files must give an error (raised or returned), `i_` files may
   do either; no file may crash or run past the time limit. Skipped, with a
   message, when the corpus is absent.
2. Python -> Kez: random documents written by `json.dumps` (with and
   without ensure_ascii, compact and indented) and by a writer of our own
   that spells numbers and blanks in every way JSON allows, loaded with
   `load-json` (or the codec, from a binary) and dumped by a small Kez
   function in a form that needs no escaping (strings as code points,
   floats as their bits), compared with what Python's own reader makes of
   the same text.
3. Kez -> Python: what `to-json` (plain, /pretty and /ascii) writes of the
   loaded values parses in Python to values equal to the originals.
4. Compiled bodies -> Kez bodies: every call of `load-json` and `to-json`
   runs with their C++ bodies, then again with their Kez bodies alone
   (once `body-of` has taken the C++ ones away): over the corpus (both
   folders) and generated documents (every spelling, tricky member names,
   numbers of every size, escapes, nesting around the depths where the C++
   bodies leave the work to the Kez ones, texts broken at random) each
   call gives the same value or error both ways, and so does `to-json` of
   what loads and of a table of Kez values of every kind.

Usage: json_peer.py KEZ [SEED]
"""
import concurrent.futures, json, math, os, random, struct, subprocess, sys, tempfile

TIMEOUT = 60
DOCS = 150
NATIVE_DOCS = 1500

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "corpora",
                                       "json-parsing", "test_parsing"))

VERDICT = """Kez []
r: try [load/as read/binary to-kez-file first system/options/args 'json]
print either error? :r ["rejected"]["accepted"]
"""


def check_corpus(kez, work):
    if not os.path.isdir(CORPUS):
        print(f"json corpus: skipped ({CORPUS} is absent)")
        return 0
    script = os.path.join(work, "verdict.kez")
    with open(script, "w") as f:
        f.write(VERDICT)

    def run(name):
        try:
            p = subprocess.run([kez, script, os.path.join(CORPUS, name)], capture_output=True,
                               timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return name, f"timed out after {TIMEOUT}s"
        out = p.stdout.decode("utf-8", "replace").strip()
        if p.returncode != 0 or out not in ("accepted", "rejected"):
            err = p.stderr.decode("utf-8", "replace").strip()[-300:]
            return name, f"status {p.returncode}, output {out!r} {err}"
        if name.startswith("y_") and out != "accepted":
            return name, "rejected, must be accepted"
        if name.startswith("n_") and out != "rejected":
            return name, "accepted, must be rejected"
        return name, None

    names = sorted(n for n in os.listdir(CORPUS) if n.endswith(".json"))
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max(2, len(os.sched_getaffinity(0)))) as pool:
        for name, problem in pool.map(run, names):
            if problem:
                failures += 1
                print(f"FAIL json corpus {name}: {problem}")
    print(f"json corpus: {len(names) - failures} of {len(names)} files as required")
    return failures


# --- Random documents -------------------------------------------------------

KEYS = ["name", "first name", "1st", "-1", ".5", "+1", "-", "a-b", "été", "x\u0000y", "",
        "true", "none", "a'b", "ok?", "_x", "π", "key/sub", "a:b", "\U0001F600"]
PIECES = ["a", "Z", " ", "\"", "\\", "/", "\b", "\f", "\n", "\r", "\t", "\u0000", "\u001f",
          "\u007f", "é", "\u00a0", "\u0100", "\u2028", "\u20ac", "\uffff", "\U0001F600",
          "\U0010FFFF", "^", "{", "]", ",", ":", "ab cd"]


def rand_string(rng):
    return "".join(rng.choice(PIECES) for _ in range(rng.randrange(0, 8)))


def rand_number(rng):
    kind = rng.randrange(9)
    if kind == 0:
        return rng.randrange(-1000, 1000)
    if kind == 1:
        return rng.choice([2**31 - 1, -2**31, 2**31, -2**31 - 1, 0])
    if kind == 2:
        return rng.randrange(-2**70, 2**70)
    if kind == 3:
        return rng.uniform(-1e6, 1e6)
    if kind == 4:
        return rng.choice([0.0, -0.0, 1.0, -2.5, 0.1, 1e-7, 1e22, 1e300, 5e-324,
                           1.7976931348623157e308, 2.2250738585072014e-308])
    if kind == 5:
        return math.ldexp(rng.random(), rng.randrange(-1070, 1020)) * rng.choice([1, -1])
    if kind == 6:
        return float(rng.randrange(-10**6, 10**6))
    if kind == 7:
        return struct.unpack("<d", struct.pack("<Q", rng.getrandbits(62)))[0]
    return rng.randrange(0, 10) / 8


def rand_value(rng, depth=0):
    kind = rng.randrange(9 if depth < 4 else 6)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind in (1, 2):
        return rand_number(rng)
    if kind in (3, 4, 5):
        return rand_string(rng)
    if kind in (6, 7):
        return [rand_value(rng, depth + 1) for _ in range(rng.randrange(0, 6))]
    obj = {}
    for _ in range(rng.randrange(0, 6)):
        obj[rng.choice(KEYS) if rng.random() < 0.6 else rand_string(rng)] = \
            rand_value(rng, depth + 1)
    return obj


def spelled(rng, v):
    """JSON text of v with every spelling that the grammar allows."""
    ws = lambda: rng.choice(["", "", " ", "\n", "\t", "\r\n  "])
    if isinstance(v, bool) or v is None:
        return json.dumps(v)
    if isinstance(v, int):
        return str(v) if v or rng.random() < 0.5 else "-0"
    if isinstance(v, float):
        text = repr(v)
        if "e" in text and rng.random() < 0.5:
            text = text.replace("e", rng.choice(["E", "e"]))
        elif "e" not in text and rng.random() < 0.5:
            m, _, f = text.partition(".")
            sign, m = ("-", m[1:]) if m.startswith("-") else ("", m)
            digits = (m + f).lstrip("0") or "0"
            text = sign + (f"{digits}E-{len(f)}" if rng.random() < 0.5 else f"{m}.{f}e+0")
        return text
    if isinstance(v, str):
        out = []
        for c in v:
            r = rng.random()
            if c in "\"\\" or c < " ":
                out.append(json.dumps(c)[1:-1] if r < 0.7 else f"\\u{ord(c):04x}")
            elif r < 0.15 and ord(c) <= 0xFFFF:
                out.append(f"\\u{ord(c):04X}")
            elif r < 0.15:
                n = ord(c) - 0x10000
                out.append(f"\\u{0xD800 + (n >> 10):04x}\\u{0xDC00 + (n & 1023):04X}")
            elif c == "/" and r < 0.5:
                out.append("\\/")
            else:
                out.append(c)
        return '"' + "".join(out) + '"'
    if isinstance(v, list):
        return "[" + ws() + ",".join(ws() + spelled(rng, x) + ws() for x in v) + ws() + "]"
    return "{" + ws() + ",".join(ws() + spelled(rng, k) + ws() + ":" + ws() + spelled(rng, x)
                               + ws() for k, x in v.items()) + ws() + "}"


# --- Comparable forms ---------------------------------------------------------

def canonical(v):
    """A Python value as Kez holds it: integers beyond 32 bits become floats."""
    if v is None or isinstance(v, bool):
        return v
    if isinstance(v, int):
        return ("i", v) if -2**31 <= v < 2**31 else ("d", float(v))
    if isinstance(v, float):
        return ("d", v)
    if isinstance(v, str):
        return ("s", v)
    if isinstance(v, list):
        return ("a", [canonical(x) for x in v])
    return ("m", [(k, canonical(x)) for k, x in v.items()])


def from_dump(d):
    """The dump that the Kez side prints, in the same comparable form."""
    if d is None or isinstance(d, bool):
        return d
    if isinstance(d, list):
        return ("a", [from_dump(x) for x in d])
    (tag, x), = d.items()
    if tag == "i":
        return ("i", x)
    if tag == "d":
        return ("d", struct.unpack(">d", bytes.fromhex(x))[0])
    if tag in ("s", "w"):
        return ("s", "".join(map(chr, x)))
    if tag == "m":
        return ("m", [(from_dump(k)[1], from_dump(v)) for k, v in x])
    return ("?", x)


DRIVER = r"""Kez []
codes: func [s /local out][
	out: copy "["
	foreach c s [append out to integer! c append out #","]
	if #"," = last out [take/last out]
	append out "]"
]
dump: func [v /local out][
	switch/default type?/word :v [
		none! ["null"]
		logic! [either v ["true"]["false"]]
		integer! [rejoin ["{^"i^":" v "}"]]
		float! [rejoin ["{^"d^":^"" enbase/base to binary! v 16 "^"}"]]
		string! [rejoin ["{^"s^":" codes v "}"]]
		word! [rejoin ["{^"w^":" codes form v "}"]]
		block! [
			out: copy "["
			foreach x v [append out dump :x append out #","]
			if #"," = last out [take/last out]
			append out "]"
		]
		map! [
			out: copy "{^"m^":["
			foreach k keys-of v [
				append out rejoin ["[" dump k "," dump select/case v k "],"]
			]
			if #"," = last out [take/last out]
			append out "]}"
		]
	][rejoin ["{^"?^":^"" type?/word :v "^"}"]]
]
foreach name load %list.txt [
	v: either #"b" = last name [
		load/as read/binary to-kez-file name 'json
	][
		load-json read to-kez-file name
	]
	print dump :v
	if error? :v [continue]
	write to-kez-file rejoin [name ".plain"] to-json :v
	write to-kez-file rejoin [name ".pretty"] to-json/pretty :v "  "
	write to-kez-file rejoin [name ".ascii"] to-json/ascii :v
]
"""


def check_peer(kez, work, seed):
    rng = random.Random(seed)
    docs, names = [], []
    for i in range(DOCS):
        doc = rand_value(rng)
        variant = i % 5
        if variant == 0:
            text = json.dumps(doc)
        elif variant == 1:
            text = json.dumps(doc, ensure_ascii=False)
        elif variant == 2:
            text = json.dumps(doc, ensure_ascii=False, indent=rng.choice([1, 4, "\t"]))
        else:
            text = spelled(rng, doc)
        expected = json.loads(text)
        # Binary inputs (through the codec) end in "b", text inputs in "t".
        name = os.path.join(work, f"doc{i}.json" + ("b" if i % 2 else "t"))
        with open(name, "w", encoding="utf-8") as f:
            f.write(text)
        docs.append((text, expected))
        names.append(name)
    with open(os.path.join(work, "list.txt"), "w", encoding="utf-8") as f:
        f.write(" ".join(json.dumps(n) for n in names))
    with open(os.path.join(work, "driver.kez"), "w", encoding="utf-8") as f:
        f.write(DRIVER)
    p = subprocess.run([kez, "driver.kez"], cwd=work, capture_output=True, timeout=600)
    lines = p.stdout.decode("utf-8", "replace").splitlines()
    if p.returncode != 0 or len(lines) != len(docs):
        print(f"FAIL json peer (seed {seed}): status {p.returncode}, {len(lines)} lines")
        print(p.stdout.decode("utf-8", "replace")[-1000:], p.stderr.decode("utf-8", "replace"))
        return 1
    failures = 0
    for (text, expected), name, line in zip(docs, names, lines):
        want = canonical(expected)
        got = from_dump(json.loads(line))
        if got != want:
            failures += 1
            print(f"FAIL json peer (seed {seed}) load-json of {text[:200]!r}:\n  got  {got}"
                  f"\n  want {want}")
            continue
        for kind in ("plain", "pretty", "ascii"):
            with open(f"{name}.{kind}", encoding="utf-8") as f:
                out = f.read()
            try:
                back = canonical(json.loads(out))
            except ValueError as e:
                back = f"unreadable: {e}"
            if back != want or (kind == "ascii" and not out.isascii()):
                failures += 1
                print(f"FAIL json peer (seed {seed}) to-json/{kind} of {text[:200]!r}:\n"
                      f"  wrote {out[:300]!r}")
    print(f"json peer: {len(docs) - failures} of {len(docs)} documents both ways (seed {seed})")
    return failures


# --- Compiled bodies against Kez bodies ---------------------------------------

# Member names as JSON text: words, strings, and names whose word test the
# compiled body leaves to the Kez body.
NAMES = [r"id", r"name", r"value", r"x", r"_id", r"isActive", r"created_at", r"a-b", r"a.b",
         r"a'b", r"v1.2", r"Key", r"key", r"KEY", r"a=b", r"a|b", r"a~b", r"a`b", r"x!", r"ok?",
         r"a*b", r"a&b", r"a+b", "été", "π", "名前", "ключ", "x😀", "😀x", "ü1", r"a\u00a1",
         r"true", r"none", r"self", r"", r"1st", r"-1", r".5", r"+1", r"-", r"+", r".", r"..",
         r"-a", r"+a", r".a", r"!a", r"&a", r"*a", r"?a", r"|a", r"~a", r"`a", r"=a", r"'a",
         r"a'", r"a b", r"a\u0000b", r"a\u0001b", r"a\u007f", r"a>b", r"a<b", r"$ref", r"@type",
         r"#", r"a:b", r"a/b", r"a\\b", r"a^b", r"a;b", r"a,b", r"(a)", r"\u00a0x", r"x\u00a0",
         r"x\u3000y", r"\ufeffa", r"a\ufeff", r"x\u0085", r"x\u2028", r"x\u200b",
         r"\u00e9t\u00e9", r"\ud83d\ude00", r"a\/b", r"a\\u0041", r"\u0041bc", r"1x2", r"-1x2",
         r"+1.2.3", r"x1.2.3", r"1-Jan-2000", r"-1-Jan-2000", r"a\tb", r"a\nb", "a\tb",
         "x\u0080", "x\u009f", "x\u00a1", "\u00a1x", "x\uffff", "x\U0010FFFF"]
# JSON string bodies (already escaped).
PIECES = ["a", "Z", " ", "\\\"", "\\\\", "\\/", "/", "\\b", "\\f", "\\n", "\\r", "\\t",
          "\\u0000", "\\u001F", "\\u007f", "é", "\u00a0", "\u0100", "\u2028", "€", "\uffff",
          "\U0001F600", "\U0010FFFF", "\\u00E9", "\\uD83D\\uDE00", "\\udbff\\udfff",
          "\\uDE00", "\\uDC00x", "^", "{", "]", ",", ":", "ab cd", "\\u0041", "x" * 40]
BAD_PIECES = ["\\uD83D", "\\uD83Dx", "\\uD83D\\u0041", "\\uD83D\\\\uDE00", "\\x",
              "\\u12G4", "\\u12", "\t", "\n", "\u0001", "\\"]


def gen_number(rng):
    kind = rng.randrange(12)
    if kind == 0:
        return str(rng.randrange(-1000, 1000))
    if kind == 1:
        return str(rng.choice([2**31 - 1, -2**31, 2**31, -2**31 - 1, 0, 999999999, 1000000000,
                               -999999999, 9999999999, 4294967296, 10**10, -10**10]))
    if kind == 2:
        return str(rng.randrange(-2**70, 2**70))
    if kind == 3:
        return repr(rng.uniform(-1e6, 1e6))
    if kind == 4:
        return rng.choice(["-0", "0.0", "-0.0", "0e0", "0E-0", "1e400", "-1e400", "1e-400",
                           "4.9e-324", "2.4703282292062328e-324", "1.7976931348623157e308",
                           "1.7976931348623159e308", "0.1e1", "1E+2", "12345678901234567890e-10"])
    if kind == 5:
        return "1" + "0" * rng.randrange(280, 340)
    if kind == 6:
        return "0." + "".join(rng.choice("0123456789") for _ in range(rng.randrange(300, 330)))
    if kind == 7:
        return repr(struct.unpack("<d", struct.pack("<Q", rng.getrandbits(62)))[0])
    sign = rng.choice(["", "-"])
    int_part = rng.choice(["0", str(rng.randrange(1, 10**rng.randrange(1, 12)))])
    frac = rng.choice(["", "." + str(rng.randrange(10**rng.randrange(1, 20)))])
    exp = rng.choice(["", "e" + str(rng.randrange(-400, 400)), "E+" + str(rng.randrange(30)),
                      "e-0" + str(rng.randrange(10))])
    return sign + int_part + frac + exp


def gen_string(rng, bad):
    pieces = [rng.choice(PIECES) for _ in range(rng.randrange(0, 6))]
    if bad and rng.random() < 0.05:
        pieces.insert(rng.randrange(len(pieces) + 1), rng.choice(BAD_PIECES))
    return '"' + "".join(pieces) + '"'


def gen_name(rng, bad):
    if rng.random() < 0.7:
        return '"' + rng.choice(NAMES[:24]) + '"'
    if rng.random() < 0.2:
        return gen_string(rng, bad)
    return '"' + rng.choice(NAMES) + '"'


def gen_value(rng, depth, bad):
    ws = lambda: rng.choice(["", "", "", " ", "\n", "\t", "\r\n  "])
    kind = rng.randrange(10 if depth < 5 else 6)
    if kind == 0:
        return rng.choice(["true", "false", "null"])
    if kind in (1, 2):
        return gen_number(rng)
    if kind in (3, 4, 5):
        return gen_string(rng, bad)
    if kind in (6, 7):
        items = [ws() + gen_value(rng, depth + 1, bad) + ws() for _ in range(rng.randrange(0, 5))]
        return "[" + ws() + ",".join(items) + ws() + "]"
    members = [ws() + gen_name(rng, bad) + ws() + ":" + ws() + gen_value(rng, depth + 1, bad) + ws()
               for _ in range(rng.randrange(0, 6))]
    return "{" + ws() + ",".join(members) + ws() + "}"


def gen_deep(rng):
    """Nesting around the depth where the C++ body leaves documents to the Kez body."""
    depth = rng.choice([1, 299, 300, 301, 414, 415, 416, 665, 666, 1000]) if rng.random() < 0.5 \
        else rng.randrange(250, 450)
    opens, closes = [], []
    for _ in range(depth):
        shape = rng.randrange(4)
        if shape == 0:
            opens.append("["), closes.append("]")
        elif shape == 1:
            opens.append("[0, "), closes.append(", 1]")
        elif shape == 2:
            opens.append('{"a": '), closes.append("}")
        else:
            opens.append('{"a": 0, "b\\n": '), closes.append(' }')
    inner = rng.choice(["1", '"x\\u00e9"', "[]", "{}", "-1.5e3", "nul"])
    return "".join(opens) + inner + "".join(reversed(closes))


def mutate(rng, text):
    chars = list(text)
    for _ in range(rng.randrange(1, 3)):
        op = rng.randrange(4)
        at = rng.randrange(len(chars) + 1)
        if op == 0 and chars:
            del chars[min(at, len(chars) - 1)]
        elif op == 1:
            chars.insert(at, rng.choice(list('{}[],:"\\ \n\t\f0-.eE+tfnlu\u00a0é\U0001F600\x00')))
        elif op == 2:
            del chars[at:]
        elif chars:
            chars[min(at, len(chars) - 1)] = rng.choice(list('"\\[{,:x0'))
    return "".join(chars)


NATIVE_DRIVER = r"""Kez []
; Every call runs twice: first with the compiled bodies, then, once
; `body-of` has taken them away, with the Kez bodies alone, at the same
; stack depth. Results are compared as molded text and with `==`.
first-pass: true
texts: copy [] values: copy []
index: 0
check: func [code /local r text] [
	text: mold/all reduce [type? set/any 'r try code :r]
	either first-pass [
		append texts text
		append/only values reduce [:r]
	][
		index: index + 1
		if any [text <> pick texts index all [not error? :r not :r == first pick values index]] [
			print ["differs:" mold/flat copy/part mold code 300 newline
				copy/part pick texts index 2000 newline copy/part text 2000]
		]
	]
	:r
]
encode-all: func [v] [
	check [to-json :v]
	check [to-json/pretty :v "  "]
	check [to-json/ascii :v]
	check [to-json/pretty/ascii :v next "x^-"]
]
wide: copy "é€😀"
foreach c [0 31 127 128 255 256 55295 57344 65535 1114111] [append wide to char! c]
s: "abc" b: [1 2 3] o: make object! [a: 1 f: does [1] u: none]
m: make map! reduce ['a 1 "b" 2 %c 3 1 4 1.5 5 #"z" 6 2x3 7 'B 8 "B" 9 'k none]
remove/key m 'a
kez-values: reduce [
	none true false 0 -7 2147483647 -2147483648 1.5 -0.0 1e300 1.0 / 0.0 -1.0 / 0.0 0.0 / 0.0
	5e-324 50% -0.5% 1e-7% "" "plain" wide next s tail s at s 5 next b tail b [] [[[]]] m
	make map! [] o make object! [] context [x: o y: [1 2]] 1-Jan-2020 10:20:30 'foo
	quote bar: quote :baz quote 'qux /ref #issue 1x2 1.2.3 $1.50 -$2 #"c" #"^/" %a/b.txt
	http://x.y/z <tag> me@example.com integer! #{DEADBEEF} to paren! [1 (2)] 'a/b/c quote a/b:
	make hash! [1 2] next make hash! [3 4] :print o/f make error! "boom" make typeset! [integer!]
	charset "abc" reduce [o m b s] reduce [m m] reduce [b b b]
]
b2: copy [1] append/only b2 b2
m2: make map! [] m2/self: m2
p: to paren! [1] append/only p p
b3: copy [1 2] insert/only b3 next b3
deep-block: copy [] loop 700 [deep-block: reduce [deep-block]]
deep-map: make map! [] loop 600 [deep-map: make map! reduce ['a deep-map]]
deep: func [n v] [either n = 0 [encode-all v][deep n - 1 v]]
run: func [/local text n doc v] [
	text: read %docs.txt
	while [not tail? text] [
		n: to integer! copy/part text at: find text newline
		doc: copy/part next at n
		text: skip next at n
		v: check [load-json doc]
		; A text that stands in a block with a new-line marker passes the
		; marker on to the strings copied out of it.
		check [load-json first new-line reduce [doc] true]
		check [load-json to string! to binary! doc]
		unless error? :v [encode-all :v]
	]
	foreach v kez-values [encode-all :v]
	foreach v kez-values [encode-all reduce [:v] encode-all make map! reduce ['k :v]]
	foreach v reduce [b2 m2 p b3 deep-block deep-map] [encode-all v]
	deep 200 deep-map
	deep 100 deep-block
]
run
print ["checks:" length? texts]
body-of :load-json
body-of :to-json
first-pass: false
run
print ["compared:" index]
"""



def check_native(kez, work, seed):
    rng = random.Random(seed)
    docs = []
    for base in ("test_parsing", "test_transform"):
        folder = os.path.join(os.path.dirname(CORPUS), base)
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                raw = open(os.path.join(folder, name), "rb").read()
                try:
                    text = raw.decode("utf-8")
                except UnicodeDecodeError:
                    continue
                # A text with a carriage return or a byte-order mark would
                # not read back with the same length.
                if "\r" not in text and not text.startswith("\ufeff"):
                    docs.append(text)
    for i in range(NATIVE_DOCS):
        bad = i % 3 == 0
        text = gen_deep(rng) if i % 25 == 0 else gen_value(rng, 0, bad)
        if i % 4 == 0:
            text = mutate(rng, text)
        docs.append(text.replace("\r", ""))
    with open(os.path.join(work, "docs.txt"), "w", encoding="utf-8") as f:
        for text in docs:
            f.write(f"{len(text)}\n{text}")
    with open(os.path.join(work, "native.kez"), "w", encoding="utf-8") as f:
        f.write(NATIVE_DRIVER)
    p = subprocess.run([kez, "native.kez"], cwd=work, capture_output=True, timeout=1200)
    out = p.stdout.decode("utf-8", "replace")
    lines = out.splitlines()
    failures = sum(1 for line in lines if line.startswith("differs"))
    if p.returncode != 0 or not any(line.startswith("compared:") for line in lines):
        failures += 1
        print(f"FAIL json native (seed {seed}): status {p.returncode}")
        print(out[-2000:], p.stderr.decode("utf-8", "replace")[-2000:])
    elif failures:
        print(f"FAIL json native (seed {seed}):")
        print(out[-6000:])
    print(f"json native: {len(docs)} documents, compiled and Kez bodies "
          f"{'agree' if not failures else 'DIFFER'} (seed {seed})")
    return failures


def main():
    kez = os.path.abspath(sys.argv[1])
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else random.randrange(1 << 30)
    with tempfile.TemporaryDirectory(prefix="kez-json-") as work:
        failures = (check_corpus(kez, work) + check_peer(kez, work, seed)
                    + check_native(kez, work, seed))
    sys.exit(1 if failures else 0)


main()
