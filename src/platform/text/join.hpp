#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vozeraz {

// Appends `piece` to `text`, after `separator` unless `text` is still empty: how words become a
// line, pieces a transcript, folders a list.
inline void appendJoined(std::string& text, std::string_view piece, std::string_view separator = " ") {
  if (!text.empty()) text += separator;
  text += piece;
}

// The pieces in order, `separator` between each two.
inline std::string joined(const std::vector<std::string>& pieces, std::string_view separator = " ") {
  std::string text;
  for (const std::string& piece : pieces) appendJoined(text, piece, separator);
  return text;
}

}  // namespace vozeraz
