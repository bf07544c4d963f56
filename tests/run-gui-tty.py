#!/usr/bin/env python3
"""Terminal tests of the text-mode GUI backend: windows drawn in a real
terminal, keys and mouse reports turned into events, timers, and the terminal
given back as it was on every way out.

Each case runs a Kez script as the command of a detached tmux session (a
private server, TERM=xterm-256color without COLORTERM, a temporary HOME and
working directory). A small shell wrapper records `stty -g` before and after
kez and its exit status; standard error goes to a file that must be empty at
the end (no sanitizer report). Every check polls for its screen with a
deadline, never a fixed sleep.

The scripts build their windows from faces through the platform context
(`show-tree` in tests/gui/backend-helpers.kez) and watch events with their own
`system/view/awake`, so that they test the backend alone.

Usage: run-gui-tty.py KEZ [FILTER]
"""
import importlib.util, os, re, shutil, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("run_tty", os.path.join(HERE, "run-tty.py"))
tty = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(tty)
Failure, check = tty.Failure, tty.check

HELPERS = os.path.join(HERE, "gui", "backend-helpers.kez")

CASES = []


def case(script=None, **options):
    def register(fn):
        CASES.append((fn, script, options))
        return fn
    return register


class GuiSession(tty.Session):
    def __init__(self, kez, script, width=40, height=12, stdin=None, env=""):
        self.kez = kez
        self.dir = tempfile.mkdtemp(prefix="kez-gui-")
        self.socket = os.path.join(self.dir, "tmux")
        shutil.copy(HELPERS, os.path.join(self.dir, "gui.kez"))
        args = ""
        if script is not None:
            with open(os.path.join(self.dir, "t.kez"), "w") as f:
                f.write("Kez []\ndo %gui.kez\n" + script)
            args = " t.kez"
        redirect = ""
        if stdin is not None:
            with open(os.path.join(self.dir, "input"), "w") as f:
                f.write(stdin)
            redirect = " < input"
        inner = f'echo $$ > pid; exec "$0"{args}{redirect}'
        command = (f"export TERM=xterm-256color; unset COLORTERM; {env} cd '{self.dir}' && "
                   f"stty -g > before; sh -c '{inner}' '{kez}' 2> stderr; "
                   "echo $? > status; stty -g > after.new; mv after.new after; "
                   "echo __EXIT__ $(cat status); "
                   "exec sleep 600")
        self.tmux("new-session", "-d", "-s", "t", "-x", str(width), "-y", str(height),
                  "-e", f"HOME={self.dir}", command)

    def colored(self):
        return self.tmux("capture-pane", "-p", "-e", "-t", "t")

    def flag(self, name):
        return self.tmux("display", "-p", "-t", "t", "#{" + name + "}").strip()

    def wait_flag(self, name, value):
        end = time.time() + tty.TIMEOUT
        while self.flag(name) != value:
            if time.time() > end:
                raise Failure(f"#{{{name}}} is {self.flag(name)!r}, expected {value!r}")
            time.sleep(0.02)

    def wait_colored(self, text):
        end = time.time() + tty.TIMEOUT
        while text not in self.colored():
            if time.time() > end:
                raise Failure(f"waiting for {text!r} in:\n{self.colored()!r}")
            time.sleep(0.02)

    def finish(self, status=0, stderr=""):
        """Waits for kez to end and checks what every way out must leave."""
        got = self.wait_exit()
        check(got == status, f"exit status {got}, expected {status}:\n{self.screen()}")
        check(self.file("before") == self.file("after"), "terminal modes")
        err = self.file("stderr")
        check(err == stderr, f"standard error: {err}")
        check(self.flag("alternate_on") == "0", "the main screen")
        check(self.flag("cursor_flag") == "1", "the cursor shown")
        check(self.flag("mouse_any_flag") == "0", "mouse tracking off")


def lines_after(s, line):
    rows = s.lines()
    if line not in rows:
        raise Failure(f"no line {line!r}:\n{s.screen()}")
    return rows[rows.index(line) + 1:]


