// Enrolment with the installed English model and the model tools: `vozeraz --enroll` on flite
// recordings, then the profile in use for the user's voice and never for anyone else's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "platform/audio/audio_file.hpp"
#include "platform/audio/speech_frames.hpp"
#include "enrolment/prompted_recording.hpp"
#include "dictation/channel.hpp"
#include "dictation/result_task.hpp"
#include "speech/sphinx/sphinx_speech_service.hpp"
#include "speech/sphinx/voice_adaptation.hpp"
#include "support/child_process.hpp"
#include "support/test_audio.hpp"

namespace vozeraz::testing {
namespace {

namespace fs = std::filesystem;

// The Gaussian means of an acoustic model's `means` file (the model tools' binary format: a text
// header up to "endhdr", a byte-order word, the counts, then the values), one vector per Gaussian
// and feature stream.
std::vector<std::vector<float>> gaussianMeans(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line) && line.find("endhdr") == std::string::npos) {}
  const auto number = [&in] {
    std::int32_t value = 0;
    in.read(reinterpret_cast<char*>(&value), 4);
    return value;
  };
  const std::int32_t order = number(), codebooks = number(), streams = number(), densities = number();
  if (!in || order != 0x11223344 || streams <= 0 || streams > 8) throw std::runtime_error("not a means file: " + path.string());
  std::vector<std::int32_t> lengths;
  for (std::int32_t i = 0; i < streams; ++i) lengths.push_back(number());
  const std::int32_t total = number();
  std::int32_t perGaussian = 0;
  for (const std::int32_t length : lengths) perGaussian += length;
  if (!in || total != codebooks * densities * perGaussian) throw std::runtime_error("miscounted means file: " + path.string());
  std::vector<std::vector<float>> means;
  for (std::int32_t codebook = 0; codebook < codebooks; ++codebook)
    for (const std::int32_t length : lengths)
      for (std::int32_t density = 0; density < densities; ++density) {
        means.emplace_back(static_cast<std::size_t>(length));
        in.read(reinterpret_cast<char*>(means.back().data()), length * 4);
      }
  if (!in) throw std::runtime_error("short means file: " + path.string());
  return means;
}

bool isEnrolled(const std::string& line) { return line.rfind("ENROLLED ", 0) == 0 || line.rfind("ERROR enrol", 0) == 0; }

class EnrolmentTest : public ::testing::Test {
 protected:
  // Writes `count` recordings of the enrolment sentences, with their texts, into `recordings`.
  void record(std::size_t count) {
    fs::create_directories(recordings);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = "s" + std::to_string(i + 1);
      speak("slt", enrolmentPrompts()[i], recordings / (name + ".wav"));
      std::ofstream(recordings / (name + ".txt")) << enrolmentPrompts()[i] << "\n";
    }
  }
  std::unique_ptr<ChildProcess> enrol(std::map<std::string, std::optional<std::string>> environment = {}) {
    environment["XDG_DATA_HOME"] = data.string();
    environment["XDG_CONFIG_HOME"] = (folder / "config").string();
    return std::make_unique<ChildProcess>(
        vozerazBinary(), std::vector<std::string>{"--enroll", recordings.string(), "en-US"}, environment);
  }
  fs::path profile() const { return data / "vozeraz/voices/en-us"; }

  TemporaryFolder folder;
  const fs::path recordings = folder / "recordings";
  const fs::path data = folder / "data";
};

