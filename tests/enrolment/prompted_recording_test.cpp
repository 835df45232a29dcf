#include "enrolment/prompted_recording.hpp"

#include <cmath>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "fakes/fake_audio_system.hpp"
#include "fakes/scripted_speech_service.hpp"
#include "platform/failure.hpp"
#include "support/test_audio.hpp"

namespace vozeraz {
namespace {

using testing::TemporaryFolder;

// Where a prompted enrolment starts: at the first prompt in a new folder, after the last one a
// stopped enrolment recorded, and not at all in a folder of the user's own recordings or one
// where every prompt was recorded.
TEST(PromptedRecordingTest, StartsWhereTheFolderSays) {
  const struct {
    std::vector<std::string> files;
    std::optional<int> next;
  } cases[] = {{{}, 0},
               {{"p01.wav", "p01.txt", "p02.wav", "p02.txt"}, 2},
               {{"p01.wav", "p01.txt", "p07.wav", "p07.txt"}, 7},
               {{"p01.wav", "p01.txt", "mine.wav", "mine.txt"}, std::nullopt},
               {{"p40.wav", "p40.txt"}, std::nullopt}};
  for (const auto& c : cases) {
    TemporaryFolder folder;
    for (const auto& file : c.files) std::ofstream(folder / file) << "x";
    EXPECT_EQ(nextPrompt(folder.path()), c.next) << c.files.size() << " files";
  }
  EXPECT_EQ(nextPrompt("/nonexistent/my voice"), 0);
}

// A take has ended when its last moments hold no speech: a voice there, or a recording too short
// to tell, keeps it going; silence, a room's hiss or one click ends it.
TEST(PromptedRecordingTest, ATakeEndsInQuietOnlyWithoutSpeechAtItsEnd) {
  constexpr double rate = 16000;
  const auto voice = [](std::vector<std::int16_t>& samples, double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * rate); ++i)
      samples.push_back(static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 180 * i / rate)));
  };
  const auto hiss = [](std::vector<std::int16_t>& samples, double seconds, int level) {
    for (int i = 0; i < static_cast<int>(seconds * rate); ++i)
      samples.push_back(static_cast<std::int16_t>((i * 7919 % 21 - 10) * level / 10));
  };
  const struct {
    const char* what;
    std::function<void(std::vector<std::int16_t>&)> make;
    bool ended;
  } cases[] = {
      {"silence after the voice", [&](auto& s) { hiss(s, 1, 0), voice(s, 2), hiss(s, 1.5, 0); }, true},
      {"a room's hiss after the voice", [&](auto& s) { hiss(s, 1, 60), voice(s, 2), hiss(s, 1.5, 60); }, true},
      {"a click in the quiet", [&](auto& s) { hiss(s, 1, 60), voice(s, 2), hiss(s, 0.7, 60), voice(s, 0.03), hiss(s, 0.7, 60); }, true},
      {"the voice still going", [&](auto& s) { hiss(s, 1, 60), voice(s, 2), hiss(s, 0.5, 60), voice(s, 0.8); }, false},
      {"too short to tell", [&](auto& s) { hiss(s, 1, 0); }, false},
  };
  for (const auto& c : cases) {
    std::vector<std::int16_t> samples;
    c.make(samples);
    EXPECT_EQ(endsInQuiet(samples, rate, std::chrono::milliseconds(1200)), c.ended) << c.what;
  }
}

// The prompt sentences are English: another language's model gets a clear way forward, not
// English sentences to read.
TEST(PromptedRecordingTest, AnotherLanguageHasNoPromptsAndSaysWhatToDo) {
  TemporaryFolder folder;
  testing::ScriptedSpeechService speech;
  testing::FakeAudioSystem audio(testing::FakeAudioConfig{});
  try {
    recordPrompts(folder / "voice", 0, Locale("fr-FR"), speech, audio);
    FAIL() << "prompted in French";
  } catch (const Failure& error) {
    EXPECT_EQ(error.description(), "there are no prompt sentences in fr-FR: put your own recordings in " +
                                       (folder / "voice").string() + " (NAME.wav with NAME.txt holding what was said)");
  }
}

}  // namespace
}  // namespace vozeraz
