// Console output.
//
// The buffer holds bytes for standard output only: text for standard error
// is written as soon as it is encoded, after what the buffer held. Signal
// handlers that end the process write the buffer out too, so `busy` marks
// every change to it; a handler that finds it set leaves the exit to the
// writer (signals::exit_deferred), which takes it as it finishes.
#include "foundation/output.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/platform.h"
#include "foundation/print.h"
#include "foundation/raise.h"
#include "foundation/runtime.h"
#include "foundation/signals.h"
#include "gui/terminal/screen.h"
#include "values/cell.h"
#include "values/error_ids.h"

namespace kez::output {
namespace {

// Large enough that a million short lines to a pipe take a few hundred
// writes; small enough that a reader watching a pipe sees output come.
constexpr size_t BUFFER_SIZE = 32 * 1024;
// The most one encoded character and a line end take.
constexpr size_t CHAR_ROOM = 5;

char buffer[BUFFER_SIZE];
size_t held = 0;  // bytes in the buffer
volatile sig_atomic_t busy = 0;

int stream = STDOUT_FILENO;  // where the text goes now
bool line_start = true;      // the terminal's cursor is at a row start
bool failing = false;        // a failure is being reported

void begin() { busy = 1; }
void end() {
  busy = 0;
  if (signals::exit_pending()) [[unlikely]]
    signals::exit_deferred();
}

// Standard output could not take what was written: the process ends.
[[noreturn]] void output_failed(int error) {
  failing = true;
  held = 0;
  busy = 0;
  if (error == EPIPE) {
    // The reader is gone: end as the signal would, quietly.
    platform::before_exit();
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);
  }
  std::string report = "*** Access Error: cannot write to standard output: ";
  report += std::strerror(error);
  report += '\n';
  write_fd(STDERR_FILENO, report.data(), report.size());
  runtime::exit_process(1);
}

bool is_terminal(int fd) {
  return fd == STDOUT_FILENO ? platform::stdout_is_terminal() : isatty(fd) == 1;
}

// Writes all of p[0, n) to fd. False when a signal that ends the process
// interrupted a write that was waiting for its reader: the rest is given
// up, since that reader may never take it.
bool write_raw(int fd, const char* p, size_t n) {
  if (n > 0 && is_terminal(fd)) line_start = p[n - 1] == '\n';
  size_t total = 0;
  while (total < n) {
    ssize_t w = write(fd, p + total, n - total);
    if (w < 0) {
      if (errno == EINTR) {
        if (signals::exit_pending()) return false;
        continue;
      }
      // Nothing can be said about a failing error stream, and a terminal
      // that hung up has no reader left to tell.
      if (fd == STDOUT_FILENO && !failing && !(errno == EIO && platform::stdout_is_terminal()))
        output_failed(errno);
      return true;
    }
    total += size_t(w);
  }
  return true;
}

// Writes out what the buffer holds for standard output.
void write_held() {
  write_raw(STDOUT_FILENO, buffer, held);
  held = 0;
}

// Writes out what the buffer holds to `fd`: standard output's share, or
// text for another stream, which is encoded into the buffer once it is empty.
void drain(int fd) {
  if (fd == STDOUT_FILENO) {
    write_held();
  } else {
    write_raw(fd, buffer, held);
    held = 0;
  }
}

uint32_t read_unit(const uint8_t* p, uint32_t unit) {
  switch (unit) {
    case 1: return p[0];
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    default: { uint32_t v; std::memcpy(&v, p, 4); return v; }
  }
}

size_t encode(uint32_t cp, char* out) {
  if (cp < 0x80) { out[0] = char(cp); return 1; }
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = char(0xE0 | (cp >> 12));
    out[1] = char(0x80 | ((cp >> 6) & 0x3F));
    out[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (cp >> 18));
  out[1] = char(0x80 | ((cp >> 12) & 0x3F));
  out[2] = char(0x80 | ((cp >> 6) & 0x3F));
  out[3] = char(0x80 | (cp & 0x3F));
  return 4;
}

// Appends raw bytes for `fd`, draining when the buffer is full.
void put(int fd, const char* p, size_t n) {
  while (n > 0) {
    if (held == BUFFER_SIZE) drain(fd);
    size_t k = n < BUFFER_SIZE - held ? n : BUFFER_SIZE - held;
    std::memcpy(buffer + held, p, k);
    held += k;
    p += k;
    n -= k;
  }
}

// The end of one call's writing: a terminal, and any stream but standard
// output, is written to at once.
void finish(int fd) {
  if (fd != STDOUT_FILENO || platform::stdout_is_terminal()) drain(fd);
}

// Sets up a call that writes to the current stream: text for standard
// error first needs standard output's share written.
int target() {
  if (stream != STDOUT_FILENO && held > 0) write_held();
  return stream;
}

void write_all(const char* p, size_t n) {
  begin();
  int fd = target();
  put(fd, p, n);
  finish(fd);
  end();
}

}  // namespace

