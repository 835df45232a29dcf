#include "words/pronunciations.hpp"

#include <map>

#include <gtest/gtest.h>

#include "platform/text/join.hpp"
#include "words/cmu_letter_to_sound.hpp"

namespace vozeraz {
namespace {

using Source = Reading::Source;

// A dictionary of two words, "kafka" read two ways.
std::vector<std::string> smallDictionary(const std::string& word) {
  // The keys are lower case with a straight apostrophe and the lookup is exact, so "Kafka" is
  // found only if Pronunciations folds its case first.
  static const std::map<std::string, std::vector<std::string>> entries{
      {"kafka", {"K AA F K AH", "K AE F K AH"}}, {"jira", {"JH IH R AH"}}, {"o'brien", {"OW B R AY AH N"}}};
  const auto found = entries.find(word);
  return found == entries.end() ? std::vector<std::string>{} : found->second;
}

// The default stands for a word listed without phones. The file and line are fixed, as no
// expectation here depends on them.
ListedWord listed(std::string spelling, std::vector<std::string> phones = {}) {
  return {std::move(spelling), std::move(phones), "words", 1};
}

TEST(PronunciationsTest, TheDictionaryFirstThenTheListWhereItDiffers) {
  Pronunciations pronunciations(Locale("en-US"));
  EXPECT_EQ(pronunciations.of(listed("Kafka", {"K AA F K AH"}), smallDictionary),
            (std::vector<Reading>{{"K AA F K AH", Source::dictionary}, {"K AE F K AH", Source::dictionary}}));
  EXPECT_EQ(pronunciations.of(listed("Jira", {"JH IY", "R AH"}), smallDictionary),
            (std::vector<Reading>{{"JH IH R AH", Source::dictionary}, {"JH IY R AH", Source::list}}));
  EXPECT_EQ(pronunciations.of(listed("Okonkwo", {"OW", "K AA NG K W OW"}), smallDictionary),
            (std::vector<Reading>{{"OW K AA NG K W OW", Source::list}}));
  // Typed with a curly apostrophe, the dictionary's word all the same.
  EXPECT_EQ(pronunciations.of(listed("O\u2019Brien", {"OW B R AY AH N"}), smallDictionary),
            (std::vector<Reading>{{"OW B R AY AH N", Source::dictionary}}));
}

TEST(PronunciationsTest, ANewEnglishWordGetsEspeakAndCmuReadings) {
  Pronunciations pronunciations(Locale("en-US"));
  const std::vector<Reading> readings = pronunciations.of(listed("Grafana"), smallDictionary);
  ASSERT_GE(readings.size(), 2u);
  for (const Reading& reading : readings) EXPECT_EQ(reading.source, Source::rules) << reading.phones;
  EXPECT_EQ(readings.back().phones, "G R EY F AE N AH") << "CMU's reading comes after espeak-ng's";
  EXPECT_EQ(pronunciations.rulesProblem(), std::nullopt);
}

// An acronym is also said letter by letter, last, where no rule reads it so already. CMU's rules,
// made from the dictionary's words, do not read it: they give "PBX" as P B K S.
TEST(PronunciationsTest, AnAcronymIsAlsoSaidLetterByLetter) {
  Pronunciations pronunciations(Locale("en-US"));
  const std::string cmuReading = joined(cmuLetterToSound("PBX"));
  ASSERT_FALSE(cmuReading.empty());
  for (const Reading& reading : pronunciations.of(listed("PBX"), smallDictionary)) EXPECT_NE(reading.phones, cmuReading);
  EXPECT_EQ(pronunciations.of(listed("IVR"), smallDictionary).back(), (Reading{"AY V IY AA R", Source::rules}));
  EXPECT_EQ(pronunciations.of(listed("NASA"), smallDictionary).back(), (Reading{"EH N EY EH S EY", Source::rules}));
  EXPECT_GE(pronunciations.of(listed("NASA"), smallDictionary).size(), 2u) << "said as a word too";
  for (const Reading& reading : pronunciations.of(listed("Ivr"), smallDictionary)) EXPECT_NE(reading.phones, "AY V IY AA R");
  EXPECT_EQ(pronunciations.of(listed("IVR", {"IH", "V", "ER"}), smallDictionary), (std::vector<Reading>{{"IH V ER", Source::list}}))
      << "the list's phones are the word's own";
}

TEST(PronunciationsTest, WithoutEspeakEachWordStillGetsItsOtherReadings) {
  Pronunciations pronunciations(Locale("xx-YY"));  // espeak-ng has no such voice
  EXPECT_TRUE(pronunciations.of(listed("Priyanka"), smallDictionary).empty());
  ASSERT_TRUE(pronunciations.rulesProblem());
  EXPECT_NE(pronunciations.rulesProblem()->find("xx-yy"), std::string::npos) << *pronunciations.rulesProblem();
  EXPECT_EQ(pronunciations.of(listed("Okonkwo", {"OW", "K", "AA"}), smallDictionary), (std::vector<Reading>{{"OW K AA", Source::list}}));
  EXPECT_EQ(pronunciations.of(listed("Kafka"), smallDictionary).size(), 2u);
}

// Readings worked out ahead, before the dictionary is at hand, are sorted against it as those
// worked out with it: a word the dictionary has gets no reading of CMU's rules ("Jira": JH R AH).
TEST(PronunciationsTest, ReadingsGuessedAheadStillYieldToTheDictionary) {
  Pronunciations pronunciations(Locale("en-US"));
  pronunciations.guess({listed("Jira"), listed("Grafana")});
  const std::vector<Reading> jira = pronunciations.of(listed("Jira"), smallDictionary);
  ASSERT_FALSE(jira.empty());
  EXPECT_EQ(jira.front(), (Reading{"JH IH R AH", Source::dictionary}));
  for (const Reading& reading : jira) EXPECT_NE(reading.phones, "JH R AH");
  EXPECT_EQ(pronunciations.of(listed("Grafana"), smallDictionary).back().phones, "G R EY F AE N AH");
}

}  // namespace
}  // namespace vozeraz
