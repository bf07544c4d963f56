#!/usr/bin/env python3
"""Tests of the built program as a file: that it is hardened as the
distribution hardens programs reading untrusted data, and that it takes the
system's libraries as shared libraries, so that their security updates
reach it without a rebuild.

Hardening: a position-independent executable (its own image placed at a
random address), relocations all done at start and then made read-only
(BIND_NOW and a GNU_RELRO segment), a stack that is not executable, stack
canaries and the C library's checked functions in use. Libraries: the
loader finds each one the runtime needs, and the program defines none of the
C or maths library's own functions (a redefinition would shadow the
library's for every caller, its security fixes included).

Usage: run-binary.py KEZ [FILTER]
"""
import os, re, subprocess, sys

CASES = []

# The system's libraries the runtime links, by the start of their names.
SYSTEM_LIBRARIES = ["libc.so", "libm.so", "libstdc++.so", "libgcc_s.so", "libz.so", "libpng16.so",
                    "libjpeg.so", "libgif.so", "libtiff.so", "libcrypto.so"]


def case(fn):
    CASES.append(fn)
    return fn


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def tool(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def loaded(kez):
    """The libraries the loader finds for kez: name -> path (None: not found)."""
    found = {}
    for line in tool("ldd", kez).splitlines():
        m = re.match(r"\s*(\S+) => (not found|(\S+))", line)
        if m:
            found[m.group(1)] = m.group(3)
    return found


def dynamic_symbols(path, defined, table="-D"):
    """The names in a file's dynamic symbol table (or with table="-g", its
    full table's global names), without their versions: those it imports, or
    the functions it defines (not its data: a program holds its own copy of
    a library variable it reads, such as `environ`)."""
    flag = "--defined-only" if defined else "--undefined-only"
    names = set()
    for line in tool("nm", table, flag, path).splitlines():
        fields = line.split()
        if fields and (not defined or fields[-2] in "TtWiu"):
            names.add(fields[-1].split("@")[0])
    return names


@case
def position_independent(kez):
    header = tool("readelf", "-hW", kez)
    check(re.search(r"Type:\s+DYN\b", header), "not a position-independent executable")


@case
def relocations_read_only(kez):
    dynamic = tool("readelf", "-dW", kez)
    check(re.search(r"\(FLAGS\)\s+.*\bBIND_NOW\b", dynamic) or
          re.search(r"\(FLAGS_1\)\s+.*\bNOW\b", dynamic), "relocations are bound lazily (no BIND_NOW)")
    segments = tool("readelf", "-lW", kez)
    check("GNU_RELRO" in segments, "no GNU_RELRO segment")
    stack = re.search(r"GNU_STACK.*\s(R?W?E?)\s+0x[0-9a-f]+$", segments, re.M)
    check(stack and "E" not in stack.group(1), "the stack is executable")


@case
def checked_functions(kez):
    imported = dynamic_symbols(kez, defined=False)
    check("__stack_chk_fail" in imported, "no stack canaries (__stack_chk_fail is not called)")
    checked = sorted(n for n in imported if re.fullmatch(r"__\w+_chk", n) and n != "__stack_chk_fail")
    check(checked, "none of the C library's checked functions is called (_FORTIFY_SOURCE)")


@case
def system_libraries_shared(kez):
    found = loaded(kez)
    for prefix in SYSTEM_LIBRARIES:
        names = [n for n in found if n.startswith(prefix)]
        check(names, f"{prefix} is not loaded: linked statically or not at all")
        for n in names:
            check(found[n], f"{n} is not found by the loader")


@case
def no_library_function_defined(kez):
    found = loaded(kez)
    check(found.get("libc.so.6"), "libc.so.6 is not loaded")
    defined = dynamic_symbols(kez, defined=True)
    # A program that keeps its full symbol table (not stripped) shows there
    # the functions that no library calls too.
    if "no symbols" not in subprocess.run(["nm", kez], capture_output=True, text=True).stderr:
        defined |= dynamic_symbols(kez, defined=True, table="-g")
    # The maths library lies beside the C library, loaded or not.
    clash = set()
    for name in ("libc.so.6", "libm.so.6"):
        path = os.path.join(os.path.dirname(found["libc.so.6"]), name)
        clash |= defined & dynamic_symbols(path, defined=True)
    check(not clash, f"kez defines the C or maths library's own functions: {', '.join(sorted(clash))}")

def mappings_of_a_run(kez):
    """The start addresses of kez's private mappings while it waits."""
    proc = subprocess.Popen([kez], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        # It answers once its boot is done; the ranges it reserves are there.
        proc.stdin.write('print "ready"\n')
        proc.stdin.flush()
        for line in proc.stdout:  # after the console's banner
            if line.strip() == "ready":
                break
        else:
            raise Failure("kez did not answer")
        with open(f"/proc/{proc.pid}/maps") as f:
            return {line.split("-")[0] for line in f if line.split()[1].endswith("p")}
    finally:
        proc.stdin.close()
        proc.wait(timeout=30)


@case
def every_mapping_randomised(kez):
    # The node table and the global values hold the address of every
    # buffer: none of the program's own ranges may lie where it lay before.
    first, second = mappings_of_a_run(kez), mappings_of_a_run(kez)
    same = sorted(first & second - {"ffffffffff600000"})
    check(not same, f"mappings at the same address in two runs: {', '.join(same)}")


def main():
    kez = os.path.abspath(sys.argv[1])
    pattern = sys.argv[2] if len(sys.argv) > 2 else ""
    passed = failed = 0
    for fn in CASES:
        if pattern not in fn.__name__:
            continue
        try:
            fn(kez)
            passed += 1
        except (Failure, subprocess.CalledProcessError) as e:
            failed += 1
            print(f"FAIL {fn.__name__}: {e}")
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


main()