void flush() {
  if (held == 0 || busy) return;
  begin();
  write_held();
  end();
}

bool flush_for_signal() {
  if (busy) return false;
  if (held > 0) {
    // The buffer stays as it is: the process is ending.
    const char* p = buffer;
    size_t n = held;
    while (n > 0) {
      ssize_t w = write(STDOUT_FILENO, p, n);
      if (w <= 0) break;
      p += w;
      n -= size_t(w);
    }
  }
  return true;
}

bool writing() { return busy != 0; }

void write_fd(int fd, const char* p, size_t n) {
  begin();
  if (fd != STDOUT_FILENO && held > 0) write_held();
  if (fd == STDOUT_FILENO) {
    put(fd, p, n);
    finish(fd);
  } else {
    write_raw(fd, p, n);
  }
  end();
}

bool at_line_start() { return line_start; }

to_error_stream::to_error_stream() : saved(stream) { stream = STDERR_FILENO; }
to_error_stream::~to_error_stream() { stream = saved; }

void write_bytes(const char* bytes, size_t length) { write_all(bytes, length); }

void write_units(const void* text, size_t bytes, uint32_t unit, bool line_end) {
  const auto* p = static_cast<const uint8_t*>(text);
  const uint8_t* end_of_text = p + (bytes / unit) * unit;
  if (unit == 4) {
    // Check the whole text first so that nothing is half written.
    for (const uint8_t* q = p; q < end_of_text; q += 4) {
      uint32_t cp = read_unit(q, 4);
      if (cp > 0x10FFFF) {
        Cell arg = make_integer(int32_t(cp));
        fire(err::SCRIPT, err::script::INVALID_CHAR, &arg);
      }
    }
  }
  begin();
  int fd = target();
  constexpr size_t FULL = BUFFER_SIZE - CHAR_ROOM;
  if (unit == 1) {
    // ASCII goes in unchanged.
    for (; p < end_of_text; p++) {
      if (held > FULL) drain(fd);
      uint8_t c = *p;
      if (c < 0x80) buffer[held++] = char(c);
      else held += encode(c, buffer + held);
    }
  } else {
    for (; p < end_of_text; p += unit) {
      if (held > FULL) drain(fd);
      held += encode(read_unit(p, unit), buffer + held);
    }
  }
  if (line_end) {
    if (held == BUFFER_SIZE) drain(fd);
    buffer[held++] = '\n';
  }
  finish(fd);
  end();
}

void write_string(const Cell* value, bool line_end) {
  series_buffer* b = GET_BUFFER(value);
  uint32_t unit = b->unit();
  if (unit != 1 && unit != 2 && unit != 4) {
    print_line("Error: unknown string encoding: ", int32_t(unit));
  } else {
    const uint8_t* head = b->head_ptr() + (uint64_t(value->w1) * unit);
    const uint8_t* tail = b->tail_ptr();
    size_t bytes = head < tail ? size_t(tail - head) : 0;
    write_units(head, bytes, unit, line_end);
  }
}

void print_string(const Cell* value, bool line_end) {
  gui::suspend_screen();
  write_string(value, line_end);
  gui::resume_screen();
}

void print_c_string(const char* text) { print_text(text); }

void print_text(std::string_view text) {
  write_all(text.data(), text.size());
  hooks::fire_text(text.data(), int32_t(text.size()), 0);
}

namespace {
void print_formatted(const char* format, auto value) {
  char buf[64];
  int len = std::snprintf(buf, sizeof buf, format, value);
  if (len < 0) return;
  if (len >= int(sizeof buf)) len = int(sizeof buf) - 1;
  write_all(buf, size_t(len));
  hooks::fire_text(buf, len, 0);
}
}  // namespace

void print_integer(int32_t value) { print_formatted("%i", value); }
void print_hex_byte(uint32_t value) { print_formatted("%02X", value & 0xFF); }
void print_hex(uint32_t value) { print_formatted("%08X", value); }
void print_float64(double value) { print_formatted("%.16g", value); }
void print_float32(float value) { print_formatted("%.7g", double(value)); }

}  // namespace kez::output
