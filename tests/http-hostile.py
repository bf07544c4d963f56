#!/usr/bin/env python3
"""The url! HTTP client against a hostile server: replies that flood it with
header or trailer lines, announce bodies they never send, carry names and
values that are not text, trickle their body, break off, or loop; and
requests that cannot be made at all. Each case runs one kez script against
a server on 127.0.0.1 and checks what it printed, that it ended within the
case's time, and that its memory stayed bounded (the peak resident size the
kernel reports for the finished process).

Every server reply is bounded too: a flood stops after a few seconds or
when kez hangs up, whichever comes first.

Usage: http-hostile.py KEZ [FILTER]
       http-hostile.py --serve     (the server alone, its port printed)
"""
import os, resource, shutil, socket, ssl, subprocess, sys, tempfile, threading, time

FLOOD_SECONDS = 8  # the longest any reply goes on
MEMORY_LIMIT_MB = 250  # peak resident size allowed to a case (sanitizer builds: x3)


# --- The server --------------------------------------------------------------------

def send(conn, data):
    conn.sendall(data)


def flood(conn, head, line, total):
    """Sends `head`, then `line` again and again until `total` bytes, the
    time limit, or the client hangs up."""
    send(conn, head)
    chunk = line * max(1, 65536 // len(line))
    sent, deadline = 0, time.monotonic() + FLOOD_SECONDS
    while sent < total and time.monotonic() < deadline:
        send(conn, chunk)
        sent += len(chunk)


def reply(status, headers, body=b""):
    head = f"HTTP/1.1 {status}\r\n".encode()
    for h in headers:
        head += (h if isinstance(h, bytes) else h.encode()) + b"\r\n"
    # Each connection serves one request.
    return head + b"Connection: close\r\n\r\n" + body


CHUNKED = "Transfer-Encoding: chunked"


def serve_trailer_flood(conn, query):
    # One chunk, the last chunk, then trailer lines without end.
    flood(conn, reply("200 OK", [CHUNKED], b"5\r\nhello\r\n0\r\n"), b"T: " + b"v" * 1000 + b"\r\n",
          400 << 20)


def serve_trailer_names(conn, query):
    n = int(query or 20000)
    lines = b"".join(b"T%d: v\r\n" % i for i in range(n))
    send(conn, reply("200 OK", [CHUNKED], b"5\r\nhello\r\n0\r\n") + lines + b"\r\n")


def serve_header_flood(conn, query):
    flood(conn, b"HTTP/1.1 200 OK\r\n", b"X-H: " + b"v" * 1000 + b"\r\n", 400 << 20)


def serve_lengths(conn, query):
    # The same huge length 2,000 times, then the connection ends.
    send(conn, reply("200 OK", ["Content-Length: 2000000000"] * 2000))


def serve_conflict(conn, query):
    send(conn, reply("200 OK", ["Content-Length: 5", "Content-Length: 6"], b"hello!"))


def serve_raw_header(conn, query):
    # The header line given in the query as hex.
    send(conn, reply("200 OK", [bytes.fromhex(query), "Content-Length: 4"], b"body"))


def serve_slow(conn, query):
    # 100,000 bytes announced, sent at two bytes a second.
    send(conn, reply("200 OK", ["Content-Length: 100000"]))
    deadline = time.monotonic() + FLOOD_SECONDS
    while time.monotonic() < deadline:
        send(conn, b"ab")
        time.sleep(1)


def serve_silent(conn, query):
    time.sleep(FLOOD_SECONDS)


def serve_big(conn, query):
    # A body of the given size in MB, sent as fast as it goes.
    size = int(query) << 20
    flood(conn, reply("200 OK", [f"Content-Length: {size}"]), b"x" * 65536, size)


def serve_huge_length(conn, query):
    # The largest length a series could hold, and then only a few bytes.
    send(conn, reply("200 OK", ["Content-Length: 2147483647"], b"few"))


def serve_truncated(conn, query):
    send(conn, reply("200 OK", ["Content-Length: 100"], b"only ten.."))


def serve_loop(conn, query):
    send(conn, reply("302 Found", ["Location: /loop", "Content-Length: 0"]))


def serve_ok(conn, query):
    send(conn, reply("200 OK", ["Content-Length: 2"], b"ok"))


ROUTES = {
    "/trailer-flood": serve_trailer_flood,
    "/trailer-names": serve_trailer_names,
    "/header-flood": serve_header_flood,
    "/lengths": serve_lengths,
    "/conflict": serve_conflict,
    "/raw-header": serve_raw_header,
    "/slow": serve_slow,
    "/silent": serve_silent,
    "/big": serve_big,
    "/huge-length": serve_huge_length,
    "/truncated": serve_truncated,
    "/loop": serve_loop,
    "/ok": serve_ok,
}


def handle(conn):
    with conn:
        try:
            conn.settimeout(FLOOD_SECONDS)
            request = b""
            while b"\r\n\r\n" not in request:
                data = conn.recv(4096)
                if not data:
                    return
                request += data
            target = request.split(b"\r\n", 1)[0].split(b" ")[1].decode()
            path, _, query = target.partition("?")
            ROUTES.get(path, lambda c, q: send(c, reply("404 Not Found", ["Content-Length: 0"])))(
                conn, query)
        except OSError:
            pass  # the client hung up: the reply ends there


def listen(tls=None):
    """A listening socket on 127.0.0.1 served by threads; returns its port."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(64)

    def loop():
        while True:
            conn, _ = server.accept()
            if tls:
                try:
                    conn.settimeout(FLOOD_SECONDS)
                    conn = tls.wrap_socket(conn, server_side=True)
                except (OSError, ssl.SSLError):
                    conn.close()
                    continue
            threading.Thread(target=handle, args=(conn,), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return server.getsockname()[1]


def closed_port():
    """A port on 127.0.0.1 where nothing listens."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def tls_context(work):
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"],
                   check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


# --- The cases ---------------------------------------------------------------------

# The first line of an error's text, or the value molded.
PRELUDE = """Kez []
msg: func [b /local e s] [
	e: try b
	either error? :e [copy/part s: form e find s newline] [mold :e]
]
"""

# Header lines that make a reply malformed, and the reason given: those the
# library itself refuses say no more.
BAD_LINES = [
    (b"\xff\xfe: x", "malformed reply: bad header line"),
    (b"a b: x", "malformed reply: bad header line"),
    (b"[a]: x", "malformed reply: bad header line"),
    (b"a/b: x", "malformed reply: bad header line"),
    (b": x", "malformed reply: bad header line"),
    (b"x x", "malformed reply"),
    (b" x: x", "malformed reply"),
]

# Header names and the keys they give.
KEYS = [
    (b"X-a", "X-a"), (b"a.b|c~", "a.b|c~"), (b"12", '"12"'), (b"#a", '"#a"'), (b"'a", '"\'a"'),
    (b"$a", '"$a"'), (b"^a", "^a"), (b"a^b", "a^b"), (b"a#b", '"a#b"'), (b"a%b", '"a%b"'),
    (b"+1", '"+1"'), (b"%a", '"%a"'),
]



class Case:
    """A script and the output it must print, within `seconds`. `env` adds
    to the environment ($LIB stands for a directory of the run); `space`
    limits the address space (MB), for builds without sanitizers. In the
    script and the output $P stands for the server's port, $T for the TLS
    server's, $C for a port where nothing listens."""

    def __init__(self, name, script, expected, seconds=5, env=None, space=None):
        self.name, self.script, self.expected = name, script, expected
        self.seconds, self.env, self.space = seconds, env or {}, space


def refused(path, reason):
    return f'*** Access Error: cannot connect: http://127.0.0.1:$P/{path} reason: "{reason}"'


CASES = [
    Case("trailers without end are refused once headers and trailers pass the limit",
         "print msg [read http://127.0.0.1:$P/trailer-flood]",
         refused("trailer-flood", "reply headers too large")),
    Case("20,000 distinct trailer names are looked up in constant time",
         "r: read/info http://127.0.0.1:$P/trailer-names?20000\n"
         "print [r/1 length? r/2 mold select r/2 'T19999 mold r/3]",
         '200 20002 "v" "hello"'),
    Case("a header flood is refused at the same limit",
         "print msg [read http://127.0.0.1:$P/header-flood]",
         refused("header-flood", "reply headers too large")),
    Case("a length announced 2,000 times reserves nothing it does not receive",
         "print msg [read/binary http://127.0.0.1:$P/lengths]\n"
         "print msg [read http://127.0.0.1:$P/lengths]",
         refused("lengths", "truncated reply") + "\n" + refused("lengths", "truncated reply")),
    Case("conflicting lengths make the reply malformed",
         "print msg [read http://127.0.0.1:$P/conflict]",
         refused("conflict", "malformed reply: conflicting Content-Length")),
    Case("header names that are not tokens make the reply malformed",
         "foreach line [" + " ".join(f'"{l.hex()}"' for l, _ in BAD_LINES) + "] [\n"
         "\tprint msg [read rejoin [http://127.0.0.1:$P/raw-header? line]]\n"
         "]",
         "\n".join(refused(f"raw-header?{l.hex()}", why) for l, why in BAD_LINES)),
    Case("header values that are not UTF-8 are read with U+FFFD; folded values are joined",
         "r: read/info http://127.0.0.1:$P/raw-header?" + b"X-V: \xffA\xc3".hex() + "\n"
         "print [mold select r/2 'X-V mold r/3]\n"
         "r: read/info http://127.0.0.1:$P/raw-header?" + b"X-F: 1\r\n \t2  \r\n\t3".hex() + "\n"
         "print mold select r/2 'X-F",
         '"\ufffdA\ufffd" "body"\n"1 2 3"'),
    Case("token names that are no word are string keys; the headers mold and load back",
         "foreach line [" + " ".join(f'"{n.hex()}3a2078"' for n, _ in KEYS) + "] [\n"
         "\tr: read/info rejoin [http://127.0.0.1:$P/raw-header? line]\n"
         "\tk: first keys-of r/2\n"
         "\tprint [mold k equal? r/2 load mold r/2]\n"
         "]",
         "\n".join(f"{key} true" for _, key in KEYS)),
    # The rule's window shortened from a minute to two seconds.
    Case("a sender far below any real link is given up; a silent one times out",
         "print msg [read http://127.0.0.1:$P/slow]\nprint msg [read http://127.0.0.1:$P/silent]",
         refused("slow", "transfer too slow") + "\n" + refused("silent", "timeout"), 8,
         {"KEZ_HTTP_RATE_WINDOW": "2"}),
    Case("the reasons of failures",
         "foreach u [http://127.0.0.1:$C/ http://kez-no-such-host.invalid/ https://127.0.0.1:$T/ok "
         "http://127.0.0.1:$P/truncated http://127.0.0.1:$P/loop] [print msg [read u]]",
         '*** Access Error: cannot connect: http://127.0.0.1:$C/ reason: "connection refused"\n'
         '*** Access Error: cannot connect: http://kez-no-such-host.invalid/ reason: "host unknown"\n'
         '*** Access Error: cannot connect: https://127.0.0.1:$T/ok reason: '
         '"certificate untrusted: self-signed certificate"\n'
         + refused("truncated", "truncated reply") + "\n" + refused("loop", "too many redirects"),
         10, {"RES_OPTIONS": "timeout:1 attempts:1"}),
    # A file of that name that is no library stands for a system without it.
    Case("a missing HTTP library is named",
         "print msg [read http://127.0.0.1:$P/ok]\nprint msg [read http://127.0.0.1:$P/ok]",
         refused("ok", "HTTP library missing: libcurl.so.4") + "\n"
         + refused("ok", "HTTP library missing: libcurl.so.4"),
         5, {"LD_LIBRARY_PATH": "$LIB"}),
    Case("no descriptor is kept by 40 failed requests",
         "fds: does [length? read %/proc/self/fd/]\n"
         "before: fds\n"
         "loop 8 [foreach u [http://127.0.0.1:$C/ http://127.0.0.1:$P/conflict "
         "http://127.0.0.1:$P/truncated http://127.0.0.1:$P/raw-header?3A2078 "
         "http://127.0.0.1:$P/loop] [attempt [read u]]]\n"
         "print fds - before",
         "0", 10),
    # Memory runs out inside the library's callback as the body grows: the
    # error is raised once the request is cleaned up.
    Case("no descriptor is kept when memory runs out during 40 transfers",
         "fds: does [length? read %/proc/self/fd/]\n"
         "before: fds\n"
         "loop 36 [e: try [read http://127.0.0.1:$P/huge-length]]\n"
         "print msg [:e]\n"
         "loop 4 [e: try [read/binary http://127.0.0.1:$P/big?400]]\n"
         "print msg [:e]\n"
         "print fds - before",
         refused("huge-length", "truncated reply") + "\n*** Internal Error: not enough memory\n0",
         10, space=1500),
]


def run_case(kez, case, values, sanitized):
    """Runs a case; returns its problems, time and peak resident size."""
    work = tempfile.mkdtemp(prefix="kez-hostile-")
    try:
        script, expected = case.script, case.expected
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
        env.update(HOME=work, **case.env)
        for key, value in values.items():
            script = script.replace("$" + key, value)
            expected = expected.replace("$" + key, value)
            env = {k: v.replace("$" + key, value) for k, v in env.items()}
        with open(os.path.join(work, "test.kez"), "w", encoding="utf-8") as f:
            f.write(PRELUDE + script + "\n")
        limit = None
        if case.space:
            space = case.space << 20
            limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (space, space))
        # The collector's stress mode slows everything down many times.
        seconds = case.seconds * (10 if "KEZ_GC_STRESS" in os.environ else 1)
        with tempfile.TemporaryFile() as out:
            start = time.monotonic()
            proc = subprocess.Popen([kez, "test.kez"], cwd=work, env=env, stdout=out,
                                    stderr=subprocess.STDOUT, preexec_fn=limit)
            # A hung case is stopped well after its limit, and fails.
            timer = threading.Timer(seconds * 3 + 10, proc.kill)
            timer.start()
            _, status, usage = os.wait4(proc.pid, 0)
            timer.cancel()
            code = proc.returncode = os.waitstatus_to_exitcode(status)  # reaped: not again
            elapsed = time.monotonic() - start
            out.seek(0)
            got = out.read().decode("utf-8", "replace").rstrip("\n")
        peak_mb = usage.ru_maxrss / 1024
        problems = []
        if got != expected:
            problems.append(f"output:\n{got}\nexpected:\n{expected}")
        if code != 0:
            problems.append(f"exit status {code}")
        if elapsed > seconds:
            problems.append(f"took {elapsed:.1f} s, limit {seconds} s")
        most = MEMORY_LIMIT_MB * (3 if sanitized else 1)
        if peak_mb > most and not case.space:
            problems.append(f"peak resident size {peak_mb:.0f} MB, limit {most} MB")
        return problems, elapsed, peak_mb
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if sys.argv[1:] == ["--serve"]:
        print(listen(), flush=True)
        threading.Event().wait()
    kez = os.path.abspath(sys.argv[1])
    pattern = sys.argv[2] if len(sys.argv) > 2 else ""
    with open(kez, "rb") as f:
        sanitized = b"__asan_init" in f.read()
    work = tempfile.mkdtemp(prefix="kez-hostile-run-")
    failed = 0
    try:
        lib = os.path.join(work, "lib")
        os.mkdir(lib)
        open(os.path.join(lib, "libcurl.so.4"), "w").close()
        values = {"P": str(listen()), "T": str(listen(tls_context(work))),
                  "C": str(closed_port()), "LIB": lib}
        for case in CASES:
            if pattern not in case.name:
                continue
            if case.space and sanitized:
                print(f"skip                 {case.name} (a limited address space, sanitizers)")
                continue
            problems, elapsed, peak = run_case(kez, case, values, sanitized)
            print(f"{'FAIL' if problems else 'ok  '} {elapsed:5.1f} s {peak:6.0f} MB  {case.name}")
            for p in problems:
                print("     " + p.replace("\n", "\n     "))
            failed += bool(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"hostile HTTP: {failed} failed" if failed else "hostile HTTP: all passed")
    sys.exit(1 if failed else 0)


main()
