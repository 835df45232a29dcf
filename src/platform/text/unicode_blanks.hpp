#pragma once

#include <cstddef>
#include <string_view>

namespace vozeraz {

// Which blanks to recognise in UTF-8 text.
// - horizontal: tab and the Unicode space separators (general category Zs);
// - any: those, and the line and paragraph breaks (U+000A–U+000D, U+0085, U+2028, U+2029).
enum class Blanks { horizontal, any };

// The byte length of the blank at the front (or end) of `text`, or 0 when it starts (ends) with
// anything else, a cut character included.
std::size_t leadingBlankLength(std::string_view text, Blanks which);
std::size_t trailingBlankLength(std::string_view text, Blanks which);

// `text` without the blanks at both ends.
std::string_view trimBlanks(std::string_view text, Blanks which);

}  // namespace vozeraz
