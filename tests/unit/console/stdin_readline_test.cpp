// Redirected line input: UTF-8 lines read from standard input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "console/terminal.h"

namespace kez::terminal {
namespace {

// Runs `body` with `bytes` as standard input.
template <class F>
void with_stdin(const std::string& bytes, F&& body) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Written from a thread of its own: more than a pipe holds may be sent.
  std::thread writer([&] {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    close(fds[1]);
  });
  int saved = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  body();
  writer.join();
  dup2(saved, STDIN_FILENO);
  close(saved);
}

// Reads every line of `bytes` as standard input gives them.
std::vector<std::u32string> lines_of(const std::string& bytes) {
  std::vector<std::u32string> lines;
  with_stdin(bytes, [&] {
    std::u32string line;
    while (stdin_readline(line)) lines.push_back(line);
    EXPECT_FALSE(stdin_readline(line));  // the end stays the end
  });
  return lines;
}

TEST(StdinReadline, LinesKeepTheirCarriageReturn) {
  EXPECT_EQ(lines_of("a\r\n\nb"), (std::vector<std::u32string>{U"a\r", U"", U"b"}));
  EXPECT_EQ(lines_of(""), std::vector<std::u32string>{});
  EXPECT_EQ(lines_of("\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\n"),
            (std::vector<std::u32string>{U"\u00e9t\u00e9 \U0001F600"}));
}

TEST(StdinReadline, BadBytesReadAsReplacement) {
  // One U+FFFD a bad byte: a stray continuation byte, a cut sequence
  // before an ASCII byte and a line end, a surrogate, a lead byte before an
  // ASCII one, and a sequence cut by the end of input.
  EXPECT_EQ(lines_of("a\x80" "b\xe4\xbd" "c\xc3\n\xed\xa0\x80\n\xe9t\n\xe4"),
            (std::vector<std::u32string>{U"a\uFFFDb\uFFFD\uFFFDc\uFFFD", U"\uFFFD\uFFFD\uFFFD",
                                         U"\uFFFDt", U"\uFFFD"}));
}

TEST(StdinReadline, ACharacterCutByTheReadBlockIsWhole) {
  // The reader takes 64 KB at a time: the character straddles two blocks.
  std::string line(65535, 'a');
  line += "\xe2\x82\xac\n";
  std::u32string expected(65535, U'a');
  expected.push_back(U'\u20AC');
  EXPECT_EQ(lines_of(line), std::vector<std::u32string>{expected});
}

TEST(StdinReadline, BinaryReadsGetWhatTheLineReaderReadAhead) {
  // The line reader reads standard input in blocks; read_stdin must start
  // where the line ended, not where the block did.
  std::string rest(50000, 'r');  // within one pipe buffer
  with_stdin("first\n" + rest, [&] {
    std::u32string line;
    EXPECT_TRUE(stdin_readline(line));
    EXPECT_EQ(line, U"first");
    std::string got;
    uint8_t buffer[4096];
    while (size_t n = read_stdin(buffer, sizeof buffer))
      got.append(reinterpret_cast<char*>(buffer), n);
    EXPECT_EQ(got, rest);
  });
}

}  // namespace
}  // namespace kez::terminal
