#include "speech/sphinx/session_adaptation.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/failure.hpp"
#include "speech/sphinx/model_tools.hpp"
#include "speech/sphinx/voice_profile.hpp"
#include "support/test_audio.hpp"

namespace vozeraz {
namespace {

struct SureCase {
  std::string name;
  std::vector<DecodedSegment> segments;
  bool sure;
  friend void PrintTo(const SureCase& c, std::ostream* os) { *os << c.name; }
};

class SureEnoughTest : public ::testing::TestWithParam<SureCase> {};

TEST_P(SureEnoughTest, TakesUtterancesOfThreeWordsOrMoreItIsSureOf) {
  EXPECT_EQ(sureEnoughToLearnFrom(GetParam().segments), GetParam().sure);
}

// {word, first frame, last frame, posterior}
INSTANTIATE_TEST_SUITE_P(
    Utterances, SureEnoughTest,
    ::testing::Values(
        SureCase{"threeSureWords", {{"<s>", 0, 9}, {"send", 10, 40, 0.9}, {"it", 41, 50, 0.8}, {"now", 51, 80, 0.7}}, true},
        SureCase{"twoSureWords", {{"thank", 0, 30, 0.99}, {"you", 31, 50, 0.99}}, false},
        SureCase{"pausesAreNoWords",
                 {{"thank", 0, 30, 0.99}, {"<sil>", 31, 60}, {"[NOISE]", 61, 80}, {"you", 81, 99, 0.99}}, false},
        SureCase{"meanAt06", {{"we", 0, 20, 0.4}, {"will", 21, 40, 0.6}, {"see", 41, 60, 0.8}}, true},
        SureCase{"meanUnder06", {{"we", 0, 20, 0.4}, {"will", 21, 40, 0.6}, {"see", 41, 60, 0.79}}, false},
        SureCase{"oneDoubtedAmongSure",
                 {{"ready", 0, 40, 0.95}, {"when", 41, 60, 0.95}, {"you", 61, 70, 0.95}, {"are", 71, 90, 0.1}}, true},
        SureCase{"nothing", {}, false}));

// The debug line says why an utterance is not learned from.
TEST(WhyNotSureEnoughTest, SaysWhyAnUtteranceIsNotLearnedFrom) {
  EXPECT_EQ(whyNotSureEnough({{"thank", 0, 30, 0.99}, {"<sil>", 31, 60}, {"you", 61, 99, 0.99}}), "2 words");
  EXPECT_EQ(whyNotSureEnough({}), "0 words");
  EXPECT_EQ(whyNotSureEnough({{"we", 0, 20, 0.4}, {"will", 21, 40, 0.6}, {"see", 41, 60, 0.62}}),
            "a mean confidence of 0.54");
  EXPECT_EQ(whyNotSureEnough({{"we", 0, 20, 0.4}, {"will", 21, 40, 0.6}, {"see", 41, 60, 0.8}}), std::nullopt);
}

// The identity transform of a model of `streams` streams of `length` dimensions, as mllr_solve
// writes it, with `rest` after it.
std::string identityTransform(int classes, int streams, int length, const std::string& rest = "") {
  std::ostringstream out;
  out << classes << "\n" << streams << "\n";
  for (int s = 0; s < streams; ++s) {
    out << length << "\n";
    for (int i = 0; i < length; ++i) {
      for (int j = 0; j < length; ++j) out << (i == j ? "1.000000 " : "0.000000 ");
      out << "\n";
    }
    for (int i = 0; i < length; ++i) out << "0.000000 ";
    out << "\n";
    for (int i = 0; i < length; ++i) out << "1.000000 ";
    out << "\n";
  }
  return out.str() + rest;
}

struct TransformCase {
  std::string name;
  std::string text;
  std::string fault;  // part of the Failure's text; empty when the transform is read
  friend void PrintTo(const TransformCase& c, std::ostream* os) { *os << c.name; }
};

class VoiceTransformTest : public ::testing::TestWithParam<TransformCase> {};

// The library ends the process on an absurd count and reads out of bounds on streams of another
// model: such a transform is refused, with what is wrong, before the library sees it.
TEST_P(VoiceTransformTest, IsReadOnlyWhenItFitsTheModel) {
  const std::vector<int> model{13, 13, 13};
  if (GetParam().fault.empty()) {
    EXPECT_NE(parseVoiceTransform(GetParam().text, model), nullptr);
    return;
  }
  try {
    parseVoiceTransform(GetParam().text, model);
    ADD_FAILURE() << "read";
  } catch (const Failure& e) {
    EXPECT_NE(e.description().find(GetParam().fault), std::string::npos) << e.description();
  }
}

std::string withNumber(std::string text, const std::string& number) {
  text.replace(text.find("0.000000"), 8, number);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VoiceTransformTest,
    ::testing::Values(TransformCase{"identity", identityTransform(1, 3, 13), ""},
                      TransformCase{"twoClasses", identityTransform(2, 3, 13), "2 classes"},
                      TransformCase{"absurdClasses", "999999999\n3\n13\n", "999999999 classes"},
                      TransformCase{"otherStreams", identityTransform(1, 1, 39), "1 feature streams, the model 3"},
                      TransformCase{"otherLength", identityTransform(1, 3, 12), "stream 1 has 12 dimensions"},
                      TransformCase{"cutShort", identityTransform(1, 3, 13).substr(0, 900), "cut short"},
                      TransformCase{"notANumber", withNumber(identityTransform(1, 3, 13), "nan"), "none"},
                      TransformCase{"beyondAFloat", withNumber(identityTransform(1, 3, 13), "1e39"), "none"},
                      TransformCase{"words", withNumber(identityTransform(1, 3, 13), "zero"), "cut short"},
                      TransformCase{"more", identityTransform(1, 3, 13, "1.0\n"), "goes on after"},
                      TransformCase{"empty", "", "class count is missing"}),
    [](const auto& info) { return info.param.name; });

// A file far too large for a transform is not read, nor one that is not there.
TEST(VoiceTransformTest, TheTextOfAFileThatCanBeOne) {
  testing::TemporaryFolder folder;
  std::ofstream(folder / "mllr_matrix") << identityTransform(1, 3, 13);
  EXPECT_EQ(transformText(folder / "mllr_matrix"), identityTransform(1, 3, 13));
  std::ofstream(folder / "huge") << std::string(2 << 20, ' ');
  EXPECT_THROW(transformText(folder / "huge"), Failure);
  EXPECT_THROW(transformText(folder / "none"), Failure);
}

// A session's learning with the model tools replaced by a scripted solver: when runs start, what
// they are given, and what becomes of what they solve.
class LearningTest : public ::testing::Test {
 protected:
  static constexpr double rate = 100;  // samples a second: utterances of minutes stay small

