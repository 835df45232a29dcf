/*
 * Lowercases UTF-8 through ICU's UTF-16 strings with the root locale, so no language's special
 * casing applies.
 */
#include "platform/text/lower_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vozeraz {

std::string lowercase(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // fromUTF8 puts U+FFFD in place of invalid bytes; text that already contains that character also
  // comes back unchanged.
  if (text.isBogus() || text.indexOf(static_cast<char16_t>(0xFFFD)) >= 0) return std::string(utf8);
  std::string lowered;
  text.toLower(icu::Locale::getRoot()).toUTF8String(lowered);
  return lowered;
}

}  // namespace vozeraz
