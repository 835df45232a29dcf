/*
 * Captures what emit() writes to standard output through a pipe, and checks the lost-output
 * handler in a child process, since that handler exits.
 */
#include "protocol/line_output.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

// Runs `body` with standard output redirected into a pipe and returns what it wrote.
template <class Body>
std::string written(Body body) {
  int pipeEnds[2];
  EXPECT_EQ(pipe(pipeEnds), 0);
  // Text buffered earlier must leave before the switch, or it would end up in the captured output.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(pipeEnds[1], STDOUT_FILENO);
  close(pipeEnds[1]);
  // The pipe is read only after the body returns, so a body that writes more than the pipe holds
  // would block forever.
  body();
  std::fflush(stdout);
  // This closes the last write end of the pipe; without it the read loop below would never meet
  // the end of input.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  char chunk[256];
  for (ssize_t got; (got = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
  close(pipeEnds[0]);
  return text;
}

TEST(LineOutputTest, EveryEventIsOneLine) {
  EXPECT_EQ(written([] { emit("ERROR two\nlines\n"); }), "ERROR two lines \n");
  EXPECT_EQ(written([] { emit(headed("you", "a\nb")); }), "you: a b\n");
  EXPECT_EQ(written([] { emit(""); }), "\n");
}

TEST(LineOutputDeathTest, AFailedWriteCallsTheOutputLostHandler) {
  // Status 7 comes from the handler, 2 from a failed pipe() and 0 from an emit() that returned.
  // SIGPIPE is ignored so that the write fails with an error instead of killing the child.
  EXPECT_EXIT(
      {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) _exit(2);
        signal(SIGPIPE, SIG_IGN);
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);  // nobody reads
        setOutputLostHandler([] { _exit(7); });
        emit("READY");
        _exit(0);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace vozeraz