@case("""
b: make face! [type: 'button offset: 0x0 size: 4x1 text: "OK" flags: 'focusable]
w: win 10x1 [b]
on-event [if event/type = 'click [print "clicked" close-window w] none]
run-window w
print "after"
""")
def a_focused_button_clicks_on_space(s):
    s.wait_line("OK")
    s.wait_colored("\x1b[7mOK")
    s.keys("Space")
    s.wait_line("after")
    check(lines_after(s, "clicked")[0] == "after", s.screen())
    check(not any(r.startswith("OK") for r in s.lines()), s.screen())
    s.finish()


@case("""
f: make face! [type: 'field offset: 0x0 size: 5x1 text: "" flags: [password focusable]]
w: win 10x1 [f]
on-event [if all [event/type = 'key event/key = #"^M"][print f/text close-window w] none]
run-window w
print "done"
""")
def a_password_field_masks_and_fills_up(s):
    s.wait(lambda sc: True, "start")
    s.type("abcdef")
    s.wait_line("*****")
    s.keys("Enter")
    s.wait_line("done")
    check(lines_after(s, "abcde")[0] == "done", s.screen())
    s.finish()


@case("""
f: make face! [type: 'field offset: 0x0 size: 24x1 text: "" flags: 'focusable]
w: win 26x1 [f]
on-event [if all [event/type = 'key event/key = #"^M"][close-window w] none]
run-window w
print [length? f/text mold f/text = append/dup copy "" #"^(FFFD)" 18]
""")
def typed_bytes_beyond_unicode_are_replaced_byte_by_byte(s):
    s.wait(lambda sc: True, "start")
    # Above U+10FFFF (two ways), a lone surrogate and two overlong forms:
    # each byte is one U+FFFD, so the field's text stays printable.
    s.tmux("send-keys", "-t", "t", "-H", *"f7 bf bf bf f4 90 80 80 ed a0 80 e0 80 80 f0 80 80 80".split())
    s.keys("Enter")
    s.wait_line("18 true")
    s.finish()


@case("""
w: win 12x5 [
\tmake face! [type: 'button offset: 0x0 size: 4x1 text: "B" flags: 'focusable]
\tmake face! [type: 'group-box offset: 0x1 size: 10x3 text: "T" options: [border-corners: round]]
\tmake face! [type: 'base offset: 0x4 size: 4x1 color: 255.0.0]
]
on-event [if all [event/type = 'key event/key = #"^["][close-window w] none]
run-window w
print "closed"
""")
def frames_and_colours_on_the_screen(s):
    s.wait_line("╰────────╯")
    rows = s.lines()
    top = rows.index("B")
    check(rows[top + 1] == "╭T───────╮" and rows[top + 3] == "╰────────╯", s.screen())
    s.wait_colored("\x1b[48;5;196m    ")
    s.keys("Escape")
    s.wait_line("closed")
    s.finish()


@case("""
c: make face! [type: 'check offset: 0x0 size: 8x1 text: "Opt" flags: 'focusable]
w: win 10x2 [c make face! [type: 'text offset: 0x1 size: 8x1 text: "x"]]
on-event [
\tif event/type = 'change [print ["data" c/data]]
\tif all [event/type = 'key event/key = #"q"][close-window w]
\tnone
]
run-window w
""")
def a_check_box_toggles(s):
    s.wait_line("☐ Opt")
    s.keys("Space")
    s.wait_line("data true")
    s.wait_line("🞕 Opt")
    s.type("q")
    s.finish()


@case("""
t: make face! [type: 'text-list offset: 0x0 size: 6x3 data: ["a" "b" "c"] flags: 'focusable]
w: win 10x3 [t]
on-event [
\tif event/type = 'change [print ["sel" t/selected]]
\tif all [event/type = 'key event/key = #"q"][close-window w]
\tnone
]
run-window w
print "end"
""")
def a_text_list_follows_a_split_arrow_key(s):
    s.wait_colored("\x1b[7ma")
    s.type("\x1b[")
    time.sleep(0.1)  # the two halves in two reads
    s.type("B")
    s.wait_line("sel 2")
    s.wait_colored("\x1b[7mb")
    check(s.lines().count("sel 2") == 1, s.screen())
    s.type("q")
    s.wait_line("end")
    s.finish()


