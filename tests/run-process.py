#!/usr/bin/env python3
"""Tests of `kez` as a process among others: exit statuses under signals,
closed pipes and failing output, what goes to which stream, the environment
it starts in, and what it leaves in a terminal. These need signals, pipes,
limits or a pseudo-terminal, which the script tests cannot set up.

A status is checked as a shell reports it: 128 + N for a process that a
signal N ended.

Usage: run-process.py KEZ [FILTER]
"""
import os, pty, resource, select, shutil, signal, subprocess, sys, tempfile, time

CASES = []
TIMEOUT = 20


def case(fn):
    CASES.append(fn)
    return fn


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def default_signals():
    """A test runner started in the background, or under nohup, inherits an
    ignored SIGINT or SIGHUP, which kez keeps ignored as such a job should:
    undo it, so that the tests see the signals' own effect."""
    for number in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM):
        signal.signal(number, signal.SIG_DFL)


def shell_status(returncode):
    return 128 - returncode if returncode < 0 else returncode


class Run:
    """A fresh directory with the given scripts, and kez started in it."""

    def __init__(self, kez, scripts):
        self.kez = kez
        self.dir = tempfile.mkdtemp(prefix="kez-proc-")
        for name, body in scripts.items():
            with open(os.path.join(self.dir, name), "w") as f:
                f.write("Kez []\n" + body + "\n")

    def env(self, **changes):
        env = dict(os.environ, HOME=self.dir)
        for k, v in changes.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def start(self, *args, env=None, **options):
        return subprocess.Popen([self.kez, *args], cwd=self.dir, env=env or self.env(),
                                preexec_fn=default_signals, **options)

    def run(self, *args, env=None, stdin=b"", **options):
        options.setdefault("stdout", subprocess.PIPE)
        options.setdefault("timeout", TIMEOUT)
        p = subprocess.run([self.kez, *args], cwd=self.dir, env=env or self.env(),
                           input=stdin, stderr=subprocess.PIPE, **options)
        out = p.stdout.decode() if p.stdout is not None else ""
        return shell_status(p.returncode), out, p.stderr.decode()

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def wait_for_output(p, text):
    """Reads p's standard output until `text` has appeared."""
    seen = b""
    end = time.time() + TIMEOUT
    while text.encode() not in seen:
        check(time.time() < end, f"waiting for {text!r}, got {seen!r}")
        ready, _, _ = select.select([p.stdout], [], [], 0.1)
        if ready:
            chunk = os.read(p.stdout.fileno(), 4096)
            check(chunk, f"output ended before {text!r}: {seen!r}")
            seen += chunk


def wait_for_file(r, name):
    end = time.time() + TIMEOUT
    while not os.path.exists(os.path.join(r.dir, name)):
        check(time.time() < end, f"waiting for {name}")
        time.sleep(0.02)


