// The main of every test program: each test runs in a fresh home and temporary folder of its
// own, so that what the user who runs the tests has configured (a word list, a voice profile,
// model folders, a sound server) never changes an outcome, and nothing is left behind.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

// Runs on the main thread between tests, when no thread of a test is alive to read the environment.
class FreshHome : public ::testing::EmptyTestEventListener {
 public:
  explicit FreshHome(std::filesystem::path base) : base_(std::move(base)) {}

  void OnTestStart(const ::testing::TestInfo&) override {
    std::string pattern = (base_ / "vozeraz-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("a fresh home for the test");
      std::abort();
    }
    home_ = pattern;
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", ""},
        {"TMPDIR", "tmp"},
        {"XDG_CONFIG_HOME", ".config"},
        {"XDG_DATA_HOME", ".local/share"},
        {"XDG_CACHE_HOME", ".cache"},
        {"XDG_STATE_HOME", ".local/state"},
        {"XDG_RUNTIME_DIR", "run"}};
    for (const auto& [variable, folder] : folders) {
      const auto path = home_ / folder;
      std::filesystem::create_directories(path);
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
      ::setenv(variable, path.c_str(), 1);
    }
    // What would point vozeraz, or a sound client, somewhere of the user's.
    for (const char* variable : {"VOZERAZ_MODEL_DIRS", "VOZERAZ_DEBUG", "PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE",
                                 "PULSE_RUNTIME_PATH", "PULSE_COOKIE", "PIPEWIRE_REMOTE", "DBUS_SESSION_BUS_ADDRESS",
                                 "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"})
      ::unsetenv(variable);
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::error_code error;
    std::filesystem::remove_all(home_, error);
    if (error) std::fprintf(stderr, "the test's home %s stays: %s\n", home_.c_str(), error.message().c_str());
  }

 private:
  std::filesystem::path base_;
  std::filesystem::path home_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHome(std::filesystem::temp_directory_path()));
  return RUN_ALL_TESTS();
}