@case("""
b: make face! [type: 'button offset: 0x0 size: 6x1 text: "Drop" flags: 'focusable]
w: win 10x2 [b make face! [type: 'text offset: 0x1 size: 6x1 text: "Still"]]
on-event [
\tif event/type = 'click [remove find w/pane b system/view/platform/destroy-view b false]
\tif all [event/type = 'key event/key = #"^["][close-window w]
\tnone
]
run-window w
print "end"
""")
def removing_a_child_keeps_the_window_open(s):
    s.wait_line("Drop")
    s.keys("Space")
    s.wait(lambda sc: "Drop" not in sc and "Still" in sc, "the button gone")
    time.sleep(0.2)
    check("end" not in s.lines(), s.screen())
    s.keys("Escape")
    s.wait_line("end")
    s.finish()


@case("""
w: win 4x1 [make face! [type: 'button offset: 0x0 size: 3x1 text: "E" flags: 'focusable]]
on-event [
\tif event/type = 'click [print "*** Math Error: attempt to divide by zero^/*** Where: /"]
\tif all [event/type = 'key event/key = #"q"][close-window w]
\tnone
]
run-window w
print "end"
""", width=80)
def output_from_an_actor_comes_above_a_one_row_drawing(s):
    s.wait_line("E")
    s.keys("Space")
    s.wait_line("*** Where: /")
    check(lines_after(s, "*** Math Error: attempt to divide by zero")[0] == "*** Where: /",
          s.screen())
    s.wait(lambda sc: lines_after(s, "*** Where: /")[:1] == ["E"], "the window below")
    s.type("q")
    s.wait_line("end")
    s.finish()


@case("""
w: win 4x1 [make face! [type: 'button offset: 0x0 size: 3x1 text: "H" flags: 'focusable]]
on-event [if event/type = 'click [halt] none]
run-window w
print "after"
""")
def halt_ends_the_loop(s):
    s.wait_line("H")
    s.keys("Space")
    s.wait_line("after")
    s.finish()


@case("""
system/view/platform/mouse-event?: true
w: win/flags 4x1 [make face! [type: 'button offset: 0x0 size: 3x1 text: "Q" flags: 'focusable]] 'fullscreen
on-event [if event/type = 'click [quit/return 3] none]
run-window w
""")
def quit_from_an_actor_restores_the_terminal(s):
    s.wait_flag("mouse_any_flag", "1")
    s.wait_flag("alternate_on", "1")
    s.keys("Space")
    s.finish(3)


@case("""
system/view/platform/mouse-event?: true
n: 0
b: make face! [type: 'button offset: 0x0 size: 3x1 text: "M" flags: 'focusable]
w: win 4x1 [b]
on-event [
\tif same? event/face b [
\t\tif event/type = 'click [n: n + 1]
\t\tif event/type = 'dbl-click [print ["clicks" n] close-window w]
\t]
\tnone
]
run-window w
""")
def mouse_reports_click_and_double_click(s):
    s.wait_line("M")
    s.wait_flag("mouse_any_flag", "1")
    s.wait_flag("mouse_sgr_flag", "1")
    y = s.lines().index("M") + 1
    s.type(f"\x1b[<0;1;{y}M\x1b[<0;1;{y}m" * 2)
    s.wait_line("clicks 2")
    s.finish()
    check(s.flag("mouse_sgr_flag") == "0", "SGR mouse reports off")


@case("""
print "before the window"
w: win/flags 4x3 [make face! [type: 'button offset: 1x1 size: 1x1 text: "F" flags: 'focusable]] 'fullscreen
on-event [if event/type = 'click [close-window w] none]
run-window w
print "after"
""")
def a_fullscreen_window_uses_the_alternate_screen(s):
    s.wait_flag("alternate_on", "1")
    s.wait(lambda sc: len(s.lines()) > 1 and s.lines()[1].startswith(" F"), "F at 2, 2")
    s.keys("Space")
    s.wait_line("after")
    check(s.lines()[0] == "before the window", s.screen())
    s.finish()


@case("""
w: win 2x1 [make face! [type: 'base offset: 0x0 size: 2x1]]
on-event [if event/type = 'resize [print ["size" event/offset] close-window w] none]
run-window w
""")
def a_resize_reaches_the_window(s):
    s.wait(lambda sc: s.file("stderr") is not None, "start")
    time.sleep(0.3)
    s.tmux("resize-window", "-t", "t", "-x", "60", "-y", "20")
    s.wait_line("size 60x20")
    s.finish()


