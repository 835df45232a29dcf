#include "enrolment/prompted_recording.hpp"

#include <fstream>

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
