// The signals that end programs.
//
// Every handler runs on the evaluator's thread (the only one that takes
// signals), so a request it makes is seen by that thread's next test of
// the flags. Ending the process from a handler writes out standard
// output's buffer first; a handler that interrupted a writer in the middle
// of changing that buffer cannot, and leaves the exit to the writer.
#include "foundation/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "foundation/output.h"
#include "foundation/platform.h"
#include "foundation/tty.h"

namespace kez::signals {

namespace {

// How long a termination may wait for the evaluator to save the history:
// far longer than saving takes, short enough for a closing window.
constexpr unsigned TERMINATE_GRACE = 3;

volatile sig_atomic_t interactive = 0;
volatile sig_atomic_t halting = 0;
volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t terminating = 0;  // the signal, or 0
volatile sig_atomic_t deferred = 0;     // the signal, or 0
void (*volatile request_hook)() = nullptr;

[[noreturn]] void die(int sig) {
  signal(sig, SIG_DFL);
  // Inside its handler the signal is blocked: let it through at once.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

// Ends the process as `sig` would, unless a writer must finish first.
void end_by(int sig) {
  if (!output::flush_for_signal()) {
    deferred = sig;
    return;
  }
  platform::run_exit_hooks();
  die(sig);
}

void request() {
  if (auto hook = request_hook) hook();
}

void on_interrupt(int sig) {
  if (!interactive) {
    end_by(sig);
    return;
  }
  interrupted = 1;
  if (halting) request();
  else tty::wake_reader();  // a prompt the terminal edits ends as an edit does
}

void on_alarm(int) {
  if (terminating) end_by(terminating);
}

void on_terminate(int sig) {
  if (!interactive || terminating) {
    end_by(sig);
    return;
  }
  terminating = sig;
  request();
  tty::wake_reader();
  struct sigaction sa{};
  sa.sa_handler = on_alarm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  alarm(TERMINATE_GRACE);
}

void on_quit(int sig) { end_by(sig); }

}  // namespace

void install_handler(int sig, void (*handler)(int)) {
  // A signal ignored by whoever started us (nohup, a background job of a
  // script) stays ignored.
  struct sigaction old{};
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void install() {
  install_handler(SIGINT, on_interrupt);
  install_handler(SIGTERM, on_terminate);
  install_handler(SIGHUP, on_terminate);
  install_handler(SIGQUIT, on_quit);
}

void set_session(bool on) { interactive = on; }
bool session() { return interactive != 0; }

void set_halting(bool on) {
  // An interrupt noted before an evaluation, or left by one, is not its.
  interrupted = 0;
  halting = on;
}

void set_request_hook(void (*hook)()) { request_hook = hook; }

bool interrupt_requested() { return interrupted != 0; }
void clear_interrupt() { interrupted = 0; }
int termination_requested() { return terminating; }
bool request_pending() { return (halting && interrupted) || terminating; }

bool exit_pending() { return deferred != 0; }

void exit_deferred() {
  int sig = deferred;
  output::flush_for_signal();
  platform::run_exit_hooks();
  die(sig);
}

void end_as_requested() {
  if (int sig = terminating) die(sig);
}

}  // namespace kez::signals
