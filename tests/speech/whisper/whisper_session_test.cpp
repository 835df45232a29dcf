// Live sessions on a Whisper model, as a host runs them: a private PulseAudio server, a voice
// played into its microphone, the model from a stand-in for the hub or from the test cache.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "models/hub_cache.hpp"
#include "support/child_process.hpp"
#include "support/fake_hub.hpp"
#include "support/pulse_server.hpp"
#include "support/test_audio.hpp"

namespace vozeraz::testing {
namespace {

std::filesystem::path tinyModel() {
  const auto snapshot = HubCache(TEST_HUB_CACHE).snapshot("openai/whisper-tiny", "model.safetensors");
  if (!snapshot) ADD_FAILURE() << "openai/whisper-tiny is not in " << TEST_HUB_CACHE << ": scripts/test.sh fills it";
  return snapshot.value_or("");
}

std::string lastOf(const std::vector<std::string>& lines) { return lines.empty() ? "" : lines.back(); }

// A model that is not in the cache is downloaded before READY, the line hosts know first; then
// the session writes what it hears in Whisper's own writing, a listed word as listed (in lower
// case, which the model would not write), a partial result while the sentence runs.
TEST(WhisperSessionTest, DownloadsTheModelAndDictatesOnIt) {
  TemporaryFolder folder;
  const FakeHub hub(tinyModel());
  PulseServer server(PulseServer::Devices::call, false, PulseServer::Kind::pulseAudio);
  speak("slt", "We deploy it with Kubernetes every week.", folder / "sentence.wav");
  std::ofstream(folder / "words.txt") << "kubernetes\n";
  auto environment = server.clientEnvironment();
  environment["HF_HUB_CACHE"] = (folder / "cache").string();
  environment["HF_ENDPOINT"] = hub.endpoint();
  ChildProcess vozeraz(vozerazBinary(),
                       {"--model", "owner/tiny", "--words", (folder / "words.txt").string(), "en-US", "1", "mic"},
                       environment);
  EXPECT_EQ(vozeraz.readLine(120s), "PARTIAL downloading language model\u2026");
  EXPECT_EQ(lastOf(vozeraz.readUntil("READY", isReady, 120s)), "READY");
  server.play(folder / "sentence.wav", "mic_in");
  const std::vector<std::string> lines = vozeraz.readUntil("the sentence's SEGMENT line", isSegment, 60s);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), isPartial)) << "no PARTIAL line before the SEGMENT line";
  const std::string segment = lastOf(lines);
  for (const char* word : {"deploy", "kubernetes", "every week"})
    EXPECT_NE(segment.find(word), std::string::npos) << word << " is not in: " << segment;
  vozeraz.write("stop\n");
  const std::vector<std::string> rest = vozeraz.readAll();
  EXPECT_EQ(lastOf(rest), "FINAL ") << "the segment's text was written once, as its SEGMENT line";
  EXPECT_EQ(vozeraz.wait(), 0);
}

