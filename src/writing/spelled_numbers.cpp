/*
 * Reads spelled-out numbers by running ICU's spell-out rules in both directions: the constructor
 * formats sample numbers to collect the vocabulary, and parse() formats its own result again to
 * check it. Both depend on the formatter, which is kept only if ICU could build it; otherwise the
 * word set stays empty and parse() returns nothing.
 */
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
    icu::UnicodeString text;
    formatter_->rules.format(n, text);
    std::string word;
    // The added space flushes the last word: "twenty-one " gives "twenty" and "one".
    for (const char c : utf8(text) + " ") {
      if (c == ' ' || c == '-') {
        if (!word.empty()) words_.insert(word);
        word.clear();
      } else {
        word += c;
      }
    }
  }
}

// Defaulted here, where Formatter is complete, because unique_ptr needs the full type to delete
// it.
SpelledNumbers::~SpelledNumbers() = default;

std::optional<std::int64_t> SpelledNumbers::parse(std::string_view text) {
  if (!formatter_ || text.empty()) return std::nullopt;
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
    // ICU stops at the first character it can't use, so a number that covers only the beginning of
    // the text is refused.
    if (position.getIndex() != input.length()) continue;
    UErrorCode status = U_ZERO_ERROR;
    const std::int64_t number = value.getInt64(status);
    if (U_FAILURE(status) || number < 0) continue;
    icu::UnicodeString spelled;
    formatter_->rules.format(number, spelled);
    std::string back = utf8(spelled);
    std::string compared = written;
    for (char& c : back)
      if (c == '-') c = ' ';
    // For "forty five", the candidate "forty-five" parses as 45, is spelled "forty-five" again
    // and, with its hyphen turned into a space, equals the text.
    if (back == compared) return number;
  }
  return std::nullopt;
}

}  // namespace vozeraz
