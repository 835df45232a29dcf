#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace vozeraz {

inline std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Whether the partial result `later` takes back one of the words `earlier` showed before its last
// two (those two may still change as the speaker goes on).
inline bool takesBack(const std::string& earlier, const std::string& later) {
  const std::vector<std::string> a = wordsOf(earlier), b = wordsOf(later);
  for (std::size_t i = 0; i + 2 < a.size(); ++i)
    if (i >= b.size() || a[i] != b[i]) return true;
  return false;
}

}  // namespace vozeraz