// Both sides of a call talking at once, on one model: each side's sentence comes out under its
// own label, and nothing is left over for the FINAL line.
TEST(WhisperSessionTest, BothSidesOfACallAtOnce) {
  TemporaryFolder folder;
  PulseServer server(PulseServer::Devices::call, false, PulseServer::Kind::pulseAudio);
  const std::string mine = "Good morning everyone, thank you for joining the call.";
  const std::string theirs = "Please send the report to the finance team by Friday.";
  speak("awb", mine, folder / "mine.wav");
  speak("slt", theirs, folder / "theirs.wav");
  auto environment = server.clientEnvironment();
  environment["HF_HUB_CACHE"] = TEST_HUB_CACHE;
  ChildProcess vozeraz(vozerazBinary(), {"--model", "openai/whisper-tiny", "en-US", "1", "both"}, environment);
  EXPECT_EQ(lastOf(vozeraz.readUntil("READY", isReady, 60s)), "READY");
  std::thread remote([&] { server.play(folder / "theirs.wav", "speakers"); });
  server.play(folder / "mine.wav", "mic_in");
  remote.join();
  std::string you, them;
  for (int segments = 0; segments < 2; ++segments) {
    const std::string line = lastOf(vozeraz.readUntil("a SEGMENT line of each side", isSegment, 60s));
    if (line.rfind("SEGMENT you: ", 0) == 0) you = line;
    else them = line;
  }
  vozeraz.write("stop\n");
  const std::vector<std::string> rest = vozeraz.readAll();
  EXPECT_EQ(vozeraz.wait(), 0);
  EXPECT_GE(recall(mine, you), 0.6) << you;
  EXPECT_EQ(them.rfind("SEGMENT speaker 1: ", 0), 0u) << them;
  EXPECT_GE(recall(theirs, them), 0.6) << them;
  EXPECT_EQ(lastOf(rest), "FINAL ");
}

// A multilingual model's languages are the session's locales: German is one (READY names it); a
// language it lacks takes English, and the line after READY says so.
TEST(WhisperSessionTest, TheModelsLanguagesAreTheLocales) {
  const std::map<std::string, std::optional<std::string>> cache{{"HF_HUB_CACHE", TEST_HUB_CACHE}};
  ChildProcess german(vozerazBinary(), {"--model", "openai/whisper-tiny", "--json", "de-DE", "1", "none"}, cache);
  EXPECT_EQ(german.readLine(60s), R"({"event":"ready","version":1,"mode":"none","locale":"de"})");
  german.write("stop\n");
  EXPECT_EQ(german.readAll(), std::vector<std::string>{R"({"event":"final","segments":[]})"});
  EXPECT_EQ(german.wait(), 0);

  ChildProcess klingon(vozerazBinary(), {"--model", "openai/whisper-tiny", "tlh-US", "1", "none"}, cache);
  EXPECT_EQ(klingon.readLine(60s), "READY");
  EXPECT_EQ(klingon.readLine(), "ERROR no speech model for tlh-US: transcribing as en");
  klingon.write("stop\n");
  EXPECT_EQ(klingon.readAll(), std::vector<std::string>{"FINAL "});
  EXPECT_EQ(klingon.wait(), 0);
}

// A model that cannot be had leaves the session on PocketSphinx: one ERROR line after READY
// names the model, why it is missing and how to get it, and dictation goes on.
TEST(WhisperSessionTest, AModelThatCannotBeHadLeavesTheSessionOnPocketSphinx) {
  TemporaryFolder folder;
  PulseServer server(PulseServer::Devices::call, false, PulseServer::Kind::pulseAudio);
  speak("slt", "Go forward ten meters.", folder / "sentence.wav");
  auto environment = server.clientEnvironment();
  environment["HF_HUB_CACHE"] = (folder / "cache").string();
  environment["HF_HUB_OFFLINE"] = "1";
  ChildProcess vozeraz(vozerazBinary(), {"--model", "owner/missing", "en-US", "1", "mic"}, environment);
  EXPECT_EQ(vozeraz.readLine(), "READY");
  const std::string error = vozeraz.readLine().value_or("");
  EXPECT_EQ(error.rfind("ERROR the model owner/missing is not available (HF_HUB_OFFLINE is set", 0), 0u) << error;
  EXPECT_NE(error.find("): PocketSphinx transcribes instead"), std::string::npos) << error;
  server.play(folder / "sentence.wav", "mic_in");
  const std::string segment = lastOf(vozeraz.readUntil("the sentence's SEGMENT line", isSegment, 60s));
  EXPECT_NE(segment.find("forward"), std::string::npos) << segment;
  vozeraz.write("stop\n");
  vozeraz.readAll();
  EXPECT_EQ(vozeraz.wait(), 0);
}

}  // namespace
}  // namespace vozeraz::testing
