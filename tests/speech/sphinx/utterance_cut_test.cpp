#include "speech/sphinx/utterance_cut.hpp"

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

struct CutCase {
  std::string name;
  std::vector<DecodedSegment> segments;
  int frames;
  std::size_t keep;
  int redoFrom;
  bool closedInPause = true;
  friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

class UtteranceCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(UtteranceCutTest, KeepsTheCertainWordsAndDecodesTheRestAgain) {
  const UtteranceCut cut = cutUtterance(GetParam().segments, GetParam().frames, GetParam().closedInPause);
  EXPECT_EQ(cut.keep, GetParam().keep);
  EXPECT_EQ(cut.redoFrom, GetParam().redoFrom);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, UtteranceCutTest,
    ::testing::Values(
        // A word cut in half at the end ("fig|ures"): back to the pause before "the budget".
        CutCase{"wordCutInHalf",
                {{"<s>", 0, 2}, {"because", 3, 50}, {"<sil>", 51, 60}, {"the", 61, 70}, {"budget", 71, 110},
                 {"fig", 111, 140}},
                141, 2, 55},
        // The pause the utterance was closed in, heard by the decoder too: only its second half
        // is decoded again.
        CutCase{"pauseAtTheEnd",
                {{"<s>", 0, 2}, {"ready", 3, 40}, {"<sil>", 41, 46}, {"the", 47, 70}, {"meeting", 71, 200},
                 {"<sil>", 201, 210}},
                211, 5, 205},
        // A filler at the end too short for a pause is no such pause: back to the one before it.
        CutCase{"shortFillerAtTheEnd",
                {{"<s>", 0, 2}, {"ready", 3, 40}, {"<sil>", 41, 46}, {"the", 47, 70}, {"meeting", 71, 208},
                 {"<sil>", 209, 210}},
                211, 2, 43},
        // Closed at the hard limit inside speech: the filler the decoder ends with is no pause.
        CutCase{"hardLimitInsideAWord",
                {{"<s>", 0, 2}, {"because", 3, 50}, {"<sil>", 51, 60}, {"the", 61, 70}, {"fig", 71, 136},
                 {"</s>", 137, 140}},
                141, 2, 55, false},
        // Fillers shorter than a pause do not count; then back to the last word clear of the end.
        CutCase{"noPauseLongEnough",
                {{"<s>", 0, 1}, {"one", 2, 60}, {"</s>", 61, 61}, {"two", 62, 120}, {"three", 121, 160}},
                161, 4, 121},
        // Nothing to go back to within reach: everything is final.
        CutCase{"onlyOldWords", {{"<s>", 0, 2}, {"a", 3, 300}, {"<sil>", 301, 310}, {"b", 311, 900}}, 900, 4, 900},
        CutCase{"nothingDecoded", {}, 120, 0, 120}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vozeraz