  static LearnedUtterance utterance(double seconds) {
    LearnedUtterance said;
    said.samples.assign(static_cast<std::size_t>(seconds * rate), 0);
    said.words = {"one", "two", "three"};
    return said;
  }
  std::unique_ptr<SessionAdaptation> learning(SessionAdaptation::Solver solver) {
    return std::make_unique<SessionAdaptation>(model, nullptr, profile, std::vector<int>{13, 13, 13}, rate, 10,
                                               std::move(solver));
  }
  // What the runs were given, in seconds of audio, and how many ran.
  SessionAdaptation::Solver counting(std::string result = identityTransform(1, 3, 13)) {
    return [this, result](const std::stop_token&, const LearnedUtterances& heard) {
      double samples = 0;
      for (const auto& said : heard) samples += static_cast<double>(said->samples.size());
      std::lock_guard lock(mutex);
      given.push_back(samples / rate);
      return result;
    };
  }
  std::vector<double> runs() {
    std::lock_guard lock(mutex);
    return given;
  }
  static SessionAdaptation::Learned waitForTransform(SessionAdaptation& learning) {
    for (int i = 0; i < 600; ++i) {
      if (auto learned = learning.takeTransform()) return std::move(*learned);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "waited 30 s for a run's transform";
    return {};
  }

  testing::TemporaryFolder folder;
  SpeechModel model{Locale("en-US"), folder / "model", folder / "model/en-us", {}, {}};
  std::filesystem::path profile = folder / "voices/en-us";
  std::mutex mutex;
  std::vector<double> given;  // under mutex

  void SetUp() override {
    std::filesystem::create_directories(model.acousticModel);
    std::ofstream(model.acousticModel / "means") << "means";
  }
};

// The first run waits for its seconds of audio; what it solved is handed over once and kept, the
// user's alone, with the fingerprint of its model.
TEST_F(LearningTest, RunsOnceEnoughCameAndKeepsWhatItSolved) {
  auto adaptation = learning(counting());
  adaptation->learnFrom(utterance(6));
  adaptation->stop();
  EXPECT_EQ(runs(), std::vector<double>{});
  adaptation->learnFrom(utterance(5));
  const SessionAdaptation::Learned learned = waitForTransform(*adaptation);
  EXPECT_NE(learned.transform, nullptr);
  EXPECT_DOUBLE_EQ(learned.speechSeconds, 11);
  adaptation->stop();
  EXPECT_EQ(runs(), std::vector<double>{11});
  EXPECT_FALSE(adaptation->takeTransform());
  EXPECT_EQ(adaptation->takeProblems(), std::vector<std::string>{});
  EXPECT_EQ(transformText(profile / learnedTransformName), identityTransform(1, 3, 13));
  EXPECT_EQ(transformText(profile / learnedModelName), acousticModelFingerprint(model.acousticModel));
  EXPECT_EQ(std::filesystem::status(profile / learnedTransformName).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_NE(learning(counting())->keptTransform(), nullptr) << "the next session starts from it";
}

// While a run works no other starts; the next comes once runEverySeconds more have come, with the
// latest keptSeconds.
TEST_F(LearningTest, OneRunAtATimeThenEveryFewMinutesOnTheLatest) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto solver = counting();
  auto adaptation = learning([&](const std::stop_token& stop, const LearnedUtterances& heard) {
    released.wait();
    return solver(stop, heard);
  });
  adaptation->learnFrom(utterance(10));
  adaptation->learnFrom(utterance(200));
  release.set_value();
  waitForTransform(*adaptation);
  adaptation->learnFrom(utterance(100));  // 200 s since the last run began: the next starts
  waitForTransform(*adaptation);
  adaptation->learnFrom(utterance(SessionAdaptation::runEverySeconds - 1));
  adaptation->stop();
  EXPECT_EQ(runs(), (std::vector<double>{10, SessionAdaptation::keptSeconds}));
}

// A run that fails is told once, and no other starts; one stopped with the session tells nothing.
TEST_F(LearningTest, AFailedRunIsToldOnceAndOneStoppedTellsNothing) {
  auto failing = learning([](const std::stop_token&, const LearnedUtterances&) -> std::string {
    throw Failure("bw failed: no statistics");
  });
  failing->learnFrom(utterance(10));
  failing->stop();
  EXPECT_EQ(failing->takeProblems(),
            std::vector<std::string>{"cannot learn your voice: bw failed: no statistics; the session goes on without"});
  failing->learnFrom(utterance(500));
  failing->stop();
  EXPECT_EQ(failing->takeProblems(), std::vector<std::string>{});

  std::promise<void> running;
  auto stopped = learning([&running](const std::stop_token& stop, const LearnedUtterances&) -> std::string {
    running.set_value();
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    throw ToolsStopped();
  });
  stopped->learnFrom(utterance(10));
  running.get_future().wait();
  stopped->stop();
  EXPECT_EQ(stopped->takeProblems(), std::vector<std::string>{});
  EXPECT_FALSE(stopped->takeTransform());
  EXPECT_FALSE(std::filesystem::exists(profile / learnedTransformName));
}

// A model changed on disk during the session (enrolment replaced the profile, the package was
// upgraded) is learned on no more, and nothing is kept for it.
TEST_F(LearningTest, AModelThatChangedIsNotLearnedOn) {
  auto adaptation = learning(counting());
  std::ofstream(model.acousticModel / "mixture_weights") << "new";
  adaptation->learnFrom(utterance(10));
  adaptation->stop();
  const auto problems = adaptation->takeProblems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("changed during the session"), std::string::npos) << problems[0];
  EXPECT_EQ(runs(), std::vector<double>{});
  EXPECT_FALSE(std::filesystem::exists(profile / learnedTransformName));
}

// A transform that cannot be kept is still used, and the session says so.
TEST_F(LearningTest, WhatCannotBeKeptIsStillUsed) {
  std::filesystem::create_directories(profile.parent_path());
  std::ofstream(profile) << "a file where the profile's folder goes";
  auto adaptation = learning(counting());
  adaptation->learnFrom(utterance(10));
  EXPECT_NE(waitForTransform(*adaptation).transform, nullptr);
  adaptation->stop();
  const auto problems = adaptation->takeProblems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind("cannot keep what was learned of your voice in " + profile.string() + ": ", 0), 0u)
      << problems[0];
}

// What an earlier session kept is used only for the model it was learned on.
TEST_F(LearningTest, AKeptTransformServesTheModelItWasLearnedOn) {
  std::filesystem::create_directories(profile);
  EXPECT_EQ(learning(counting())->keptTransform(), nullptr);
  std::ofstream(profile / learnedTransformName) << identityTransform(1, 3, 13);
  EXPECT_EQ(learning(counting())->keptTransform(), nullptr) << "no fingerprint: of another model";
  std::ofstream(profile / learnedModelName) << acousticModelFingerprint(model.acousticModel);
  EXPECT_NE(learning(counting())->keptTransform(), nullptr);
  std::ofstream(profile / learnedTransformName) << identityTransform(1, 3, 12);
  EXPECT_THROW(learning(counting())->keptTransform(), Failure);
}

}  // namespace
}  // namespace vozeraz