@case("""
f: make face! [type: 'field offset: 0x0 size: 5x1 text: "" flags: 'focusable]
w: win 6x1 [f]
on-event [
\tif event/type = 'key [
\t\tif word? event/key [print ["key" mold event/key]]
\t\tif event/key = #"^M" [print f/text close-window w]
\t]
\tnone
]
run-window w
""")
def special_keys_and_alt_keys(s):
    s.wait(lambda sc: s.file("stderr") is not None, "start")
    time.sleep(0.3)
    s.keys("Home")
    s.wait_line("key home")
    s.keys("M-x")
    s.type("y")
    s.keys("Enter")
    s.wait_line("y")
    s.finish()


TIMER_SCRIPT = """
n: 0
w: win 2x1 [make face! [type: 'base offset: 0x0 size: 2x1 rate: 20]]
on-event [if event/type = 'time [n: n + 1 if n = 3 [close-window w]] none]
run-window w
print ["ticks" n]
"""


@case(TIMER_SCRIPT)
def timers_tick(s):
    s.wait_line("ticks 3")
    s.finish()


@case(TIMER_SCRIPT + "print input-stdin\n", stdin="hello\n")
def without_a_terminal_the_loop_reads_no_input(s):
    s.wait_line("ticks 3")
    check(lines_after(s, "ticks 3")[0] == "hello", s.screen())
    s.finish(stderr="Note: no terminal to show the window in")


@case("""
print ["width" to-integer first system/view/platform/size-text make face! [] "☐🞕◉○┌─╮│▄█"]
prin "☐🞕◉○┌─╮│▄█"
wait 30
""")
def the_terminal_agrees_with_the_width_tables(s):
    s.wait(lambda sc: sc.startswith("width "), "the measure")
    width = int(s.lines()[0].split()[1])
    s.wait_cursor((width, 1))
    os.kill(int(s.file("pid")), 15)
    s.wait_exit()


@case(None)
def the_console_after_a_window(s):
    s.wait(lambda sc: ">>" in sc, "the prompt")
    s.type("do %gui.kez w: win 4x1 [make face! [type: 'button size: 3x1 text: \"OK\" "
           "flags: 'focusable]] on-event [if event/type = 'click [close-window w] none]")
    s.keys("Enter")
    s.wait_last(">>")
    s.type("run-window w")
    s.keys("Enter")
    s.wait_line("OK")
    s.keys("Space")
    s.wait_last(">>")
    s.type("1 + 2")
    s.keys("Enter")
    s.wait_line("== 3")
    check("R" not in s.screen().replace("OK", ""), s.screen())
    s.keys("C-d")
    s.finish()


# Through the GUI layer's own show, dispatch and global event functions.
@case("""
b: make face! [type: 'button offset: 0x0 size: 4x1 text: "OK" flags: 'focusable
\tactors: object [on-click: func [face event][print "clicked" unview]]]
view make face! [type: 'window size: 10x1 pane: reduce [b]]
print "after"
""")
def view_a_button_and_click_it(s):
    s.wait_colored("\x1b[7mOK")
    s.keys("Space")
    s.wait_line("after")
    check(lines_after(s, "clicked")[0] == "after", s.screen())
    check(not any(r.startswith("OK") for r in s.lines()), s.screen())
    s.finish()


@case("""
c: make face! [type: 'check offset: 0x0 size: 8x1 text: "Opt" flags: 'focusable
\tactors: object [on-change: func [face event][print ["data" face/data]]]]
f: make face! [type: 'field offset: 0x1 size: 5x1 text: "" flags: 'focusable
\tactors: object [on-enter: func [face event][print ["typed" mold face/text mold face/data] unview]]]
view make face! [type: 'window size: 10x2 pane: reduce [c f]]
""")
def view_a_check_box_and_a_field_with_tab(s):
    s.wait_line("☐ Opt")
    s.keys("Space")
    s.wait_line("data true")
    s.wait_line("🞕 Opt")
    s.keys("Tab")
    s.type("12")
    s.keys("Enter")
    s.wait_line('typed "12" 12')
    s.finish()


