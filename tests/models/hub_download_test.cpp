// Getting a model from a stand-in for the Hugging Face hub on a loopback port
// (tests/support/fake_hub.py), which answers as the hub does and misbehaves as a case asks.
#include "models/hub_download.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_hub.hpp"
#include "support/test_audio.hpp"

namespace vozeraz::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The expected messages below spell this name out, as in "hf download owner/model", so a change
// here has to be made there too.
const std::string repository = "owner/model";

// GoogleTest builds a new fixture for each test, so no test finds the cache or the progress lines
// of another. Tests that need a second fetch into the same cache make both calls in one body.
class HubDownloadTest : public ::testing::Test {
 protected:
  HubDownloadTest() {
    fs::create_directories(folder / "served");
    std::ofstream(folder / "served/config.json") << R"({"model_type": "whisper"})";
    // A fixed seed gives the same bytes on every run. The size has to stay above the 1000000 that
    // ACutDownloadResumes gives its hub, or there would be nothing left to cut.
    std::mt19937 random(7);
    large.resize(3'000'000);
    for (char& c : large) c = static_cast<char>(random());
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before a test starts a hub on the folder.
    std::ofstream(folder / "served/model.safetensors", std::ios::binary) << large;
  }

  HubSettings settings(const FakeHub& hub) const {
    HubSettings s;
    s.endpoint = hub.endpoint();
    s.metadata = s.download = {5, 5};
    return s;
  }

  // Progress lines add up over the fetches of one test, since nothing clears them between calls.
  fs::path fetch(const HubSettings& s) {
    return fetchModel(cache, repository, files, s, [this](const std::string& line) { lines.push_back(line); });
  }

  // Runs a whole fetch and turns its ModelUnavailable into text. A fetch that succeeds gives "(no
  // failure)", which holds none of the expected messages, so the caller's search fails and prints
  // it. Other exceptions pass through and fail the test.
  std::string failureOf(const HubSettings& s) {
    try {
      fetch(s);
    } catch (const ModelUnavailable& error) {
      return error.description();
    }
    return "(no failure)";
  }

  // A file that cannot be opened reads as empty, so a missing one shows up as a failed comparison
  // and not as an exception.
  static std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Has to be declared before the cache, whose initialiser takes its path from it: members are
  // initialised in the order of declaration.
  TemporaryFolder folder;
  HubCache cache{folder / "cache"};
  std::vector<std::string> files{"model.safetensors", "config.json"};
  std::string large;
  std::vector<std::string> lines;
};

// The fixture already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class HubLayoutTest : public HubDownloadTest, public ::testing::WithParamInterface<std::string> {};

INSTANTIATE_TEST_SUITE_P(Hubs, HubLayoutTest, ::testing::Values("", "redirect"),
                         [](const auto& info) { return info.param.empty() ? std::string("direct") : info.param; });

