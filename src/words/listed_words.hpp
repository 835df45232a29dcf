#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.hpp"

namespace vozeraz {

// A word or name the user or the host listed so that the recogniser knows it: written as it
// should appear ("Priyanka", "PostgreSQL"), with its pronunciation in the model's phones when the
// list gives one ("OW K AA NG K W OW"; empty otherwise), and where it was listed, for messages.
struct ListedWord {
  std::string spelling;
  std::vector<std::string> phones;
  std::string file;
  int line = 0;
};

// A list that cannot be used: an unreadable file, or a line that says nothing usable. The
// description names the file and, for a line, its number.
class WordListError : public Failure {
 public:
  using Failure::Failure;
};

// Reads a word list: one word or name per line, optionally a tab and its phones separated by
// spaces. Blank lines and lines starting with "#" are ignored; a name of several words ("Anouk
// de Vries") lists each of them. Throws WordListError.
std::vector<ListedWord> readListedWords(const std::filesystem::path& file);

// The user's own word list when it exists: $XDG_CONFIG_HOME/vozeraz/words, by default
// ~/.config/vozeraz/words.
std::optional<std::filesystem::path> userWordList();

// The most words a session takes from all of its lists together.
inline constexpr std::size_t maxListedWords = 10000;

}  // namespace vozeraz