TEST_F(EnrolmentTest, AdaptsFromTheRecordingsAndLeavesOutWhatItCannotUse) {
  record(20);  // about 70 s in flite's slt voice
  std::ofstream(recordings / "broken.wav") << "not audio";
  std::ofstream(recordings / "broken.txt") << "The garden gate.";
  speak("slt", "The garden gate.", recordings / "lonely.wav");  // no text beside it
  speak("slt", "The zorblax gate.", recordings / "odd.wav");
  std::ofstream(recordings / "odd.txt") << "The zorblax gate.";
  // A word of the user's own list is no stranger.
  std::filesystem::create_directories(folder / "config/vozeraz");
  std::ofstream(folder / "config/vozeraz/words") << "Priyanka\n";
  speak("slt", "Please ask Priyanka to join the call.", recordings / "listed.wav");
  std::ofstream(recordings / "listed.txt") << "Please ask Priyanka to join the call.";

  const mode_t umaskBefore = ::umask(022);
  auto vozeraz = enrol();
  ::umask(umaskBefore);
  const auto lines = vozeraz->readUntil("the ENROLLED line", isEnrolled, 120s);
  EXPECT_EQ(vozeraz->wait(), 0) << vozeraz->standardError();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("ENROLLED 21 recordings, ", 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find(" s of speech"), std::string::npos) << lines.back();
  const auto has = [&](const std::string& start, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(start, 0) == 0 && l.find(part) != std::string::npos;
    });
  };
  EXPECT_TRUE(has("ERROR ", "broken.wav")) << "an unreadable recording is named";
  EXPECT_TRUE(has("ERROR ", "lonely.wav")) << "a recording without its text is named";
  EXPECT_TRUE(has("ERROR ", "\"zorblax\"")) << "a word the dictionary lacks is named";
  for (const char* step : {"PROGRESS features 21/21", "PROGRESS statistics 42/42", "PROGRESS adapting 1/1"})
    EXPECT_TRUE(has(step, "")) << step;

  for (const char* file : {"mdef", "feat.params", "noisedict", "means", "variances", "mixture_weights",
                           "transition_matrices"})
    EXPECT_TRUE(fs::exists(profile() / file)) << file;
  // The whole model moves towards the voice and its microphone, also the sounds these texts lack
  // (MAP alone leaves a Gaussian that heard nothing where it was).
  const auto stock = gaussianMeans("/usr/share/pocketsphinx/model/en-us/en-us/means");
  const auto adapted = gaussianMeans(profile() / "means");
  ASSERT_EQ(adapted.size(), stock.size());
  std::size_t unmoved = 0, broken = 0;
  for (std::size_t i = 0; i < stock.size(); ++i) {
    unmoved += adapted[i] == stock[i];
    broken += std::any_of(adapted[i].begin(), adapted[i].end(), [](float value) { return !std::isfinite(value); });
  }
  EXPECT_EQ(unmoved, 0u) << "of " << stock.size() << " Gaussians";
  EXPECT_EQ(broken, 0u) << "Gaussians with a mean that is not a number";
  for (const auto& entry : fs::directory_iterator(profile().parent_path()))
    EXPECT_EQ(entry.path().filename(), "en-us") << "left behind: " << entry.path();
  // The voice is the user's alone, whatever the umask (the test's lets others read).
  EXPECT_EQ(fs::status(profile()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(profile().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const auto& entry : fs::directory_iterator(profile()))
    EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << entry.path();

  // The profile serves the user's voice: a sentence it was not made from is recognised with it.
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const std::string heldOut = "Please remember to lock the back door before you leave tonight.";
  speak("slt", heldOut, folder / "held-out.wav");
  const auto recognise = [&](SphinxSpeechService& speech, ChannelRole role) {
    asio::io_context io;
    Channel channel(role, Locale("en-US"), *speech.bestAudioFormat(Locale("en-US")), speech, io.get_executor(), true);
    UtteranceNumbers numbers;
    ::testing::internal::CaptureStdout();
    asio::co_spawn(io, resultTask(channel, numbers), asio::detached);
    AudioFile file((folder / "held-out.wav").string());
    auto in = *PcmBuffer::make(file.processingFormat(), 4096);
    while (file.read(in) > 0) channel.feed(in);
    auto silence = *PcmBuffer::make(file.processingFormat(), 16000);
    std::fill_n(silence.channelData<float>(0), 16000, 0.0f);
    silence.setFrameLength(16000);
    channel.feed(silence);
    channel.finish();
    io.run();
    ::testing::internal::GetCapturedStdout();
    return channel.transcript.text();
  };
  {
    SphinxSpeechService speech{ModelCatalog({"/usr/share/pocketsphinx/model"})};
    EXPECT_GE(recall(heldOut, recognise(speech, ChannelRole::dictation)), 0.7);
    EXPECT_EQ(speech.voiceProfileProblem(), std::nullopt);
  }

  // A damaged profile: the user's voice gets the stock model and the problem is told; the
  // remote side never reads the profile.
  fs::resize_file(profile() / "means", 1000);
  {
    SphinxSpeechService speech{ModelCatalog({"/usr/share/pocketsphinx/model"})};
    EXPECT_GE(recall(heldOut, recognise(speech, ChannelRole::them)), 0.5);
    EXPECT_EQ(speech.voiceProfileProblem(), std::nullopt);
    EXPECT_GE(recall(heldOut, recognise(speech, ChannelRole::you)), 0.5);
    ASSERT_TRUE(speech.voiceProfileProblem());
    EXPECT_EQ(speech.voiceProfileProblem()->profile, profile().string()) << speech.voiceProfileProblem()->cause;
  }
  ::unsetenv("XDG_DATA_HOME");
}

TEST_F(EnrolmentTest, TooLittleSpeechMakesNoProfile) {
  record(2);
  auto vozeraz = enrol();
  const auto lines = vozeraz->readAll();
  EXPECT_EQ(vozeraz->wait(), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("ERROR too little speech: ", 0), 0u) << lines.back();
  EXPECT_FALSE(fs::exists(profile()));
}

// The new profile cannot take the old one's place (a full or read-only disk): the old profile is
// back where it was, whole, and the failure is said.
TEST_F(EnrolmentTest, ANewProfileThatCannotTakeItsPlaceLeavesTheOldOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
  fs::create_directories(profile());
  std::ofstream(profile() / "means") << "the old profile";
  record(24);  // over 60 s of speech
  auto vozeraz = enrol({{"LD_PRELOAD", INJECTED_FAULTS_LIBRARY}, {"VOZERAZ_TEST_RENAME_FAILS", ".en-us.new-"}});
  const auto lines = vozeraz->readAll();
  EXPECT_EQ(vozeraz->wait(), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("ERROR ", 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find("cannot put the new voice profile in " + profile().string()), std::string::npos)
      << lines.back();
  std::ifstream means(profile() / "means");
  std::string kept;
  std::getline(means, kept);
  EXPECT_EQ(kept, "the old profile");
  for (const auto& entry : fs::directory_iterator(profile().parent_path()))
    EXPECT_EQ(entry.path().filename(), "en-us") << "left behind: " << entry.path();
}

// What an enrolment killed midway left goes at the next one: its work folders, and its old
// profile back into place when the new one never came; another enrolment's, still running, stays.
TEST_F(EnrolmentTest, AKilledEnrolmentsWorkIsClearedAndItsOldProfileRestored) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const fs::path voices = profile().parent_path();
  const std::string deadWork = ".en-us.work-" + std::to_string(gone), deadNew = ".en-us.new-" + std::to_string(gone),
                    deadOld = ".en-us.old-" + std::to_string(gone), running = ".en-us.work-" + std::to_string(::getpid());
  for (const std::string& name : {deadWork, deadNew, deadOld, running}) fs::create_directories(voices / name);
  std::ofstream(voices / deadOld / "means") << "the old profile";
  record(2);
  auto vozeraz = enrol();
  vozeraz->readAll();
  EXPECT_EQ(vozeraz->wait(), 1) << "too little speech";
  EXPECT_FALSE(fs::exists(voices / deadWork));
  EXPECT_FALSE(fs::exists(voices / deadNew));
  EXPECT_TRUE(fs::exists(profile() / "means")) << "the old profile is back";
  EXPECT_TRUE(fs::exists(voices / running)) << "a running enrolment's work is left alone";
}

// Only speech counts: a second of voice amid two of silence, or of low noise, is a second.
TEST(EnrolmentTextTest, SpeechSecondsCountTheVoiceNotTheSilence) {
  constexpr double rate = 16000;
  std::vector<std::int16_t> samples;
  const auto quiet = [&](double seconds, int noise) {
    for (int i = 0; i < static_cast<int>(seconds * rate); ++i) samples.push_back(static_cast<std::int16_t>((i * 7919 % 21 - 10) * noise / 10));
  };
  const auto voice = [&](double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * rate); ++i)
      samples.push_back(static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 180 * i / rate)));
  };
  quiet(1, 0);
  voice(1);
  quiet(1, 0);
  EXPECT_NEAR(speechSeconds(samples, rate), 1.0, 0.02);
  samples.clear();
  quiet(1, 60);  // a room's hiss, about -55 dBFS
  voice(1);
  quiet(1, 60);
  EXPECT_NEAR(speechSeconds(samples, rate), 1.0, 0.02);
  EXPECT_EQ(speechSeconds({}, rate), 0.0);
}

TEST(EnrolmentTextTest, WordsAsTheDictionarySpellsThem) {
  EXPECT_EQ(VoiceAdaptation::dictionaryWords("Hello, world. Don't \"stop\" (now)!"),
            (std::vector<std::string>{"hello", "world", "don't", "stop", "now"}));
  EXPECT_TRUE(VoiceAdaptation::dictionaryWords(" ... ?! ").empty());
  // As an editor types it: a byte-order mark, CR LF, curly apostrophes and quotes, dashes.
  EXPECT_EQ(VoiceAdaptation::dictionaryWords("\xEF\xBB\xBFIt\u2019s \u201Cfine\u201D\r\nyes\u2014no \u2013 well-known"),
            (std::vector<std::string>{"it's", "fine", "yes", "no", "well-known"}));
}

}  // namespace
}  // namespace vozeraz::testing
