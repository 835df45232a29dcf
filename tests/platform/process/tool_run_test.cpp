#include "platform/process/tool_run.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

TEST(ToolRunTest, AToolThatCannotStartIsNoStatus) {
  TemporaryFolder folder;
  const ToolResult result = runTool("/nonexistent/tool", {}, folder / "log");
  EXPECT_EQ(result.status, -1);
  EXPECT_NE(result.lastLine.find("could not be started"), std::string::npos) << result.lastLine;
}

}  // namespace
}  // namespace vozeraz
