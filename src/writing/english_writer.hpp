#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "writing/spelled_numbers.hpp"
#include "writing/written_text.hpp"

namespace vozeraz {

// English as a person writes it, from a recogniser's lower-case words:
// - each utterance starts with a capital and ends with a full stop, or with a question mark when
//   it opens with a question word or an auxiliary verb followed by its subject ("can you",
//   "what do", "is the", "may I");
// - "i" and its contractions are "I", "I'm", "I'll", "I've", "I'd";
// - names are written as the name book writes them ("Friday", "NASA", "New York");
// - numbers from ten up as digits ("two hundred fifty" → "250"), zero to nine as words, and a
//   number before "percent" as digits with "%";
// - where the words leave no doubt, years ("nineteen ninety nine" → "1999", "twenty twenty
//   four" → "2024", "nineteen oh five" → "1905"), clock times ("ten thirty" → "10:30", "two oh
//   five" → "2:05", "half past two" → "2:30", "quarter to ten" → "9:45"), dates ("march third"
//   → "March 3") and money ("five dollars" → "$5", "ten euros and five cents" → "€10.05");
// - with spoken punctuation, "comma", "period" or "full stop", "question mark", "exclamation
//   mark" or "point", "colon" and "semicolon" are the mark, attached to the word before.
class EnglishWriter : public TextWriter {
 public:
  EnglishWriter(const Locale& locale, std::shared_ptr<const NameBook> names, bool spokenPunctuation);
  std::string write(std::string_view words) override;

 private:
  struct Token {
    std::string text;
    bool mark = false;     // a punctuation mark, attached to the token before
    bool written = false;  // a name or a number already in its written form
  };

  // A spelled number among the tokens: its value and the tokens it takes.
  struct SpelledSpan {
    std::int64_t value = 0;
    std::size_t length = 0;
  };

  std::vector<Token> tokens(std::string_view words) const;
  bool isNumberWord(const Token& token) const;
  std::optional<SpelledSpan> numberAt(const std::vector<Token>& tokens, std::size_t i, std::size_t longest);
  std::optional<SpelledSpan> minutesAt(const std::vector<Token>& tokens, std::size_t i, std::int64_t highest);
  void writeSpokenForms(std::vector<Token>& tokens);
  void writeNumbers(std::vector<Token>& tokens);
  void writeNames(std::vector<Token>& tokens) const;
  static bool isQuestion(const std::vector<Token>& tokens, std::size_t sentenceStart);

  std::shared_ptr<const NameBook> names_;
  SpelledNumbers numbers_;
  bool spokenPunctuation_;
};

}  // namespace vozeraz
