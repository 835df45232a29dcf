#include "words/cmu_letter_to_sound.hpp"

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

struct ReadingCase {
  std::string word;
  std::vector<std::string> phones;  // empty: no reading
};

class CmuLetterToSoundTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(CmuLetterToSoundTest, ReadsInTheDictionarysPhones) {
  EXPECT_EQ(cmuLetterToSound(GetParam().word), GetParam().phones) << GetParam().word;
}

INSTANTIATE_TEST_SUITE_P(
    Words, CmuLetterToSoundTest,
    ::testing::Values(ReadingCase{"Grafana", {"G", "R", "EY", "F", "AE", "N", "AH"}},  // "ax" is AH
                      ReadingCase{"PRIYANKA", {"P", "R", "IH", "Y", "AE", "NG", "K", "AH"}},  // any case
                      ReadingCase{"O'Brien", {"AA", "B", "R", "AY", "AH", "N"}},
                      // Not all letters: the rules would leave some out ("k8s" as K Z).
                      ReadingCase{"k8s", {}}, ReadingCase{"C++", {}}, ReadingCase{"naïve", {}},
                      ReadingCase{"Jean Luc", {}}, ReadingCase{"", {}}));

class SpelledOutTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(SpelledOutTest, SaysTheLettersOfAnAcronym) {
  EXPECT_EQ(spelledOutLetters(GetParam().word), GetParam().phones) << GetParam().word;
}

INSTANTIATE_TEST_SUITE_P(
    Acronyms, SpelledOutTest,
    ::testing::Values(ReadingCase{"IVR", {"AY", "V IY", "AA R"}}, ReadingCase{"AWS", {"EY", "D AH B AH L Y UW", "EH S"}},
                      ReadingCase{"XYZQ", {"EH K S", "W AY", "Z IY", "K Y UW"}},
                      // Only 2 to 6 capitals: a word as typed, a letter, a name or a sentence is none.
                      ReadingCase{"Ivr", {}}, ReadingCase{"I", {}}, ReadingCase{"ABCDEFG", {}},
                      ReadingCase{"MP3", {}}, ReadingCase{"", {}}));

}  // namespace
}  // namespace vozeraz
