/*
 * Fills the name book from a dictionary file and ICU's place names, and creates the writer that
 * uses it. Both entry points check for English first: another language gets an empty book and no
 * writer. Single words and multi-word names go into separate maps, keyed by their ASCII lower-case
 * form so that recognised words can be looked up directly.
 */
#include "writing/written_text.hpp"

#include <algorithm>
#include <fstream>
#include <unordered_set>

#include "writing/place_names.hpp"
#include "platform/text/ascii.hpp"
#include "writing/english_writer.hpp"

namespace vozeraz {
namespace {

bool isEnglish(const Locale& locale) { return locale.languageCode() == std::optional<std::string>("en"); }

// Letters, apostrophes, dots and hyphens of ASCII only: the words a recogniser can give.
bool plainWord(std::string_view word) {
  if (word.empty()) return false;
  for (const char c : word)
    if (!isAsciiLetter(c) && c != '\'' && c != '.' && c != '-') return false;
  return true;
}

// The lower-case form may come before or after the capitalised one, so removal waits until the
// whole list is read: with "Bill" and "bill" neither stays. A file that can't be opened gives no
// lines and adds nothing.
void readWordList(const std::filesystem::path& path, NameBook& book) {
  std::ifstream in(path);
  std::unordered_set<std::string> lowerCase;  // words the list also writes in lower case
  for (std::string word; std::getline(in, word);) {
    if (!plainWord(word)) continue;
    std::string lower = asciiLowercase(word);
    if (lower == word) lowerCase.insert(std::move(lower));
    else book.words.emplace(std::move(lower), word);
  }
  for (const std::string& word : lowerCase) book.words.erase(word);
}

void readPlaceNames(const Locale& locale, NameBook& book) {
  for (const std::string& name : placeNames(locale)) {
    // Starts true only for names with a space: "New York" is kept and counts two words, while
    // "Paris" is passed over.
    bool plain = name.find(' ') != std::string::npos;
    std::size_t words = 1;
    for (const char c : name) {
      if (c == ' ') ++words;
      else plain = plain && (isAsciiLetter(c) || c == '\'' || c == '-');
    }
    if (!plain) continue;
    book.phrases.emplace(asciiLowercase(name), name);
    book.longestPhrase = std::max(book.longestPhrase, words);
  }
}

}  // namespace

std::shared_ptr<const NameBook> loadNameBook(const Locale& locale, const std::filesystem::path& wordLists) {
  auto book = std::make_shared<NameBook>();
  if (!isEnglish(locale)) return book;
  const std::string region = locale.bcp47().size() > 3 ? locale.bcp47().substr(3, 2) : "";
  const bool british = region == "GB" || region == "IE" || region == "AU" || region == "NZ";
  readWordList(wordLists / (british ? "british-english" : "american-english"), *book);
  readPlaceNames(locale, *book);
  return book;
}

std::unique_ptr<TextWriter> makeTextWriter(const Locale& locale, std::shared_ptr<const NameBook> names,
                                           bool spokenPunctuation) {
  if (!isEnglish(locale) || !names) return nullptr;
  return std::make_unique<EnglishWriter>(locale, std::move(names), spokenPunctuation);
}

}  // namespace vozeraz
