#include "speech/whisper/agreed_text.hpp"

#include <gtest/gtest.h>

namespace vozeraz::testing {
namespace {

// Tokens from 100 on begin a word; those below go on with the word before.
bool startsWord(int token) { return token >= 100; }

struct Decoding {
  std::vector<int> guess;  // after the tokens committed so far
  bool complete = false;
};

struct AgreementCase {
  const char* name;
  std::vector<Decoding> decodings;
  std::vector<int> committed;  // after the last decoding
  std::vector<int> shown;
};

class AgreedTextTest : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(AgreedTextTest, CommitsTheWholeWordsTwoDecodingsInARowShare) {
  AgreedText agreed(startsWord);
  std::vector<int> committedBefore;
  for (const Decoding& decoding : GetParam().decodings) {
    agreed.offer(decoding.guess, decoding.complete);
    // Committed tokens are only ever added to.
    ASSERT_GE(agreed.committed().size(), committedBefore.size());
    EXPECT_TRUE(std::equal(committedBefore.begin(), committedBefore.end(), agreed.committed().begin()));
    committedBefore = agreed.committed();
  }
  EXPECT_EQ(agreed.committed(), GetParam().committed);
  EXPECT_EQ(agreed.shown(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Decodings, AgreedTextTest,
    ::testing::Values(
        AgreementCase{"oneDecodingCommitsNothing", {{{100, 101}}}, {}, {100, 101}},
        AgreementCase{"sharedWordsBeforeTheNextWord", {{{100, 101}}, {{100, 101, 102}}}, {100, 101}, {100, 101, 102}},
        // The second decoding shares 100 101 but its 101 goes on with 5: that word may not be whole.
        AgreementCase{"notAWordCutInTwo", {{{100, 101}}, {{100, 101, 5, 103}}}, {100}, {100, 101, 5, 103}},
        // The decoding before went on with the word 100 (as "play" "ing" against "play" "in").
        AgreementCase{"notAWordTheOneBeforeWentOnWith", {{{100, 101, 5}}, {{100, 101, 103}}}, {100}, {100, 101, 103}},
        AgreementCase{"disagreementCommitsUpToIt", {{{100, 101, 102}}, {{100, 104, 102}}}, {100}, {100, 104, 102}},
        AgreementCase{"bothEndedTheText", {{{100, 101}, true}, {{100, 101}, true}}, {100, 101}, {100, 101}},
        // Neither decoding says whether 101 is the whole of its word.
        AgreementCase{"theLastWordNotKnownWhole", {{{100, 101}}, {{100, 101}}}, {100}, {100, 101}},
        AgreementCase{"theLastWordWholeAtTheEnd", {{{100, 101}}, {{100, 101}, true}}, {100, 101}, {100, 101}},
        // After a commit the decodings start after the committed tokens.
        AgreementCase{"goesOnAfterACommit",
                      {{{100, 101}}, {{100, 101, 102}}, {{102, 103}}, {{103, 104}}},
                      {100, 101, 102, 103},
                      {100, 101, 102, 103, 104}},
        AgreementCase{"anEmptyDecoding", {{{100, 101}}, {{}}}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AgreedTextTest, ClearedForTheNextUtterance) {
  AgreedText agreed(startsWord);
  agreed.offer(std::vector<int>{100, 101}, false);
  agreed.offer(std::vector<int>{100, 101, 102}, false);
  agreed.clear();
  agreed.offer(std::vector<int>{100, 101, 102}, false);
  EXPECT_TRUE(agreed.committed().empty()) << "a decoding before the clear counted";
}

}  // namespace
}  // namespace vozeraz::testing
