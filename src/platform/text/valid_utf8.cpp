/*
 * Copies a byte string one character at a time through ICU's decoder, keeping well-formed
 * sequences byte for byte.
 */
#include "platform/text/valid_utf8.hpp"

#include <unicode/utf8.h>

namespace vozeraz {

std::string validUtf8(std::string_view bytes) {
  std::string valid;
  valid.reserve(bytes.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    // Moves i past what it consumed; c is negative for an ill-formed sequence.
    U8_NEXT(data, i, length, c);
    if (c < 0) valid += "\xEF\xBF\xBD";
    else valid.append(bytes.substr(start, i - start));
  }
  return valid;
}

}  // namespace vozeraz
