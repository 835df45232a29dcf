// The user's voice learned during a session, on the real decoder and the real model tools: the
// user's recogniser learns from what it is sure of, keeps it in the voice profile for the next
// session, and runs on when learning fails or what was kept cannot be used.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/audio/audio_converter.hpp"
#include "platform/audio/audio_file.hpp"
#include "platform/audio/stream_converter.hpp"
#include "speech/sphinx/sphinx_decoder.hpp"
#include "speech/sphinx/sphinx_speech_service.hpp"
#include "speech/sphinx/voice_profile.hpp"
#include "speech/sphinx/voice_transform.hpp"
#include "support/test_audio.hpp"

namespace vozeraz::testing {
namespace {
namespace fs = std::filesystem;

const fs::path stockModels = "/usr/share/pocketsphinx/model";
const AudioFormat format = recognizerFormat(16000);

const char* const sentences[] = {
    "The garden gate was painted a bright shade of green last spring.",
    "Please bring three large boxes of paper to the office on Monday.",
    "A cold wind blew across the harbor as the fishing boats returned.",
    "She measured the flour carefully before adding the warm milk.",
    "The library will be closed for repairs until the end of the month.",
    "We watched the sun go down behind the hills from the porch.",
};

// A recogniser of the user's voice and what it said, in order.
class Session {
 public:
  explicit Session(SphinxSpeechService& speech)
      : recognizer_(speech.startRecognizer(
            Locale("en-US"), format,
            [this](RecognitionEvent event) {
              std::lock_guard lock(mutex_);
              events_.push_back(std::move(event));
            },
            WritingOptions{.written = false}, Voice::user)) {}

  // A recording as 100 ms buffers, then a second of quiet.
  void say(const fs::path& wav) {
    AudioFile file(wav.string());
    auto converter = AudioConverter::make(file.processingFormat(), format);
    auto in = *PcmBuffer::make(file.processingFormat(), 1600);
    while (file.read(in) > 0) {
      auto out = *PcmBuffer::make(format, *outputCapacity(format.sampleRateHz, file.processingFormat().sampleRateHz, 1600));
      converter->convert(in, out);
      recognizer_->enqueue(std::move(out));
    }
    for (int i = 0; i < 10; ++i) {
      auto quiet = *PcmBuffer::make(format, 1600);
      quiet.setFrameLength(1600);
      std::fill_n(quiet.channelData<std::int16_t>(0), 1600, std::int16_t{0});
      recognizer_->enqueue(std::move(quiet));
    }
  }
  std::vector<RecognitionEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<RecognitionEvent> finish() {
    recognizer_->finish();
    return events();
  }

 private:
  std::mutex mutex_;
  std::vector<RecognitionEvent> events_;  // under mutex_
  std::unique_ptr<Recognizer> recognizer_;
};

std::vector<std::string> texts(const std::vector<RecognitionEvent>& events, RecognitionEvent::Kind kind) {
  std::vector<std::string> found;
  for (const RecognitionEvent& event : events)
    if (event.kind == kind) found.push_back(event.text);
  return found;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text + " ";
  return all;
}

// Waits for `done` with a generous deadline; false when it never came.
bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

class VoiceLearningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < std::size(sentences); ++i)
      speak("kal16", sentences[i], folder / ("s" + std::to_string(i) + ".wav"));
  }
  fs::path sentence(std::size_t i) const { return folder / ("s" + std::to_string(i) + ".wav"); }
  fs::path keptTransform(const fs::path& models = stockModels) const {
    return voiceProfileFolder(*ModelCatalog({models}).find(Locale("en-US"))) / learnedTransformName;
  }
  // The folders a run may work in hold nothing of it once the recogniser has finished.
  static void expectNoWorkLeft() {
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"})
      for (const auto& entry : fs::directory_iterator(std::getenv(variable)))
        EXPECT_EQ(entry.path().filename().string().rfind("vozeraz-voice-", 0), std::string::npos) << entry.path();
  }

  TemporaryFolder folder;
};

