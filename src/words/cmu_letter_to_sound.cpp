#include "words/cmu_letter_to_sound.hpp"

#include <algorithm>

#include "platform/text/ascii.hpp"

// flite's headers declare C functions without saying so.
extern "C" {
#include <flite/cst_lexicon.h>
#include <flite/cst_val.h>

// flite's CMU lexicon (libflite_cmulex), whose header is not installed.
cst_lexicon* cmu_lex_init(void);
}

namespace vozeraz {

std::vector<std::string> cmuLetterToSound(const std::string& word) {
  const std::string lower = asciiLowercase(word);
  const auto letter = [](char c) { return isAsciiLetter(c) || c == '\''; };
  if (lower.empty() || !std::all_of(lower.begin(), lower.end(), letter)) return {};
  static cst_lexicon* const lexicon = cmu_lex_init();
  cst_val* found = lex_lookup(lexicon, lower.c_str(), nullptr, nullptr);
  std::vector<std::string> phones;
  // flite writes "ae1", "ax0": the dictionary's phones in lower case with their stress, and AH
  // reduced as "ax".
  for (const cst_val* item = found; item; item = val_cdr(item)) {
    std::string phone = val_string(val_car(item));
    while (!phone.empty() && phone.back() >= '0' && phone.back() <= '9') phone.pop_back();
    if (phone == "ax") phone = "ah";
    if (!phone.empty()) phones.push_back(asciiUppercase(phone));
  }
  delete_val(found);
  return phones;
}

std::vector<std::string> spelledOutLetters(const std::string& acronym) {
  // The names of the letters as the CMU dictionary says them, A to Z.
  static const char* const names[26] = {"EY",   "B IY", "S IY", "D IY", "IY",        "EH F", "JH IY", "EY CH", "AY",
                                        "JH EY", "K EY", "EH L", "EH M", "EH N",      "OW",   "P IY",  "K Y UW", "AA R",
                                        "EH S", "T IY", "Y UW", "V IY", "D AH B AH L Y UW", "EH K S", "W AY", "Z IY"};
  const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (acronym.size() < 2 || acronym.size() > 6 || !std::all_of(acronym.begin(), acronym.end(), capital)) return {};
  std::vector<std::string> phones;
  for (const char letter : acronym) phones.emplace_back(names[letter - 'A']);
  return phones;
}

}  // namespace vozeraz
