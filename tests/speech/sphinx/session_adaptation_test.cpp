#include "speech/sphinx/session_adaptation.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/failure.hpp"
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
// model: such a file is refused, with what is wrong, before the library sees it.
TEST_P(VoiceTransformTest, IsReadOnlyWhenItFitsTheModel) {
  testing::TemporaryFolder folder;
  std::ofstream(folder / "mllr_matrix") << GetParam().text;
  const std::vector<int> model{13, 13, 13};
  if (GetParam().fault.empty()) {
    EXPECT_NE(readVoiceTransform(folder / "mllr_matrix", model), nullptr);
    return;
  }
  try {
    readVoiceTransform(folder / "mllr_matrix", model);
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
    Files, VoiceTransformTest,
    ::testing::Values(TransformCase{"identity", identityTransform(1, 3, 13), ""},
                      TransformCase{"twoClasses", identityTransform(2, 3, 13), "2 classes"},
                      TransformCase{"absurdClasses", "999999999\n3\n13\n", "999999999 classes"},
                      TransformCase{"otherStreams", identityTransform(1, 1, 39), "1 feature streams, the model 3"},
                      TransformCase{"otherLength", identityTransform(1, 3, 12), "stream 1 has 12 dimensions"},
                      TransformCase{"cutShort", identityTransform(1, 3, 13).substr(0, 900), "cut short"},
                      TransformCase{"notANumber", withNumber(identityTransform(1, 3, 13), "nan"), "none"},
                      TransformCase{"words", withNumber(identityTransform(1, 3, 13), "zero"), "cut short"},
                      TransformCase{"more", identityTransform(1, 3, 13, "1.0\n"), "goes on after"},
                      TransformCase{"huge", identityTransform(1, 3, 13, std::string(2 << 20, ' ')), "too large"},
                      TransformCase{"empty", "", "class count is missing"}),
    [](const auto& info) { return info.param.name; });

TEST(VoiceTransformTest, AMissingFileCannotBeRead) {
  testing::TemporaryFolder folder;
  EXPECT_THROW(readVoiceTransform(folder / "none", {13, 13, 13}), Failure);
}

}  // namespace
}  // namespace vozeraz
