#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "words/listed_words.hpp"

namespace vozeraz {

// The listed words' spellings, for a recogniser that writes words its own way: wherever its text
// holds a listed word or phrase in another case ("postgresql", "Jana novak"), whole, it is
// written as listed. Immutable: any thread.
class ListedSpelling {
 public:
  explicit ListedSpelling(const std::vector<ListedWord>& words);

  std::string respelled(std::string_view text) const;
  bool empty() const { return spellings_.empty(); }

 private:
  struct Spelling {
    std::string lowered;  // the listed spelling in lower case, to find it by
    std::string listed;
  };
  std::vector<Spelling> spellings_;  // the longest first, so that a phrase wins over its words
};

}  // namespace vozeraz
