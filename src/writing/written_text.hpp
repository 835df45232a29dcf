#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/locale/locale.hpp"

namespace vozeraz {

// How a recogniser's words reach its results: as written text (capitals, digits, sentence
// marks; `spokenPunctuation` also turns "comma" or "question mark" into the mark), or as the
// recogniser's bare words.
struct WritingOptions {
  bool written = true;
  bool spokenPunctuation = false;  // for the user's own voice, never the remote side
};

// The names a language writes with capitals: single words that a dictionary of the language
// knows only capitalised ("friday" → "Friday", "nasa" → "NASA"; not "may" or "bill", which it
// also knows in lower case), and names of several words ("new york" → "New York"). Read once,
// shared by every channel's writer; immutable.
struct NameBook {
  std::unordered_map<std::string, std::string> words;      // lower case → as written
  std::unordered_map<std::string, std::string> phrases;    // lower-case words joined by spaces → as written
  std::size_t longestPhrase = 0;                            // in words
};

// The name book of a locale: the word list of its language in `wordLists` (british-english for
// en-GB, en-IE, en-AU and en-NZ, american-english otherwise; none when absent) and ICU's names of
// places. Empty for a language other than English.
std::shared_ptr<const NameBook> loadNameBook(const Locale& locale,
                                             const std::filesystem::path& wordLists = "/usr/share/dict");

// Turns a recogniser's words (lower case, separated by spaces) into written text by the rules of
// a language. One writer per recogniser: it runs on the decoder thread, one call at a time.
class TextWriter {
 public:
  virtual ~TextWriter() = default;
  virtual std::string write(std::string_view words) = 0;
};

// The writer for the locale's language, or nullptr when the language has no rules here: its
// text then passes unchanged.
std::unique_ptr<TextWriter> makeTextWriter(const Locale& locale, std::shared_ptr<const NameBook> names,
                                           bool spokenPunctuation);

}  // namespace vozeraz
