#pragma once

#include <string>
#include <string_view>

namespace vozeraz {

// `text` with the ASCII capitals A–Z lower-cased and every other byte as it is, whatever the
// process locale: for keywords and file names, never for a user's words.
inline std::string asciiLowercase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

}  // namespace vozeraz
