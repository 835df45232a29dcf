#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/locale/locale.hpp"

namespace vozeraz {

// Numbers spelled out in words, as ICU's rule-based number format spells them for a locale
// ("two hundred fifty", "forty-five"). One object per thread: ICU's formatter keeps state.
class SpelledNumbers {
 public:
  // Nothing to parse with when ICU has no spell-out rules for the locale.
  explicit SpelledNumbers(const Locale& locale);
  ~SpelledNumbers();
  SpelledNumbers(const SpelledNumbers&) = delete;
  SpelledNumbers& operator=(const SpelledNumbers&) = delete;

  // Whether the locale has spell-out rules at all.
  bool available() const { return formatter_ != nullptr; }

  // Whether `word` is one of the words the rules spell numbers with ("five", "hundred",
  // "forty"), as the rules themselves spell 0 to 100, 1000, a million and a billion.
  bool isNumberWord(std::string_view word) const { return words_.count(std::string(word)) > 0; }

  // The value of the whole text when it is a number as the rules spell it, and spelling the value
  // gives the text back: "two hundred fifty" is 250, "one two" is nothing (it is not how 102 is
  // spelled). The words come between spaces, also where the rules put hyphens.
  std::optional<std::int64_t> parse(std::string_view text);

 private:
  struct Formatter;
  // A text of more words is no number the writer takes (a billion and more spelled whole).
  static constexpr std::size_t maxWords = 24;
  // `number` as the rules spell it, with spaces for their hyphens, as a recogniser writes it.
  std::string spell(std::int64_t number) const;
  std::optional<std::int64_t> parsedByIcu(std::string_view text);

  std::unique_ptr<Formatter> formatter_;
  std::unordered_set<std::string> words_;
  std::unordered_map<std::string, std::int64_t> values_;  // "five" 5, "forty" 40, "hundred" 100…
};

}  // namespace vozeraz
