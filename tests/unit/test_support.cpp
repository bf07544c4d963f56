/*
 * Starts the runtime behind a one-time flag, and captures output by pointing the standard output
 * descriptor at a temporary file while the body runs.
 */
#include "test_support.h"

#include <unistd.h>

#include <cstdio>

#include "boot/startup.h"
#include "foundation/output.h"

namespace kez::test {

void ensure_runtime() {
  static bool done = false;
  if (done) return;
  done = true;
  boot::init_runtime();
}

std::string capture_begin_end(void (*body)(void*), void* context) {
  output::flush();
  std::fflush(stdout);
  FILE* tmp = std::tmpfile();
  int saved = dup(STDOUT_FILENO);
  dup2(fileno(tmp), STDOUT_FILENO);
  body(context);
  // Emptied while the descriptor still points at the file; any later, this text would miss the
  // capture.
  output::flush();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out;
  std::rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

}  // namespace kez::test
