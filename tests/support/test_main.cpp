// The main of every test program: each test runs in a fresh home and temporary folder of its
// own, so that what the user who runs the tests has configured (a word list, a voice profile,
// model folders, a sound server, a locale) never changes an outcome, and nothing is left behind.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

// Folders made fresh for each test, under its home.
const std::pair<const char*, const char*> homeFolders[] = {
    {"TMPDIR", "tmp"},
    {"XDG_CONFIG_HOME", ".config"},
    {"XDG_DATA_HOME", ".local/share"},
    {"XDG_CACHE_HOME", ".cache"},
    {"XDG_STATE_HOME", ".local/state"},
    {"XDG_RUNTIME_DIR", "run"}};

// What would point vozeraz, or a sound client, at something of the user's.
const char* const userSettings[] = {
    "VOZERAZ_MODEL_DIRS", "VOZERAZ_DEBUG", "TAVROSEN_VOZERAZ_DEBUG", "PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE",
    "PULSE_RUNTIME_PATH", "PULSE_COOKIE", "PULSE_CLIENTCONFIG", "PULSE_LATENCY_MSEC", "PIPEWIRE_REMOTE",
    "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_LATENCY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS",
    "LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LANG", "LANGUAGE", "HF_HUB_CACHE", "HF_HOME", "HF_HUB_OFFLINE",
    "HF_ENDPOINT", "VOZERAZ_MODEL", "VOZERAZ_WEIGHTS"};

// Runs on the main thread between tests, when no thread of a test is alive to read the
// environment. Each test's environment is undone after it, so that what runs between tests
// (suite set-up and tear-down, static destructors) sees the one the program started with.
class FreshHome : public ::testing::EmptyTestEventListener {
 public:
  FreshHome() {
    remember("HOME");
    for (const auto& [variable, folder] : homeFolders) remember(variable);
    for (const char* variable : userSettings) remember(variable);
  }

  void OnTestStart(const ::testing::TestInfo&) override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vozeraz-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("a fresh home for the test");
      std::abort();
    }
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    for (const auto& [variable, folder] : homeFolders) {
      const auto path = home_ / folder;
      std::filesystem::create_directories(path);
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
      ::setenv(variable, path.c_str(), 1);
    }
    for (const char* variable : userSettings) ::unsetenv(variable);
    // A session runs on the embedded recogniser unless its test names a model: most tests are of
    // what the session does with any recogniser's text, and need no download.
    ::setenv("VOZERAZ_MODEL", "pocketsphinx", 1);
  }

  void OnTestEnd(const ::testing::TestInfo& test) override {
    for (const auto& [variable, value] : started_) {
      if (value) ::setenv(variable.c_str(), value->c_str(), 1);
      else ::unsetenv(variable.c_str());
    }
    std::error_code error;
    std::filesystem::remove_all(home_, error);
    if (error) {
      std::fprintf(stderr, "%s.%s left its home %s: %s\n", test.test_suite_name(), test.name(), home_.c_str(),
                   error.message().c_str());
      leftBehind_ = true;
    }
  }

  bool leftSomethingBehind() const { return leftBehind_; }

 private:
  void remember(const char* variable) {
    const char* value = std::getenv(variable);
    started_[variable] = value ? std::optional<std::string>(value) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> started_;
  std::filesystem::path home_;
  bool leftBehind_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto* home = new FreshHome;  // the listener list owns it
  ::testing::UnitTest::GetInstance()->listeners().Append(home);
  const int status = RUN_ALL_TESTS();
  return status != 0 ? status : home->leftSomethingBehind() ? 1 : 0;
}