// Whether the hub serves a large file itself or redirects to its storage, naming the file there.
TEST_P(HubLayoutTest, FillsTheCacheAsTheHubsClientLaysItOut) {
  FakeHub hub(folder / "served", GetParam());
  const fs::path snapshot = fetch(settings(hub));
  EXPECT_EQ(snapshot, cache.repositoryFolder(repository) / "snapshots/0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(contents(snapshot / "model.safetensors"), large);
  EXPECT_TRUE(fs::is_symlink(snapshot / "model.safetensors"));
  // The comparison is exact: refs/main holds the same commit id that names the snapshot folder,
  // with no newline after it.
  EXPECT_EQ(contents(cache.repositoryFolder(repository) / "refs/main"), "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(cache.snapshot(repository, "config.json"), snapshot);
  // Once there, the model is the cache's: a hub that fails is never asked.
  FakeHub failing(folder / "served", "status:500");
  EXPECT_EQ(fetch(settings(failing)), snapshot);
}

// The fault is handed to the fake hub; the message is a part that the failure's description must
// contain, not the whole of it.
struct RefusalCase {
  std::string name;
  std::string fault;
  std::string message;
};

class HubRefusalTest : public HubDownloadTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each way the hub can say no is said, with what to do; nothing that looks like a model is left.
TEST_P(HubRefusalTest, SaysWhyAndLeavesNoModel) {
  FakeHub hub(folder / "served", GetParam().fault);
  const std::string failure = failureOf(settings(hub));
  EXPECT_NE(failure.find(GetParam().message), std::string::npos) << failure;
  EXPECT_NE(failure.find("hf download owner/model"), std::string::npos) << failure;
  EXPECT_EQ(cache.snapshot(repository, "model.safetensors"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HubRefusalTest,
    ::testing::Values(RefusalCase{"notFound", "status:404", "the hub has no model named owner/model (HTTP 404)"},
                      RefusalCase{"unauthorised", "status:401", "the hub refuses owner/model (HTTP 401)"},
                      RefusalCase{"forbidden", "status:403", "the hub refuses owner/model (HTTP 403)"},
                      RefusalCase{"serverError", "status:503", "the hub failed to answer for model named owner/model (HTTP 503)"}),
    [](const auto& info) { return info.param.name; });

// A connection cut mid-file keeps what came, and the next run goes on from there to the whole,
// checked file.
TEST_F(HubDownloadTest, ACutDownloadResumes) {
  // One hub and one cache serve both fetches, so the second can find what the first left behind.
  FakeHub hub(folder / "served", "cut:1000000");
  const std::string failure = failureOf(settings(hub));
  EXPECT_NE(failure.find("the download of owner/model/model.safetensors failed"), std::string::npos) << failure;
  EXPECT_EQ(cache.snapshot(repository, "model.safetensors"), std::nullopt) << "a part passed for the whole";
  const fs::path snapshot = fetch(settings(hub));
  EXPECT_EQ(contents(snapshot / "model.safetensors"), large);
}

TEST_F(HubDownloadTest, AFileThatIsNotWhatTheHubHashedIsRemoved) {
  FakeHub hub(folder / "served", "wrong-hash");
  const std::string failure = failureOf(settings(hub));
  EXPECT_NE(failure.find("was damaged (its SHA-256 is not the hub's)"), std::string::npos) << failure;
  EXPECT_EQ(cache.snapshot(repository, "model.safetensors"), std::nullopt);
  // Smaller blobs may stay; only a file of exactly 3000000 bytes, the size of the refused model,
  // fails the test.
  for (const auto& entry : fs::directory_iterator(cache.repositoryFolder(repository) / "blobs"))
    EXPECT_EQ(fs::file_size(entry.path()) == large.size(), false) << entry.path() << " is kept";
}

TEST_F(HubDownloadTest, OfflineOrUnreachableSaysSo) {
  HubSettings offline;
  offline.offline = true;
  // The call after << runs only when the expectation fails, so a passing test fetches once for
  // each setting.
  EXPECT_NE(failureOf(offline).find("HF_HUB_OFFLINE is set"), std::string::npos) << failureOf(offline);
  HubSettings unreachable;
  unreachable.endpoint = "http://127.0.0.1:1";
  EXPECT_NE(failureOf(unreachable).find("the hub at http://127.0.0.1:1 cannot be reached"), std::string::npos)
      << failureOf(unreachable);
}

TEST_F(HubDownloadTest, ACacheWithoutWriteAccessSaysSo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes where the permissions say no";
  fs::create_directories(cache.root());
  // Read and execute let the folder be listed and entered, but nothing can be created in it.
  fs::permissions(cache.root(), fs::perms::owner_read | fs::perms::owner_exec);
  FakeHub hub(folder / "served");
  const std::string failure = failureOf(settings(hub));
  // Write access comes back before the expectation; failureOf returns even when the fetch throws
  // ModelUnavailable, so this line is still reached.
  fs::permissions(cache.root(), fs::perms::owner_all);
  EXPECT_NE(failure.find("cannot write the Hugging Face cache at " + cache.root().string()), std::string::npos)
      << failure;
}

// Two downloads of one model at once take turns: both end with the whole model, fetched once.
TEST_F(HubDownloadTest, TwoAtOnceTakeTurns) {
  FakeHub hub(folder / "served", "slow");
  // The second thread has its own lines: both callbacks may run at once, and appending to one
  // shared vector would be a data race.
  std::vector<std::string> otherLines;
  std::string otherFailure;
  std::thread other([&] {
    try {
      fetchModel(cache, repository, files, settings(hub), [&](const std::string& line) { otherLines.push_back(line); });
    } catch (const ModelUnavailable& error) {
      // An exception leaving the thread's function would end the whole test program, so the
      // failure is kept as text and checked after the join.
      otherFailure = error.description();
    }
  });
  const fs::path snapshot = fetch(settings(hub));
  // Nothing the other thread writes may be read before this.
  other.join();
  EXPECT_EQ(otherFailure, "");
  EXPECT_EQ(contents(snapshot / "model.safetensors"), large);
  const auto waited = [](const std::vector<std::string>& said) {
    return std::count_if(said.begin(), said.end(), [](const std::string& l) { return l.find("waiting for") == 0; });
  };
  // Either thread may come first, so the sum is checked: 1 + 0 or 0 + 1.
  EXPECT_EQ(waited(lines) + waited(otherLines), 1) << "one of the two waited for the other";
}

}  // namespace
}  // namespace vozeraz::testing
