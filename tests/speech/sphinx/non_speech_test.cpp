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
        // A click heard as a word the decoder doubts.
        NonSpeechCase{"doubtedWord", {{"<sil>", 0, 40}, {"two", 41, 66, 0.05, 2}}, true},
        NonSpeechCase{"twoDoubtedWords", {{"you", 0, 30, 0.2, 2}, {"narrow", 31, 60, 0.1, 4}}, true},
        // A typewriter: many slow words, most of them doubted.
        NonSpeechCase{"typing",
                      {{"the", 0, 28, 0.29, 2}, {"third", 29, 82, 0.64, 3}, {"to", 83, 110, 0.03, 2},
                       {"do", 111, 134, 0.11, 2}, {"that", 135, 214, 0.6, 3}, {"to", 215, 241, 0.02, 2}},
                      true},
        // A slow speaker the decoder is sure of.
        NonSpeechCase{"slowSureSpeech", {{"we", 0, 29, 0.9, 2}, {"will", 30, 74, 0.8, 3}, {"see", 75, 104, 0.7, 2}}, false},
        // A telephone line: every word doubted, but a sentence of them at a speaker's pace stays.
        NonSpeechCase{"doubtedSentence",
                      {{"please", 0, 30, 0.1, 4}, {"check", 31, 55, 0.1, 3}, {"the", 56, 65, 0.1, 2},
                       {"number", 66, 100, 0.1, 5}},
                      false},
        // One doubted word among sure ones does not cost the rest.
        NonSpeechCase{"oneDoubtedWordInSpeech", {{"ready", 0, 40, 0.95, 4}, {"now", 41, 70, 0.01, 2}}, false},
        // Exactly 20 frames a phone is still a (slow) word; one more frame is not.
        NonSpeechCase{"slowest", {{"no", 0, 39, 0.9, 2}}, false},
        NonSpeechCase{"slower", {{"no", 0, 40, 0.9, 2}}, true},
        // Music: a few short words spread over seconds, one of them sure.
        NonSpeechCase{"music", {{"and", 0, 200, 0.9, 3}, {"in", 201, 300, 0.98, 2}, {"<sil>", 301, 400}}, true},
        NonSpeechCase{"fillersOnly", {{"<s>", 0, 10}, {"[NOISE]", 11, 400}, {"</s>", 401, 410}}, false}));

}  // namespace
}  // namespace vozeraz
