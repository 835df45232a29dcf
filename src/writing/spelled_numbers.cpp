#include "writing/spelled_numbers.hpp"

#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <vector>

namespace vozeraz {
namespace {

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The words of a text, between spaces.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text + " ") {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

}  // namespace

struct SpelledNumbers::Formatter {
  Formatter(const icu::Locale& locale, UErrorCode& status) : rules(icu::URBNF_SPELLOUT, locale, status) {}
  icu::RuleBasedNumberFormat rules;
};

SpelledNumbers::SpelledNumbers(const Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  auto formatter = std::make_unique<Formatter>(icu::Locale(locale.identifier().c_str()), status);
  if (U_FAILURE(status)) return;
  formatter_ = std::move(formatter);
  std::vector<std::int64_t> spelled;
  for (std::int64_t n = 0; n <= 100; ++n) spelled.push_back(n);
  for (std::int64_t n : {1000LL, 1000000LL, 1000000000LL}) spelled.push_back(n);
  for (const std::int64_t n : spelled) {
    const std::vector<std::string> words = wordsOf(spell(n));
    words_.insert(words.begin(), words.end());
    // "five", "forty"; and "hundred", "thousand"… from "one hundred", "one thousand".
    if (words.size() == 1) values_.emplace(words.front(), n);
    else if (words.size() == 2 && values_.contains(words.front()) && values_.at(words.front()) == 1)
      values_.emplace(words.back(), n);
  }
}

// Defaulted here, where Formatter is complete, because unique_ptr needs the full type to delete
// it.
SpelledNumbers::~SpelledNumbers() = default;

// Where the rules spell numbers as English does (a "million" of its own), the words are added
// up (units and tens add up, "hundred" multiplies what precedes it, "thousand", "million" and
// "billion" what precedes them since the last such), then the value is spelled back: only a
// text that is exactly how the rules spell its value is that number. ICU's own parse, which
// other rules (en-IN's lakh and crore) still take, gives the same numbers at some 25 µs a text,
// and the writer asks about every span of number words.
std::optional<std::int64_t> SpelledNumbers::parse(std::string_view text) {
  if (!formatter_ || text.empty()) return std::nullopt;
  if (!values_.contains("million")) return parsedByIcu(text);
  const std::vector<std::string> words = wordsOf(std::string(text));
  if (words.empty() || words.size() > maxWords) return std::nullopt;
  std::int64_t total = 0, group = 0;
  for (const std::string& word : words) {
    const auto known = values_.find(word);
    if (known == values_.end()) return std::nullopt;
    const std::int64_t value = known->second;
    // No number is spelled with 100 or more before "hundred", or 1000 or more before "thousand",
    // "million" or "billion": so nothing below overflows.
    if (value == 100) {
      if (group >= 100) return std::nullopt;
      group = (group == 0 ? 1 : group) * 100;
    } else if (value >= 1000) {
      if (group >= 1000) return std::nullopt;
      total += (group == 0 ? 1 : group) * value;
      group = 0;
    } else {
      group += value;
    }
  }
  const std::int64_t number = total + group;
  if (spell(number) == text) return number;
  return std::nullopt;
}

std::optional<std::int64_t> SpelledNumbers::parsedByIcu(std::string_view text) {
  // The rules join tens and units with a hyphen ("forty-five"); a recogniser writes two words.
  // Try the text as written, then with spaces as hyphens where that gives a number back.
  const std::string written(text);
  std::string hyphenated = written;
  for (char& c : hyphenated)
    if (c == ' ') c = '-';
  for (const std::string& candidate : {written, hyphenated}) {
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(candidate);
    icu::Formattable value;
    icu::ParsePosition position(0);
    formatter_->rules.parse(input, value, position);
    if (position.getIndex() != input.length()) continue;
    UErrorCode status = U_ZERO_ERROR;
    const std::int64_t number = value.getInt64(status);
    if (U_FAILURE(status) || number < 0) continue;
    if (spell(number) == written) return number;
  }
  return std::nullopt;
}

std::string SpelledNumbers::spell(std::int64_t number) const {
  icu::UnicodeString spelled;
  formatter_->rules.format(number, spelled);
  std::string text = utf8(spelled);
  for (char& c : text)
    if (c == '-') c = ' ';
  return text;
}

}  // namespace vozeraz
