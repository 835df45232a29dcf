#include "speech/listed_spelling.hpp"

#include <algorithm>

#include "platform/text/lower_case.hpp"

namespace vozeraz {
namespace {

// A byte that continues a word: a letter or digit of ASCII, or any byte of a character beyond it.
bool isWordByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

ListedSpelling::ListedSpelling(const std::vector<ListedWord>& words) {
  for (const ListedWord& word : words)
    if (!word.spelling.empty()) spellings_.push_back({lowercase(word.spelling), word.spelling});
  std::stable_sort(spellings_.begin(), spellings_.end(),
                   [](const Spelling& a, const Spelling& b) { return a.lowered.size() > b.lowered.size(); });
}

std::string ListedSpelling::respelled(std::string_view text) const {
  if (spellings_.empty()) return std::string(text);
  // Lower case keeps the byte offsets only where case changes no character's length; where it
  // does not, the text is left as it is rather than respelled in the wrong place.
  const std::string lowered = lowercase(text);
  if (lowered.size() != text.size()) return std::string(text);
  std::string result(text);
  std::vector<bool> respelled(text.size(), false);  // bytes a longer listed spelling took
  for (const Spelling& spelling : spellings_) {
    if (spelling.lowered.size() != spelling.listed.size()) continue;
    for (std::size_t at = lowered.find(spelling.lowered); at != std::string::npos;
         at = lowered.find(spelling.lowered, at + 1)) {
      const std::size_t end = at + spelling.lowered.size();
      const bool whole = (at == 0 || !isWordByte(lowered[at - 1])) && (end == lowered.size() || !isWordByte(lowered[end]));
      if (!whole || std::any_of(respelled.begin() + static_cast<std::ptrdiff_t>(at),
                                respelled.begin() + static_cast<std::ptrdiff_t>(end), [](bool taken) { return taken; }))
        continue;
      result.replace(at, spelling.listed.size(), spelling.listed);
      std::fill(respelled.begin() + static_cast<std::ptrdiff_t>(at), respelled.begin() + static_cast<std::ptrdiff_t>(end), true);
    }
  }
  return result;
}

}  // namespace vozeraz
