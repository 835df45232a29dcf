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

}  // namespace vozeraz
