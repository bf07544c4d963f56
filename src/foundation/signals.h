// How the process answers the signals that end programs: interrupt,
// termination, hang-up and quit.
//
// By default each ends the process as the signal would (a shell sees
// 128 + N), after the output held is written out and the terminal is put
// back; a signal that was ignored when the process started stays ignored.
// An interactive console session changes two answers:
//  - an interrupt while an evaluation may be halted is a request, which the
//    evaluator takes at its next safe point as `halt` would; at any other
//    moment of the session it is only noted, for a prompt read without the
//    line editor, which then ends as Ctrl-C ends an edit;
//  - termination and hang-up are a request to save the history and then
//    end as the signal would. A second one, or a request still not taken
//    after TERMINATE_GRACE seconds (an evaluation waiting in a system
//    call), ends the process at once.
// Handlers touch only flags, write(2) and the request hook, which must be
// async-signal-safe too.
#pragma once

namespace kez::signals {

// Installs the handlers (once, at process start).
void install();
// Installs one handler, unless the signal was ignored when the process
// started (async-signal-safe: a handler may put its own back).
void install_handler(int sig, void (*handler)(int));

// The console is interactive: its evaluations may be halted and its history
// must outlive the terminal.
void set_session(bool interactive);
bool session();
// An evaluation that Ctrl-C may halt is running.
void set_halting(bool on);

// Called by the handlers when a request is made (async-signal-safe): the
// evaluator arms its poll there.
void set_request_hook(void (*hook)());

// The interrupt noted or requested since it was last cleared.
bool interrupt_requested();
void clear_interrupt();
// The termination or hang-up requested, or 0.
int termination_requested();
// A request the evaluator must take: an interrupt while halting is on, or a
// termination. Waits that the evaluator makes end early for one.
bool request_pending();

// A handler found standard output's buffer being changed and left the exit
// to the writer, which calls exit_deferred as it finishes.
bool exit_pending();
[[noreturn]] void exit_deferred();

// The last step of every exit: after a termination request the process
// ends as that signal would; otherwise this returns.
void end_as_requested();

}  // namespace kez::signals
