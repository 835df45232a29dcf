// The user's voice profile on the real decoder library: one damaged so that the library ends the
// process loading it leaves the session running on the stock model, and says why.
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/audio/audio_format.hpp"
#include "speech/sphinx/sphinx_decoder.hpp"
#include "speech/sphinx/sphinx_speech_service.hpp"
#include "speech/sphinx/voice_profile.hpp"

namespace vozeraz::testing {
namespace {
namespace fs = std::filesystem;

const fs::path stockModels = "/usr/share/pocketsphinx/model";

// Overwrites `length` bytes of `file` at `offset` with `byte`, its size kept, as a bad disk or a
// careless edit leaves it.
void overwrite(const fs::path& file, std::streamoff offset, std::size_t length, char byte) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(offset);
  out << std::string(length, byte);
  ASSERT_TRUE(out.good()) << file;
}

class VoiceProfileTest : public ::testing::Test {
 protected:
  // A profile as enrolment leaves it: a whole acoustic model folder in the user's data folder.
  fs::path makeProfile() {
    const SpeechModel stock = *ModelCatalog({stockModels}).find(Locale("en-US"));
    const fs::path profile = voiceProfileFolder(stock);
    fs::create_directories(profile.parent_path());
    fs::copy(stock.acousticModel, profile, fs::copy_options::recursive);
    return profile;
  }
  // The problem a user's recogniser reports on a fresh service; the recogniser must start.
  std::optional<VoiceProfileProblem> start() {
    SphinxSpeechService speech{ModelCatalog({stockModels})};
    // Bare words: no name book read on a thread of its own, which the death test's end would
    // leave unjoined (a thread leak to ThreadSanitizer).
    const auto recognizer = speech.startRecognizer(Locale("en-US"), recognizerFormat(16000), [](RecognitionEvent) {},
                                                   WritingOptions{.written = false}, Voice::user);
    EXPECT_NE(recognizer, nullptr);
    return speech.voiceProfileProblem();
  }
};

// The library calls exit() on a checksum error and crashes on a scrambled sendump: either way the
// stock model serves and the cause is the library's.
TEST_F(VoiceProfileTest, AProfileOnWhichTheLibraryEndsTheProcessLeavesTheStockModel) {
  const struct {
    const char* file;
    std::streamoff offset;
    std::size_t length;
    char byte;
    std::string cause;
  } cases[] = {
      {"transition_matrices", 200, 40, '\x7f', "the speech library stopped loading it: Checksum error"},
      {"sendump", 200, 64, '\xff', "the speech library crashed loading it ("},
  };
  for (const auto& damage : cases) {
    SCOPED_TRACE(damage.file);
    const fs::path profile = makeProfile();
    overwrite(profile / damage.file, damage.offset, damage.length, damage.byte);
    const auto problem = start();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->profile, profile.string());
    EXPECT_EQ(problem->cause.rfind(damage.cause, 0), 0u) << problem->cause;
    EXPECT_FALSE(loadedAsItIs(profile));
    fs::remove_all(profile);
  }
}

// A file cut short, as an interrupted copy leaves it, is found so before the library reads past its
// end (a truncated sendump loads, then crashes the decoder on speech): the stock model serves.
TEST_F(VoiceProfileTest, AProfileWithAFileCutShortLeavesTheStockModel) {
  for (const std::string file : {"means", "sendump"}) {
    SCOPED_TRACE(file);
    const fs::path profile = makeProfile();
    fs::resize_file(profile / file, fs::file_size(profile / file) / 2);
    const auto problem = start();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->profile, profile.string());
    EXPECT_EQ(problem->cause, "the speech model in " + profile.string() + " is damaged: " + file + " is incomplete");
    EXPECT_FALSE(loadedAsItIs(profile));
    fs::remove_all(profile);
  }
}

// A profile that loaded is not tried again until a file of it changes; damaged after that, it is
// tried again (else the damage would end this test's process).
TEST_F(VoiceProfileTest, AProfileIsTriedAgainOnceItsFilesChange) {
  const fs::path profile = makeProfile();
  EXPECT_FALSE(loadedAsItIs(profile));
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_TRUE(loadedAsItIs(profile));
  EXPECT_EQ((fs::status(profile / ".loaded").permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(start(), std::nullopt);
  // What sessions learn and keep in it is no file of its acoustic model.
  std::ofstream(profile / learnedTransformName) << "1\n";
  EXPECT_TRUE(loadedAsItIs(profile));

  overwrite(profile / "transition_matrices", 200, 40, '\x7f');
  EXPECT_FALSE(loadedAsItIs(profile));
  const auto problem = start();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->cause.rfind("the speech library stopped loading it", 0), 0u) << problem->cause;
}

// A profile that loaded, then damaged in place with its files' sizes and times kept (what the
// stamp cannot see), is loaded without a trial, under the load guard, which ends the process:
// a stamp does spare the trial.
TEST_F(VoiceProfileTest, AProfileThatLoadedAsItIsIsNotTriedAgain) {
  const fs::path profile = makeProfile();
  const auto modified = fs::last_write_time(profile / "transition_matrices");
  overwrite(profile / "transition_matrices", 200, 40, '\x7f');
  fs::last_write_time(profile / "transition_matrices", modified);
  rememberLoaded(profile);
  EXPECT_EXIT(start(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vozeraz::testing
