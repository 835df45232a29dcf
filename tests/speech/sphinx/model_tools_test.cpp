#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "speech/sphinx/model_tools.hpp"
#include "platform/failure.hpp"
#include "support/test_audio.hpp"

namespace vozeraz {
namespace {

using testing::TemporaryFolder;

// A program named like a model tool earlier on PATH (a password manager's `bw`) is never taken
// for it: the folders Debian installs the tools in come first.
TEST(ModelToolsTest, DebiansFoldersComeBeforePath) {
  TemporaryFolder folder;
  for (const char* name : {"bw", "sphinx_fe"}) {
    std::ofstream(folder / name) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
  }
  setenv("PATH", (folder.path().string() + ":/usr/bin:/bin").c_str(), 1);  // restored after the test
  EXPECT_EQ(findModelTool("bw"), "/usr/lib/sphinxtrain/bw");
  EXPECT_EQ(findModelTool("sphinx_fe"), "/usr/bin/sphinx_fe");
  EXPECT_THROW(findModelTool("no_such_model_tool"), Failure);
}

}  // namespace
}  // namespace vozeraz
