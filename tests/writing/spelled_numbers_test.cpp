// Spelled numbers read as ICU's spell-out rules for en-US write them, and nothing else.
#include "writing/spelled_numbers.hpp"

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

struct SpelledCase {
  std::string text;
  std::optional<std::int64_t> value;
};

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
      {"forty-five", std::nullopt},  // the recogniser's words come between spaces
      {"five apples", std::nullopt},
      {"", std::nullopt},
  };
  SpelledNumbers numbers(Locale("en-US"));
  ASSERT_TRUE(numbers.available());
  for (const auto& c : cases) EXPECT_EQ(numbers.parse(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace vozeraz