@case("""
s: make face! [type: 'slider offset: 0x0 size: 8x1 data: 50% flags: 'focusable]
d: make face! [type: 'drop-list offset: 0x1 size: 6x1 data: ["one" "two"] selected: 2
\tflags: 'focusable]
b: make face! [type: 'button offset: 0x2 size: 4x1 text: "OK" flags: 'focusable
\tactors: object [on-click: func [face event][unview]]]
view make face! [type: 'window size: 10x3 pane: reduce [s d b]]
print "closed"
""")
def a_slider_and_a_drop_list_are_drawn_and_show_the_focus(s):
    s.wait_line("[###   ]")
    s.wait_line("two")
    wait_reverse(s, "[###   ]")
    s.keys("Tab")
    wait_reverse(s, "two")
    s.keys("Tab")
    wait_reverse(s, "OK")
    s.keys("Space")
    s.wait_line("closed")
    s.finish()


@case("""
e: make face! [type: 'button offset: 0x0 size: 3x1 text: "E" flags: 'focusable
\tactors: object [on-click: func [face event][1 / 0]]]
w: make face! [type: 'window size: 4x1 pane: reduce [e]]
view w
print "closed"
""", width=80)
def view_an_actor_error_and_escape(s):
    s.wait_line("E")
    s.keys("Space")
    s.wait_line("*** Math Error: attempt to divide by zero")
    s.wait(lambda sc: lines_after(s, "*** Near : 1 / 0")[1:2] == ["E"], "the window below")
    s.keys("Escape")
    s.wait_line("closed")
    s.finish()


@case("""
h: make face! [type: 'button offset: 0x0 size: 3x1 text: "H" flags: 'focusable
\tactors: object [on-click: func [face event][halt]]]
view make face! [type: 'window size: 4x1 pane: reduce [h]]
print "after"
""")
def view_halt_in_an_actor_ends_the_loop(s):
    s.wait_line("H")
    s.keys("Space")
    s.wait_line("after")
    s.finish()


# Through the layout dialect.
@case("""
view [button "OK" [print "clicked" unview]]
print "after"
view [f: field 5 password options [hint "pw"] [print f/text unview]]
print "done"
view [button "B" group-box 10x3 "T" options [border-corners: round] base 4x1 255.0.0]
print "closed"
""", width=60, height=20)
def layout_windows_one_after_the_other(s):
    s.wait_colored("\x1b[7mOK")
    s.keys("Space")
    s.wait_line("after")
    s.wait(lambda sc: any(r.strip() == "pw" for r in s.lines()), "the field's hint")
    s.type("abcdef")
    s.wait(lambda sc: any(r.strip() == "*****" for r in s.lines()), "*****")
    s.keys("Enter")
    s.wait_line("done")
    check(lines_after(s, "abcde")[0] == "done", s.screen())
    s.wait(lambda sc: any(r.strip().endswith("╭T───────╮") for r in s.lines()), "the frame")
    s.wait_colored("╮ \x1b[48;5;196m")  # the base's blanks, at the end of the row
    s.keys("Escape")
    s.wait_line("closed")
    s.finish()


# The requesters and the alert, opened by scripts through view and layout.
# Their directory holds a.txt, b.md and sub/ alone (the session's own files
# lie one level up).
IN_A_DIRECTORY = """make-dir %d/ change-dir %d/
write %a.txt "" write %b.md "" make-dir %sub/
"""


def wait_reverse(s, text):
    """Waits for text drawn in reverse video (other attributes may come between)."""
    pattern = re.compile(r"\x1b\[7m(?:\x1b\[[0-9;]*m)*" + re.escape(text))
    s.wait(lambda sc: pattern.search(s.colored()), f"{text!r} in reverse video")


def field_text(s):
    """The text of the requester's field, on the row of "Selected:" inside its frame."""
    rows = [r.replace("│", " ") for r in s.lines() if "Selected:" in r]
    return rows[-1].split("Selected:")[1].strip() if rows else ""


