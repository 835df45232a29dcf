/*
 * Checks that bytes are well-formed UTF-8 and replaces typographic marks by plain ones. Both walk
 * the text by byte index, but the check decodes each character while the replacement only compares
 * byte sequences.
 */
#include "platform/text/typed_text.hpp"

#include <array>
#include <utility>

namespace vozeraz {

bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // C0 and C1 could only begin overlong forms, and F5 upwards would pass U+10FFFF, so neither is
    // accepted as a lead byte.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, point = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, point = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, point = lead & 0x07;
    else return false;
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 AB gives 0x03, then 0x03 << 6 | 0x2B = 0xEB,
      // which is "ë".
      point = (point << 6) | (next & 0x3F);
    }
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    // The lead byte alone does not rule out every overlong form: E0 80 80 decodes to 0, below the
    // 0x800 that three bytes require.
    if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string plainPunctuation(std::string_view text) {
  static const std::array<std::pair<std::string_view, std::string_view>, 11> marks{{
      {"\uFEFF", ""},
      {"\u2019", "'"},
      {"\u2018", "'"},
      {"\u02BC", "'"},
      {"\u201C", "\""},
      {"\u201D", "\""},
      {"\u201E", "\""},
      {"\u2011", "-"},
      {"\u2010", "-"},
      {"\u2013", " "},
      {"\u2014", " "},
  }};
  std::string plain;
  // No replacement is longer than its mark, so this is enough for the whole result.
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      for (const auto& [mark, with] : marks) {
        if (text.substr(i, mark.size()) != mark) continue;
        plain += with;
        i += mark.size();
        replaced = true;
        break;
      }
    }
    // Other characters are copied byte by byte. A continuation byte cannot start a match, because
    // each mark begins with a lead byte.
    if (!replaced) plain += text[i++];
  }
  return plain;
}

}  // namespace vozeraz
