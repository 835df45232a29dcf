/*
 * Turns locale text into the three strings a Locale holds. The constructor first canonicalises the
 * text, then derives the language tag and the language code from that identifier, so different
 * spellings of one locale end up with the same values. current() only picks and trims an
 * environment value before handing it to the same constructor.
 */
#include "platform/locale/locale.hpp"

#include <unicode/uloc.h>

#include <cstdlib>

namespace vozeraz {
namespace {

constexpr int32_t capacity = ULOC_FULLNAME_CAPACITY + 64;

// ICU's canonical identifier for text written either as a BCP-47 tag or as an ICU/POSIX id.
std::string canonicalIdentifier(std::string_view text) {
  const std::string input(text);
  char buffer[capacity];
  UErrorCode status = U_ZERO_ERROR;
  int32_t parsed = 0;
  const int32_t length = uloc_forLanguageTag(input.c_str(), buffer, capacity, &parsed, &status);
  // A tag parsed only in part does not count: the whole input must be consumed, otherwise the text
  // is tried as an ICU id below.
  if (U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING && parsed == static_cast<int32_t>(input.size()) &&
      length > 0) {
    return std::string(buffer, static_cast<size_t>(length));
  }
  // ICU calls return at once when the status already holds a failure, so it is reset before each
  // new attempt.
  status = U_ZERO_ERROR;
  const int32_t canonical = uloc_canonicalize(input.c_str(), buffer, capacity, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return {};
  return std::string(buffer, static_cast<size_t>(canonical));
}

}  // namespace

Locale::Locale(std::string_view identifierText) : identifier_(canonicalIdentifier(identifierText)) {
  char buffer[capacity];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uloc_toLanguageTag(identifier_.c_str(), buffer, capacity, false, &status);
  // On failure the tag stays empty; nothing is thrown.
  if (U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING) bcp47_.assign(buffer, static_cast<size_t>(length));
  status = U_ZERO_ERROR;
  length = uloc_getLanguage(identifier_.c_str(), buffer, capacity, &status);
  if (U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING && length > 0)
    languageCode_.emplace(buffer, static_cast<size_t>(length));
}

Locale Locale::current() {
  std::string value;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    // A variable set to the empty string counts as unset, and the next one is tried.
    if (v && *v) {
      value = v;
      break;
    }
  }
  // "de_DE.UTF-8@euro" becomes "de_DE". Cutting before the comparison lets "C.UTF-8" count as "C".
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") value = "en_US_POSIX";
  return Locale(value);
}

}  // namespace vozeraz
