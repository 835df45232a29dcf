// Spelled numbers read as ICU's spell-out rules for en-US write them, and nothing else.
#include "writing/spelled_numbers.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/rbnf.h>

namespace vozeraz {
namespace {

// No value means that the text must be refused, which differs from 0, the value of "zero".
struct SpelledCase {
  std::string text;
  std::optional<std::int64_t> value;
};

// A refused text may still have an obvious value: "ten hundred" is 1000, but the rules spell that
// "one thousand". In the overflow case, five hundreds multiply to 10^10, and the billion makes
// that 10^19, above the largest std::int64_t, about 9.2 * 10^18.
TEST(SpelledNumbersTest, ReadsOnlyTextsSpelledAsTheRulesSpellThem) {
  const SpelledCase cases[] = {
      {"zero", 0},
      {"five", 5},
      {"twenty four", 24},
      {"two hundred fifty", 250},
      {"one hundred five", 105},
      {"one thousand nine hundred ninety nine", 1999},
      {"two thousand twenty four", 2024},
      {"twelve thousand three hundred forty five", 12345},
      {"three million two hundred thousand one", 3200001},
      {"nine hundred ninety nine billion nine hundred ninety nine million nine hundred ninety nine thousand nine "
       "hundred ninety nine",
       999999999999},
      // Not how the rules spell any number.
      {"one two", std::nullopt},
      {"hundred", std::nullopt},
      {"ten hundred", std::nullopt},
      {"twenty one hundred", std::nullopt},
      {"four twenty", std::nullopt},
      {"thousand thousand", std::nullopt},
      {"hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred", std::nullopt},
      {"one hundred hundred hundred hundred hundred billion", std::nullopt},  // would overflow
      {"eleven hundred", std::nullopt},
      {"one hundred", 100},
      {"one million", 1000000},
      {"one hundred thousand", 100000},
      {"a million", std::nullopt},
      {"forty-five", std::nullopt},  // the recogniser's words come between spaces
      {"five apples", std::nullopt},
      {"", std::nullopt},
  };
  SpelledNumbers numbers(Locale("en-US"));
  ASSERT_TRUE(numbers.available());
  for (const auto& c : cases) EXPECT_EQ(numbers.parse(c.text), c.value) << '"' << c.text << '"';
}

// Every number as ICU spells it, with spaces for its hyphens, reads back as itself.
TEST(SpelledNumbersTest, ReadsBackWhatTheRulesSpell) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU reports a failure through status instead of throwing, so status is checked before the
  // rules are used. The locale has to match the one given to SpelledNumbers below, or the two
  // would follow different spellings.
  icu::RuleBasedNumberFormat rules(icu::URBNF_SPELLOUT, icu::Locale("en_US"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  std::vector<std::int64_t> values;
  for (std::int64_t n = 0; n <= 3000; ++n) values.push_back(n);
  // Beyond 3000 a sample is enough: 3001, 21020, 147153 and so on, eleven values up to about 848
  // billion. The bound also keeps n * 7 + 13 far from overflowing.
  for (std::int64_t n = 3001; n < 2'000'000'000'000; n = n * 7 + 13) values.push_back(n);
  SpelledNumbers numbers(Locale("en-US"));
  for (const std::int64_t n : values) {
    icu::UnicodeString spelled;
    rules.format(n, spelled);
    std::string text;
    spelled.toUTF8String(text);
    // ICU writes 24 as "twenty-four", and parse refuses hyphens, as "forty-five" shows in the test
    // above.
    for (char& c : text)
      if (c == '-') c = ' ';
    EXPECT_EQ(numbers.parse(text), n) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace vozeraz
