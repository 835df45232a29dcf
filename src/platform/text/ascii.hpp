#pragma once

#include <string>
#include <string_view>

namespace vozeraz {

// ASCII letters and their case, whatever the process locale: for keywords, file names, phone
// names and the recogniser's plain words, never for a user's own words (see lowercase()).
constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// `text` with its ASCII letters in lower (upper) case and every other byte as it is.
inline std::string asciiLowercase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = asciiLower(c);
  return lowered;
}
inline std::string asciiUppercase(std::string_view text) {
  std::string raised(text);
  for (char& c : raised) c = asciiUpper(c);
  return raised;
}

}  // namespace vozeraz