@case(IN_A_DIRECTORY + "print request-file\n", width=100, height=40)
def the_file_requester_answers_the_file_chosen_with_the_keys(s):
    s.wait(lambda sc: all(t in sc for t in ["Please choose a file:", " Folders ", " Files ", "a.txt"]),
           "the file requester")
    rows = s.lines()
    check(any("../" in r for r in rows) and any("sub/" in r for r in rows), s.screen())
    s.keys("Right")  # the file list takes the focus and shows its first row selected
    wait_reverse(s, "a.txt")
    s.keys("Enter")
    s.wait(lambda sc: field_text(s) == "a.txt", "a.txt in the field")
    s.keys("Tab")
    s.keys("Tab")
    wait_reverse(s, " Open ")
    s.keys("Enter")
    s.wait(lambda sc: any(r.endswith("/a.txt") and r.startswith("/") for r in s.lines()),
           "the chosen path")
    s.finish()


@case(IN_A_DIRECTORY + "print request-file\n", width=100, height=40)
def escape_leaves_the_file_requester_without_a_file(s):
    s.wait(lambda sc: "Please choose a file:" in sc, "the file requester")
    s.keys("Escape")
    s.wait_line("none")
    s.finish()


@case(IN_A_DIRECTORY + 'print request-file/title "Pick one"\n', width=100, height=40)
def the_requester_shows_its_title_first(s):
    s.wait(lambda sc: " Files " in sc, "the file requester")
    rows = [r.strip() for r in s.lines()]
    first = next(i for i, r in enumerate(rows) if r)
    check(rows[first] == "Pick one", s.screen())
    s.keys("Escape")
    s.wait_line("none")
    s.finish()


@case(IN_A_DIRECTORY + "print request-dir\n", width=100, height=40)
def the_directory_requester_enters_a_directory_and_answers_it(s):
    s.wait(lambda sc: " Folders " in sc and "sub/" in sc, "the directory requester")
    s.keys("Down")
    wait_reverse(s, "sub/")
    s.keys("Enter")
    s.wait(lambda sc: field_text(s).startswith("/") and field_text(s).endswith("/d/sub/"),
           "the field showing sub")
    check(any(r.strip().startswith("/") and r.strip().endswith("/d/sub/") for r in s.lines()),
          s.screen())  # the path row
    s.keys("Tab")
    s.keys("Tab")
    wait_reverse(s, " OK ")
    s.keys("Enter")
    s.wait(lambda sc: any(r.startswith("/") and r.endswith("/sub/") for r in s.lines()),
           "the chosen directory")
    s.finish()


@case('alert "hi" print "ok"\n', width=80, height=24)
def an_alert_shows_its_message_and_closes_on_space(s):
    s.wait(lambda sc: all(t in [r.strip() for r in s.lines()] for t in ["hi", "OK"]), "the alert")
    s.keys("Space")
    s.wait_line("ok")
    s.finish()


@case('alert ["a" 1 + 1]\n', width=80, height=24)
def an_alert_reduces_a_block(s):
    s.wait(lambda sc: any(r.strip() == "a 2" for r in s.lines()), "the message")
    s.keys("Space")
    s.finish()


SIGNAL_SCRIPT = """
system/view/platform/mouse-event?: true
w: win/flags 4x1 [make face! [type: 'button offset: 0x0 size: 3x1 text: "K" flags: 'focusable]] 'fullscreen
run-window w
"""

# --- the draw dialect and rich text ---------------------------------------------------

def escape_closes(s, last_line):
    s.wait_line(last_line)
    s.keys("Escape")
    s.wait_line("closed")
    s.finish()


@case("""
view [base 10x5 draw [pen 255.0.0 box 0x0 4x2] button "Q" [unview]]
print "closed"
""")
def a_box_frame_in_the_pen_colour(s):
    s.wait_line(" ┌───┐      Q")
    rows = s.lines()
    top = rows.index(" ┌───┐      Q")
    check(rows[top + 1:top + 3] == [" │   │", " └───┘"], s.screen())
    s.wait_colored("\x1b[38;5;196m\x1b[48;5;244m┌───┐")
    s.keys("Enter")
    s.wait_line("closed")
    s.finish()


@case("""
view [base 10x5 draw [fill-pen 0.0.255 box 1x1 3x3]]
print "closed"
""")
def a_filled_box_on_the_fill_colour(s):
    s.wait_line("  ┌─┐")
    for cells in ("┌─┐", "│ │", "└─┘"):
        s.wait_colored("\x1b[48;5;21m" + cells + "\x1b[48;5;244m")
    check("38;5" not in s.colored(), s.colored())
    escape_closes(s, "  └─┘")