// Once the sure utterances hold enough audio, the transform learned from them is kept, the
// user's alone, and the next session starts from it and still hears the user.
TEST_F(VoiceLearningTest, LearnsFromSureUtterancesAndTheNextSessionStartsFromIt) {
  {
    SphinxSpeechService speech{ModelCatalog({stockModels})};
    speech.adaptToUser(true);
    speech.setFirstLearningAfter(10);
    ::setenv("VOZERAZ_DEBUG", "1", 1);  // the line that says the transform is in use; undone after the test
    ::testing::internal::CaptureStderr();
    Session session(speech);
    for (std::size_t i = 0; i < 5; ++i) session.say(sentence(i));
    ASSERT_TRUE(waitFor([this] { return fs::exists(keptTransform()); })) << "waited for " << keptTransform();
    // The transform is swapped in as the utterance under way ends: the next is decoded with it.
    session.say(sentence(5));
    session.say(sentence(0));
    const auto events = session.finish();
    const std::string debug = ::testing::internal::GetCapturedStderr();
    ::unsetenv("VOZERAZ_DEBUG");
    EXPECT_NE(debug.find("voice learned from "), std::string::npos) << "never swapped in; standard error: " << debug;
    EXPECT_EQ(texts(events, RecognitionEvent::Kind::problem), std::vector<std::string>{});
    const std::string heard = texts(events, RecognitionEvent::Kind::finalResult).back();
    EXPECT_GE(recall(sentences[0], heard), 0.7) << heard;
  }
  expectNoWorkLeft();
  struct stat file {}, profile {};
  ASSERT_EQ(::stat(keptTransform().c_str(), &file), 0);
  ASSERT_EQ(::stat(keptTransform().parent_path().c_str(), &profile), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(profile.st_mode & 0777, 0700u);
  EXPECT_NE(parseVoiceTransform(transformText(keptTransform()), {13, 13, 13}), nullptr);

  SphinxSpeechService next{ModelCatalog({stockModels})};
  next.adaptToUser(true);
  EXPECT_FALSE(next.voiceProfileProblem()) << "a learned transform alone is no acoustic model";
  Session session(next);
  session.say(sentence(4));
  session.say(sentence(5));
  const auto events = session.finish();
  EXPECT_EQ(texts(events, RecognitionEvent::Kind::problem), std::vector<std::string>{});
  const std::string heard = joined(texts(events, RecognitionEvent::Kind::finalResult));
  EXPECT_GE(recall(std::string(sentences[4]) + " " + sentences[5], heard), 0.7) << heard;
}

// A sentence of more than 6 s of speech is closed in the pause after its last word, before the
// speech detector's wait for its end runs out (UtteranceLimit): it is learned from all the same,
// as the speech detector's own, and the debug lines say so.
TEST_F(VoiceLearningTest, LearnsFromASentenceClosedInThePauseAfterItForRunningLong) {
  const fs::path longSentence = folder / "long.wav";
  speak("kal16",
        "My brother drove to the station in the old blue car to pick up our cousin from the evening train "
        "after work last night.",
        longSentence);
  SphinxSpeechService speech{ModelCatalog({stockModels})};
  speech.adaptToUser(true);
  speech.setFirstLearningAfter(5);
  ::setenv("VOZERAZ_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  Session session(speech);
  session.say(longSentence);
  const bool kept = waitFor([this] { return fs::exists(keptTransform()); });
  const auto events = session.finish();
  const std::string debug = ::testing::internal::GetCapturedStderr();
  ::unsetenv("VOZERAZ_DEBUG");
  EXPECT_TRUE(kept) << "waited for " << keptTransform() << "; standard error: " << debug;
  EXPECT_EQ(texts(events, RecognitionEvent::Kind::problem), std::vector<std::string>{});
  EXPECT_NE(debug.find("voice learning from "), std::string::npos) << debug;
  EXPECT_NE(debug.find("voice what was learned is kept in " + keptTransform().string()), std::string::npos) << debug;
  EXPECT_EQ(debug.find("not learned from"), std::string::npos) << debug;
}

// A kept transform that cannot be used is one problem, and the session hears the user all the
// same; a session that learns nothing does not read it.
TEST_F(VoiceLearningTest, AKeptTransformThatCannotBeUsedIsReportedAndTheSessionGoesOn) {
  fs::create_directories(keptTransform().parent_path());
  std::ofstream(keptTransform()) << "1\n3\n13\n1.0 0.0\n";
  std::ofstream(keptTransform().parent_path() / learnedModelName)
      << acousticModelFingerprint(ModelCatalog({stockModels}).find(Locale("en-US"))->acousticModel);
  for (const bool learns : {true, false}) {
    SphinxSpeechService speech{ModelCatalog({stockModels})};
    speech.adaptToUser(learns);
    Session session(speech);
    session.say(sentence(0));
    const auto events = session.finish();
    const auto problems = texts(events, RecognitionEvent::Kind::problem);
    if (learns) {
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_EQ(problems[0], "what was learned of your voice in " + keptTransform().string() +
                                 " cannot be used (it is cut short or holds a number that is none): learning it anew");
      EXPECT_EQ(events.front().kind, RecognitionEvent::Kind::problem);
    } else {
      EXPECT_EQ(problems, std::vector<std::string>{});
    }
    EXPECT_GE(recall(sentences[0], joined(texts(events, RecognitionEvent::Kind::finalResult))), 0.7);
  }
}

// A transform learned on another model (the package was upgraded since) is not used, and learned
// anew: nothing is wrong.
TEST_F(VoiceLearningTest, AKeptTransformOfAnotherModelIsLearnedAnew) {
  fs::create_directories(keptTransform().parent_path());
  std::ofstream(keptTransform()) << "1\n3\n13\n1.0 0.0\n";
  std::ofstream(keptTransform().parent_path() / learnedModelName) << "means 838732 1\n";
  SphinxSpeechService speech{ModelCatalog({stockModels})};
  speech.adaptToUser(true);
  Session session(speech);
  session.say(sentence(0));
  const auto events = session.finish();
  EXPECT_EQ(texts(events, RecognitionEvent::Kind::problem), std::vector<std::string>{});
  EXPECT_GE(recall(sentences[0], joined(texts(events, RecognitionEvent::Kind::finalResult))), 0.7);
}

// The model tools failing on the model (its float mixture weights, which the decoder does not
// read, are damaged) is one problem; the session hears the user all the same, and keeps nothing.
TEST_F(VoiceLearningTest, LearningThatFailsIsOneProblemAndTheSessionGoesOn) {
  const fs::path models = folder / "models";
  const fs::path model = models / "en-us";
  fs::create_directories(model);
  fs::copy(stockModels / "en-us/en-us", model / "en-us");
  for (const char* file : {"en-us.lm.bin", "cmudict-en-us.dict"}) fs::create_symlink(stockModels / "en-us" / file, model / file);
  std::ofstream(model / "en-us/mixture_weights") << "not mixture weights";
  SphinxSpeechService speech{ModelCatalog({models})};
  speech.adaptToUser(true);
  speech.setFirstLearningAfter(5);
  Session session(speech);
  // The user talks on until the problem is told: between utterances, as the one under way ends.
  std::size_t said = 0;
  while (texts(session.events(), RecognitionEvent::Kind::problem).empty() && said < 60) {
    session.say(sentence(said++ % std::size(sentences)));
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  session.say(sentence(5));
  const auto events = session.finish();
  const auto problems = texts(events, RecognitionEvent::Kind::problem);
  ASSERT_EQ(problems.size(), 1u) << "sentences said: " << said << "; problems: " << joined(problems);
  EXPECT_EQ(problems[0].rfind("cannot learn your voice: bw failed", 0), 0u) << problems[0];
  EXPECT_NE(events.back().kind, RecognitionEvent::Kind::failed);
  EXPECT_GE(recall(sentences[5], texts(events, RecognitionEvent::Kind::finalResult).back()), 0.7);
  EXPECT_FALSE(fs::exists(keptTransform(models)));
  expectNoWorkLeft();
}

// A decoder that learns reads its means and variances again with each transform: through the
// pinned files, as it loaded them, when the model's folder has gone since (the user deleted the
// profile), where the library would end the process for want of them.
TEST_F(VoiceLearningTest, ADecoderThatLearnsReadsItsModelAsItLoadedIt) {
  SpeechModel model = *ModelCatalog({stockModels}).find(Locale("en-US"));
  const fs::path copy = folder / "profile";
  fs::copy(model.acousticModel, copy);
  model.acousticModel = copy;
  const PinnedModelFiles pinned(copy);
  DecoderHandle decoder = makeDecoder(model, 16000, true, "the model is damaged", &pinned);
  fs::remove_all(copy);
  std::string identity = "1\n3\n";  // one class, three streams of 13: matrix 1, offset 0, scale 1
  for (int stream = 0; stream < 3; ++stream) {
    identity += "13\n";
    for (int i = 0; i < 13 * 13; ++i) identity += i % 14 == 0 ? "1 " : "0 ";
    for (int i = 0; i < 13; ++i) identity += "0 ";
    for (int i = 0; i < 13; ++i) identity += "1 ";
    identity += "\n";
  }
  applyVoiceTransform(decoder.get(), parseVoiceTransform(identity, featureStreamLengths(decoder.get())));
  EXPECT_EQ(ps_start_utt(decoder.get()), 0);
}

}  // namespace
}  // namespace vozeraz::testing