@case
def a_signal_ends_a_script_as_it_would_once_its_output_is_written(r):
    # Output to a pipe is held in blocks: "running" is still held when the
    # signal comes, and must not be lost on the way out.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        os.path.exists(os.path.join(r.dir, "started")) and os.remove(os.path.join(r.dir, "started"))
        p = r.start("loop.kez", stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        wait_for_file(r, "started")
        p.send_signal(number)
        status = shell_status(p.wait(TIMEOUT))
        check(status == 128 + number, f"signal {number}: status {status}")
        check(p.stdout.read() == b"running\n", f"signal {number}: the output held is written")


@case
def an_interrupt_ignored_at_start_stays_ignored(r):
    p = subprocess.Popen([r.kez, "loop.kez"], cwd=r.dir, env=r.env(), stdout=subprocess.DEVNULL,
                         stdin=subprocess.DEVNULL,
                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    try:
        wait_for_file(r, "started")
        p.send_signal(signal.SIGINT)
        time.sleep(0.3)
        check(p.poll() is None, f"a script ended with status {p.returncode}")
    finally:
        p.kill()
        p.wait()
    # At the console too, Ctrl-C during an evaluation then does nothing.
    t = Pty(r, [], ignore_interrupt=True)
    try:
        t.read_until(b">> ")
        t.write(b"forever []\r")
        t.read_until(b"\x1b[?2004l")
        time.sleep(0.2)
        t.write(b"\x03")
        time.sleep(0.3)
        check(t.alive() and b"(halted)" not in t.seen, bytes(t.seen))
    finally:
        os.kill(t.pid, signal.SIGKILL)
        t.wait()


@case
def a_closed_pipe_ends_an_endless_printer_with_141(r):
    p = r.start("yes.kez", stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                stderr=subprocess.PIPE)
    p.stdout.readline()
    p.stdout.close()  # as `head -1` does
    try:
        status = shell_status(p.wait(1))
    except subprocess.TimeoutExpired:
        p.kill()
        raise Failure("still running a second after its reader left")
    check(status == 141, f"status {status}")
    check(p.stderr.read() == b"", "quietly")


@case
def a_full_device_gives_one_report_and_status_1(r):
    with open("/dev/full", "wb") as full:
        status, _, err = r.run("yes.kez", stdout=full)
    check(status == 1, f"status {status}")
    check(err == "*** Access Error: cannot write to standard output: No space left on device\n",
          repr(err))


@case
def reports_go_to_standard_error_and_results_stay(r):
    status, out, err = r.run("fails.kez")
    check(status == 1, f"status {status}")
    check(out == "before\n", repr(out))
    check(err.startswith("*** Math Error: attempt to divide by zero\n*** Where: /"), repr(err))
    # At the console: results and print on one stream, reports on the other.
    status, out, err = r.run(stdin=b"1 + 1\nprint 3\n1 / 0\nprint 4\nq\n")
    check(status == 0, f"status {status}")
    check(out.endswith("== 2\n3\n4\n"), repr(out))
    check(err.startswith("*** Math Error") and err.endswith("\n\n"), repr(err))
    check("\x1b" not in out, "no terminal sequences when the output is not a terminal")


@case
def quit_statuses_keep_failure(r):
    for given, expected in [(0, 0), (3, 3), (255, 255), (256, 1), (512, 1), (257, 1), (-2, 254)]:
        status, _, _ = r.run(stdin=f"quit/return {given}\n".encode())
        check(status == expected, f"quit/return {given}: status {status}")


@case
def without_a_home_folder_a_script_prints_only_its_own_output(r):
    for home in [None, "", "/proc/1"]:
        status, out, err = r.run("hello.kez", env=r.env(HOME=home))
        check((status, out, err) == (0, "hello\n", ""), f"HOME={home!r}: {(status, out, err)}")


@case
def deep_recursion_on_the_main_thread_is_an_error(r):
    # Without room for the evaluator's own thread, kez runs on the main
    # thread, whose stack the depth guard must then watch.
    if r.sanitized:
        return
    def limits():
        resource.setrlimit(resource.RLIMIT_AS, (400 << 20, 400 << 20))
        resource.setrlimit(resource.RLIMIT_STACK, (1 << 20, 1 << 20))
    status, out, err = r.run("deep.kez", preexec_fn=limits)
    check((status, out) == (0, "stack-overflow\n"), f"{(status, out, err)}")


@case
def an_endless_device_is_read_no_further_than_a_series_holds(r):
    # Two gigabytes must be read to know they do not fit: not under the
    # sanitizers, whose allocator copies what a plain one remaps.
    if r.sanitized:
        return
    status, out, err = r.run("zero.kez", timeout=300)
    check((status, out) == (0, "size-limit %/dev/zero\nnext\n"), f"{(status, out, err)}")


def file_size_limit(size, ignore_signal=False):
    """A child's file size limit, as a full disk makes writes fail part-way;
    the signal that passing it raises is left as it comes unless ignored."""
    def limits():
        default_signals()
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        if ignore_signal:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    return limits


@case
def a_write_that_fails_part_way_leaves_the_file_as_it_was(r):
    # Whole-file writes go through a temporary file, which must not stay;
    # a failing append is cut back to the old length. With the signal left
    # as it comes, passing the limit must not end the process.
    for ignore in (False, True):
        for name in os.listdir(r.dir):
            if name.startswith(("log", "whole", ".whole")):
                os.remove(os.path.join(r.dir, name))
        status, out, err = r.run("fsize.kez", preexec_fn=file_size_limit(65536, ignore))
        check((status, out) == (0, "no-create 3\nno-create old\nnext\n"),
              f"signal ignored {ignore}: {(status, out, err)}")
        left = sorted(n for n in os.listdir(r.dir) if n.startswith((".whole", "log", "whole")))
        check(left == ["log", "whole"], f"signal ignored {ignore}: files left {left}")


@case
def long_redirected_lines_are_read_whole(r):
    line = "ab\u00e9" * 400000 + "\n"
    status, out, err = r.run("lines.kez", stdin=(line * 3).encode())
    check((status, out) == (0, "1200000\n1200000\n1200000\nnone\n"), f"{(status, out[:200], err)}")


class Pty:
    """kez on a pseudo-terminal of its own (its controlling terminal, so that
    Ctrl-C typed there is SIGINT and closing it is SIGHUP)."""

    def __init__(self, r, script_args, term="xterm", ignore_interrupt=False, **env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            if ignore_interrupt:
                signal.signal(signal.SIGINT, signal.SIG_IGN)
            else:
                default_signals()
            os.chdir(r.dir)
            os.execve(r.kez, [r.kez, *script_args], r.env(TERM=term, **env))
        self.seen = bytearray()
        self.status = None

    def pump(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:
            return None
        if not chunk:
            return None
        self.seen.extend(chunk)
        # Answer cursor position requests as a terminal would.
        if b"\x1b[6n" in chunk:
            os.write(self.fd, b"\x1b[1;1R")
        return True

    def write(self, data):
        os.write(self.fd, data)

    def read_until(self, text, after=0):
        """Waits for `text` to appear after offset `after` of what was seen."""
        end = time.time() + TIMEOUT
        while text not in self.seen[after:]:
            check(time.time() < end, f"waiting for {text!r}, got {bytes(self.seen)!r}")
            if self.pump(0.1) is None:
                raise Failure(f"ended before {text!r}: {bytes(self.seen)!r}")

    def alive(self):
        return self.status is None and os.waitpid(self.pid, os.WNOHANG)[0] == 0

    def wait(self):
        """Waits for kez to end; returns its status as a shell reports it."""
        end = time.time() + TIMEOUT
        while time.time() < end:
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                break
            self.pump(0.05)
        else:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.status = -1
            os.close(self.fd)
            raise Failure(f"kez did not end: {bytes(self.seen)!r}")
        while self.pump(0.05):
            pass
        os.close(self.fd)
        self.status = shell_status(os.waitstatus_to_exitcode(status))
        return self.status

    def hang_up(self):
        """Closes the terminal, as closing its window does; returns the status."""
        os.close(self.fd)
        _, status = os.waitpid(self.pid, 0)
        self.status = shell_status(os.waitstatus_to_exitcode(status))
        return self.status


def pty_session(r, script_args, actions, **options):
    """Runs kez on a pseudo-terminal; `actions(write, read_until, pid)` drives
    it. Returns every byte kez wrote and its status."""
    t = Pty(r, script_args, **options)
    try:
        actions(t.write, t.read_until, t.pid)
        status = t.wait()
    except BaseException:
        if t.alive():
            os.kill(t.pid, signal.SIGKILL)
            t.wait()
        raise
    return bytes(t.seen), status


def check_terminal_left_clean(seen):
    check(seen.startswith(b"\x1b[22;0t\x1b]0;Kez Console\x07"),
          f"the old title saved, then the new one set: {seen[:40]!r}")
    # The terminal's own echo of a typed Ctrl-C ("^C") may come after kez's
    # last bytes: the line discipline raises the signal before it echoes.
    tail = seen.rstrip(b"\r\n")
    if tail.endswith(b"^C"):
        tail = tail[:-2].rstrip(b"\r\n")
    check(tail.endswith(b"\x1b[23;0t"), f"the old title back last: {seen[-40:]!r}")
    on = seen.rfind(b"\x1b[?2004h")
    check(on < 0 or seen.rfind(b"\x1b[?2004l") > on, f"bracketed paste off again: {seen[-80:]!r}")


@case
def terminal_title_and_paste_mode_restored_on_every_way_out(r):
    def quit_at_prompt(write, read_until, pid):
        read_until(b">> ")
        write(b"q\r")
    seen, status = pty_session(r, [], quit_at_prompt)
    check(status == 0, f"status {status}")
    check_terminal_left_clean(seen)

    def interrupt_script(write, read_until, pid):
        read_until(b"abc")  # a prin to a terminal is written at once
        write(b"\x03")  # Ctrl-C reaches the script as SIGINT
    seen, status = pty_session(r, ["prin.kez"], interrupt_script)
    check(status == 130, f"status {status}")
    check_terminal_left_clean(seen)

    def terminate_at_prompt(write, read_until, pid):
        read_until(b">> ")
        os.kill(pid, signal.SIGTERM)
    seen, status = pty_session(r, [], terminate_at_prompt)
    check(status == 128 + signal.SIGTERM, f"status {status}")
    check_terminal_left_clean(seen)


@case
def an_unreadable_script_at_a_terminal_falls_back_to_the_console(r):
    def quit_at_prompt(write, read_until, pid):
        read_until(b">> ")
        write(b"q\r")
    seen, status = pty_session(r, ["missing.kez"], quit_at_prompt)
    check(status == 0, f"status {status}")
    check(b"*** Access Error: cannot open: %missing.kez" in seen and b"--== Kez" in seen,
          repr(seen))


@case
def output_is_held_yet_complete_and_in_order(r):
    status, out, err = r.run("count.kez")
    check(out == "".join(f"{i}\n" for i in range(1, 100001)), "every line, in order")
    # One stream for both: the report comes after what was printed before it.
    p = subprocess.run([r.kez, "fails.kez"], cwd=r.dir, env=r.env(), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=TIMEOUT)
    check(p.stdout.startswith(b"before\n*** Math Error"), repr(p.stdout))
    # A question is written out before the answer is waited for.
    p = r.start("ask.kez", stdout=subprocess.PIPE, stdin=subprocess.PIPE)
    try:
        wait_for_output(p, "name? ")
        p.stdin.write(b"bob\n")
        p.stdin.close()
        check(p.stdout.read() == b"hi bob\n", "the answer")
    finally:
        p.kill()
        p.wait()


def history_file(r):
    with open(os.path.join(r.dir, ".kez", "Kez-Console", "console-cfg.kez")) as f:
        return f.read()


@case
def ctrl_c_halts_an_evaluation_and_the_session_goes_on(r):
    t = Pty(r, [])
    t.read_until(b">> ")
    t.write(b"x: 42\r")
    for shape in [b"forever []", b"wait 100", b"loop 2000000000 [x: x + 0]"]:
        mark = len(t.seen)
        t.write(shape + b"\r")
        t.read_until(b"\x1b[?2004l", mark)  # the edit is over: it runs
        time.sleep(0.2)
        t.write(b"\x03")
        t.read_until(b"(halted)\r\n", mark)
        t.read_until(b">> ", mark)
    mark = len(t.seen)
    t.write(b"print x\r")
    t.read_until(b"42\r\n", mark)
    t.write(b"q\r")
    check(t.wait() == 0, "quit")
    check_terminal_left_clean(bytes(t.seen))
    check('"x: 42"' in history_file(r) and '"forever []"' in history_file(r), history_file(r))


@case
def termination_and_hang_up_save_the_history(r):
    for how in ["at-the-prompt", "in-an-evaluation", "hang-up"]:
        t = Pty(r, [])
        t.read_until(b">> ")
        t.write(f"'{how}\r".encode())
        t.read_until(f"== {how}".encode())
        if how == "at-the-prompt":
            os.kill(t.pid, signal.SIGTERM)
            status, expected = t.wait(), 128 + signal.SIGTERM
        else:
            mark = len(t.seen)
            t.write(b"forever []\r")
            t.read_until(b"\x1b[?2004l", mark)
            time.sleep(0.2)
            if how == "hang-up":
                status, expected = t.hang_up(), 128 + signal.SIGHUP
            else:
                os.kill(t.pid, signal.SIGTERM)
                status, expected = t.wait(), 128 + signal.SIGTERM
        check(status == expected, f"{how}: status {status}")
        check(f'"\'{how}"' in history_file(r), f"{how}: {history_file(r)}")


@case
def two_consoles_keep_each_others_history(r):
    first, second = Pty(r, []), Pty(r, [])
    for t in (first, second):
        t.read_until(b">> ")
    # The second comes and goes while the first runs.
    second.write(b"1 + 2\r")
    second.read_until(b"== 3")
    second.write(b"q\r")
    check(second.wait() == 0, "the second quits")
    first.write(b"3 + 4\r")
    first.read_until(b"== 7")
    first.write(b"q\r")
    check(first.wait() == 0, "the first quits")
    saved = history_file(r)
    check('history: ["q" "3 + 4" "q" "1 + 2"]' in saved, saved)


@case
def a_dumb_terminal_is_sent_no_escape_sequence(r):
    for env in [{"term": "dumb"}, {"term": None}]:
        t = Pty(r, [], **env)
        t.read_until(b">> ")
        t.write(b"1 + 1\r")
        t.read_until(b"== 2")
        mark = len(t.seen)
        t.write(b"forever []\r")
        time.sleep(0.3)
        t.write(b"\x03")  # halts the evaluation
        t.read_until(b"(halted)", mark)
        t.read_until(b">> ", mark)
        t.write(b"view [text {hi}]\r")
        t.read_until(b"Note: a dumb terminal (TERM) cannot show the window")
        t.read_until(b">> ", len(t.seen) - 3)
        t.write(b"\x03")  # at the prompt: the line becomes q
        check(t.wait() == 0, f"{env}: status")
        check(b"\x1b" not in t.seen, f"{env}: {bytes(t.seen)!r}")


SCRIPTS = {
    "loop.kez": 'print "running"\nwrite %started ""\nforever []',
    "prin.kez": 'prin "abc"\nforever []',
    "count.kez": "repeat i 100000 [print i]",
    "ask.kez": 'prin "name? "\nprint ["hi" input]',
    "yes.kez": 'forever [print "y"]',
    "fails.kez": 'print "before"\n1 / 0\nprint "after"',
    "hello.kez": 'print "hello"\nq',
    "deep.kez": "f: func [n][do [f n + 1]]\nprint get in try [f 1] 'id",
    "lines.kez": "while [line: input][print length? line]\nprint mold input",
    "zero.kez": "e: try [read/binary %/dev/zero]\nprint [e/id mold e/arg1]\nprint \"next\"",
    "fsize.kez": "write %log \"old\"\nwrite %whole \"old\"\n"
                 "big: append/dup copy \"\" \"x\" 200000\n"
                 "e: try [write/append %log big] print [e/id size? %log]\n"
                 "e: try [write %whole big] print [e/id read %whole]\nprint \"next\"",
}


def main():
    kez = os.path.abspath(sys.argv[1])
    pattern = sys.argv[2] if len(sys.argv) > 2 else ""
    with open(kez, "rb") as f:
        sanitized = b"__asan_init" in f.read()
    passed = failed = 0
    for fn in CASES:
        if pattern not in fn.__name__:
            continue
        r = Run(kez, SCRIPTS)
        r.sanitized = sanitized
        try:
            fn(r)
            passed += 1
        except (Failure, subprocess.TimeoutExpired) as e:
            failed += 1
            print(f"FAIL {fn.__name__}: {e}")
        finally:
            r.close()
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


main()