@case("""
view [at 5x2 base 6x2 draw [line 0x0 3x0] at 5x5 base 6x2 draw [pen 255.0.0 text 1x0 "hi"]]
print "closed"
""")
def lines_in_buffer_cells_and_texts_from_the_origin(s):
    s.wait_line("████")
    rows = s.lines()
    top = rows.index("████")
    check(rows[top + 5] == "      hi", s.screen())
    s.wait_colored("\x1b[38;5;196mhi")
    escape_closes(s, "      hi")


@case("""
view [text "top" base 10x3 draw [
\tfill-pen 0.255.0 circle 0x0 100000000 triangle -99999999x-5 99999999x-5 0x99999999
\tellipse -100000000x-100000000 200000000x200000000 line -2000000000x1 2000000000x2
]]
print "closed"
""")
def huge_shapes_are_bounded_by_the_buffer(s):
    s.wait_colored("\x1b[48;5;46m")
    s.keys("Escape")
    s.wait_line("closed")
    s.finish()


@case("""
view [rich-text 10x1 "abcde" data [1x2 bold 3x10 255.0.0] button "Q" [unview]]
print "closed"
""")
def rich_text_ranges_bold_and_coloured(s):
    s.wait_line(" abcde      Q")
    # Each run comes after its own sequence, with only colour changes between.
    check(re.search(r"\x1b\[1m(\x1b\[[0-9;]*m)*ab\x1b", s.colored()), s.colored())
    check(re.search(r"\x1b\[38;5;196m(\x1b\[[0-9;]*m)*cde\x1b", s.colored()), s.colored())
    s.keys("Escape")
    s.wait_line("closed")
    s.finish()


@case(width=60, script="""
system/view/platform/mouse-event?: true
d: [pen 255.0.0 box 0x0 2x2]
append/only d d
w: make face! [type: 'window size: 12x4 offset: 0x0 pane: reduce [
\tmake face! [type: 'base offset: 0x0 size: 10x3 draw: d]
]]
either error? try [view w] [print "caught"] [print "no error"]
print ["windows left:" length? system/view/screens/1/pane]
print "after"
""")
def a_draw_error_leaves_the_terminal_as_it_was(s):
    s.wait_line("after")
    rows = s.lines()
    first = next(i for i, r in enumerate(rows) if r.startswith("*** Script Error:"))
    check(rows[first].startswith("*** Script Error: DRAW - infinite recursion at:"), s.screen())
    # the failed window is closed: no later loop meets it again
    check(lines_after(s, "caught")[:2] == ["windows left: 0", "after"], s.screen())
    s.finish()


@case("""
view [base 4x1 255.0.0 button "Q" [unview]]
print "closed"
""", env="export NO_COLOR=1;")
def no_colours_under_no_color(s):
    s.wait(lambda screen: "Q" in screen, "the button")
    check(not re.search(r"\x1b\[[0-9;]*(3|4)8;", s.colored()), s.colored())
    s.keys("Escape")
    s.wait_line("closed")
    s.finish()


@case("""
view [button "Q" [unview]]
print "after"
""", env="export TERM=dumb;")
def a_dumb_terminal_shows_no_window(s):
    s.wait_line("after")
    check(s.colored().rstrip("\n").split("\n")[0] == "after", s.colored())
    s.finish(stderr="Note: a dumb terminal (TERM) cannot show the window")


def signal_case(number):
    def test(s):
        s.wait_flag("alternate_on", "1")
        s.wait_flag("mouse_any_flag", "1")
        s.wait_flag("cursor_flag", "0")
        os.kill(int(s.file("pid")), number)
        s.finish(128 + number)
    test.__name__ = f"signal_{number}_restores_the_terminal"
    case(SIGNAL_SCRIPT)(test)


for number in (15, 2, 1):  # SIGTERM, SIGINT, SIGHUP
    signal_case(number)


tty.run_cases([(fn, (script, options)) for fn, script, options in CASES],
              lambda kez, script, options: GuiSession(kez, script, **options))
