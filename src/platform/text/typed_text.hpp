#pragma once

#include <string>
#include <string_view>

namespace vozeraz {

// Whether `text` is well-formed UTF-8 (no cut, overlong or surrogate sequences).
bool isUtf8(std::string_view text);

// Text as people type it, with the marks that word lookups know: a byte-order mark dropped,
// curly and modifier apostrophes (’ ‘ ʼ) as ', curly quotes (“ ” „) as ", a non-breaking hyphen
// as -, and en and em dashes (– —), which stand between words, as spaces. Everything else
// as it is. UTF-8 in and out.
std::string plainPunctuation(std::string_view text);

}  // namespace vozeraz
