#pragma once

#include <memory>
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

  std::vector<Token> tokens(std::string_view words) const;
  void writeNumbers(std::vector<Token>& tokens);
  void writeNames(std::vector<Token>& tokens) const;
  static bool isQuestion(const std::vector<Token>& tokens, std::size_t sentenceStart);

  std::shared_ptr<const NameBook> names_;
  SpelledNumbers numbers_;
  bool spokenPunctuation_;
};

}  // namespace vozeraz
