#include "platform/process/tool_run.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <stop_token>

#include "support/test_audio.hpp"

namespace vozeraz {
namespace {

using testing::TemporaryFolder;

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Both streams go to the log and past the caller, never to our own; the status and the last
// line say how it ended. The arguments reach the tool as they are, with no shell between.
TEST(ToolRunTest, KeepsTheOutputAndTellsHowItEnded) {
  TemporaryFolder folder;
  std::vector<std::string> seen;
  const ToolResult result = runTool("sh", {"-c", "echo \"$1\"; echo last words >&2; exit 3", "sh", "a; b $HOME"},
                                    folder / "log", [&](const std::string& line) { seen.push_back(line); });
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.lastLine, "last words");
  EXPECT_EQ(seen, (std::vector<std::string>{"a; b $HOME", "last words"}));
  EXPECT_EQ(contents(folder / "log"), "a; b $HOME\nlast words\n");
}

// A tool that cannot start, or whose log cannot be written, is no status, and says why.
TEST(ToolRunTest, AToolThatCannotStartIsNoStatusAndSaysWhy) {
  TemporaryFolder folder;
  const ToolResult missing = runTool("/nonexistent/tool", {}, folder / "log");
  EXPECT_EQ(missing.status, -1);
  EXPECT_NE(missing.lastLine.find("could not be started"), std::string::npos) << missing.lastLine;
  const ToolResult noLog = runTool("true", {}, folder / "no such folder" / "log");
  EXPECT_EQ(noLog.status, -1);
  EXPECT_EQ(noLog.lastLine.rfind("cannot write its log ", 0), 0u) << noLog.lastLine;
}

// What this process ignores or blocks (SIGPIPE ignored, as a host may leave it) does not reach
// the tool: it starts with every signal at its default.
TEST(ToolRunTest, TheToolStartsWithDefaultSignals) {
  TemporaryFolder folder;
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  const ToolResult result = runTool("sh", {"-c", "grep -E '^Sig(Ign|Blk)' /proc/self/status"}, folder / "log");
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(result.status, 0);
  // The kernel's masks, one bit per signal (bit n - 1 for signal n).
  std::istringstream log(contents(folder / "log"));
  std::string blockedName, blockedMask, ignoredName, ignoredMask;
  log >> blockedName >> blockedMask >> ignoredName >> ignoredMask;
  ASSERT_EQ(blockedName + ignoredName, "SigBlk:SigIgn:") << contents(folder / "log");
  EXPECT_EQ(std::stoull(blockedMask, nullptr, 16) & (1ull << (SIGTERM - 1)), 0u) << "SIGTERM blocked";
  EXPECT_EQ(std::stoull(ignoredMask, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE ignored";
}

// A stop ends the tool at once, with what it wrote kept: a session that ends does not wait for a
// tool working in its background. One requested before the tool starts ends it as it starts.
TEST(ToolRunTest, AStopEndsTheTool) {
  TemporaryFolder folder;
  std::stop_source stop;
  const ToolResult stopped = runTool("sh", {"-c", "echo started; exec sleep 60"}, folder / "log",
                                     [&stop](const std::string&) { stop.request_stop(); }, stop.get_token());
  EXPECT_EQ(stopped.status, 128 + SIGKILL);
  EXPECT_EQ(stopped.lastLine, "started");
  const ToolResult early = runTool("sleep", {"60"}, folder / "log", {}, stop.get_token());
  EXPECT_EQ(early.status, 128 + SIGKILL);
}

}  // namespace
}  // namespace vozeraz
