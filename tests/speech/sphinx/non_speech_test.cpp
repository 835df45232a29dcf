#include "speech/sphinx/non_speech.hpp"

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

struct NonSpeechCase {
  std::string name;
  std::vector<DecodedSegment> segments;
  bool noSpeech;
  friend void PrintTo(const NonSpeechCase& c, std::ostream* os) { *os << c.name; }
};

class NonSpeechTest : public ::testing::TestWithParam<NonSpeechCase> {};

TEST_P(NonSpeechTest, JudgesTheWholeUtterance) {
  EXPECT_EQ(soundsLikeNoSpeech(GetParam().segments), GetParam().noSpeech);
}

// {word, first frame, last frame, posterior, phones}
INSTANTIATE_TEST_SUITE_P(
    Utterances, NonSpeechTest,
    ::testing::Values(
        // Applause heard as one sure word over 1.1 s: 37 frames a phone.
        NonSpeechCase{"applause", {{"<s>", 0, 5}, {"that", 6, 116, 1.0, 3}}, true},
        // A short reply at a speaker's pace, long pauses around it.
        NonSpeechCase{"shortReply",
                      {{"<s>", 0, 80}, {"thank", 81, 110, 0.9, 4}, {"you", 111, 125, 0.9, 2}, {"</s>", 126, 300}},
                      false},
        // Stretched: more than 20 frames a phone, over more than 70 frames.
        NonSpeechCase{"paceOf20", {{"ready", 0, 79, 0.9, 4}, {"now", 80, 119, 0.9, 2}}, false},
        NonSpeechCase{"paceOver20", {{"ready", 0, 79, 0.9, 4}, {"now", 80, 120, 0.9, 2}}, true},
        NonSpeechCase{"drawnOutNo", {{"no", 0, 69, 0.9, 2}}, false},
        NonSpeechCase{"stretchedWord", {{"that", 0, 70, 0.9, 3}}, true},
        // Slow and doubted: more than 14 frames a phone and a mean posterior under 0.3.
        NonSpeechCase{"paceOf14Doubted", {{"the", 0, 27, 0.25, 2}, {"pope", 28, 69, 0.25, 3}, {"to", 70, 97, 0.25, 2}},
                      false},
        NonSpeechCase{"paceOver14Doubted",
                      {{"the", 0, 27, 0.25, 2}, {"pope", 28, 69, 0.25, 3}, {"to", 70, 98, 0.25, 2}}, true},
        NonSpeechCase{"slowPosterior03", {{"we", 0, 33, 0.3, 2}, {"will", 34, 84, 0.3, 3}, {"see", 85, 118, 0.3, 2}},
                      false},
        NonSpeechCase{"slowPosteriorUnder03",
                      {{"we", 0, 33, 0.29, 2}, {"will", 34, 84, 0.29, 3}, {"see", 85, 118, 0.29, 2}}, true},
        // One or two words with a mean posterior under 0.2, at a speaker's pace.
        NonSpeechCase{"twoWordsAt02", {{"you", 0, 19, 0.2, 2}, {"narrow", 20, 59, 0.2, 4}}, false},
        NonSpeechCase{"twoWordsUnder02", {{"you", 0, 19, 0.19, 2}, {"narrow", 20, 59, 0.19, 4}}, true},
        // A telephone line: every word doubted, but three or more at a speaker's pace stay.
        NonSpeechCase{"threeDoubtedWords", {{"check", 0, 29, 0.1, 3}, {"the", 30, 49, 0.1, 2}, {"number", 50, 99, 0.1, 5}},
                      false},
        // One doubted word among sure ones does not cost the rest.
        NonSpeechCase{"oneDoubtedWordInSpeech", {{"ready", 0, 40, 0.95, 4}, {"now", 41, 70, 0.01, 2}}, false},
        // A word the dictionary cannot say counts for doubt, not for pace.
        NonSpeechCase{"wordWithoutPhones", {{"yes", 0, 29, 0.9, 3}, {"hm", 30, 330, 0.9, 0}}, false},
        NonSpeechCase{"fillersOnly", {{"<s>", 0, 10}, {"[NOISE]", 11, 400}, {"</s>", 401, 410}}, false}));

}  // namespace
}  // namespace vozeraz
