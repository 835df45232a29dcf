/*
 * Parses a word list into ListedWord entries that carry their file and line number, and finds the
 * user's own list. Each line is cut at its first tab, names before it and phones after it, and
 * both halves go through the same white-space split. The first unusable line throws, so a caller
 * gets the whole list or nothing.
 */
#include "words/listed_words.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/files/file_check.hpp"
#include "platform/text/typed_text.hpp"

namespace vozeraz {
namespace {

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  std::istringstream in{std::string(text)};
  for (std::string part; in >> part;) parts.push_back(part);
  return parts;
}

}  // namespace

std::vector<ListedWord> readListedWords(const std::filesystem::path& file) {
  // An empty list is a list of no words: a user's own file may be emptied on purpose.
  if (const auto problem = fileProblem(file, /*emptyIsAProblem=*/false))
    throw WordListError("cannot read the word list " + file.string() + ": " + *problem);
  std::ifstream in(file);
  if (!in) throw WordListError("cannot read the word list " + file.string());
  std::vector<ListedWord> words;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank and comment lines count too, so that messages give the line's place in the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Removed before the "#" test, or a comment on the first line would be read as words.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a byte-order mark
    if (!isUtf8(line))
      throw WordListError(file.string() + " line " + std::to_string(number) + ": not UTF-8 text");
    const std::size_t tab = line.find('\t');
    const std::vector<std::string> names = split(line.substr(0, tab));
    // Leading spaces are already gone, so an indented "#" starts a comment too; one later in the
    // line is part of a name.
    if (names.empty() || names.front().front() == '#') {
      if (tab != std::string::npos && !split(line.substr(tab + 1)).empty() && names.empty())
        throw WordListError(file.string() + " line " + std::to_string(number) + ": a pronunciation without its word");
      continue;
    }
    std::vector<std::string> phones = tab == std::string::npos ? std::vector<std::string>{} : split(line.substr(tab + 1));
    if (!phones.empty() && names.size() > 1)
      throw WordListError(file.string() + " line " + std::to_string(number) +
                          ": a pronunciation is for one word, not \"" + line.substr(0, tab) + "\"");
    for (const std::string& name : names) words.push_back({name, phones, file.string(), number});
  }
  // getline stops the loop at the end of the file and on a read error alike; this keeps half a
  // list from passing as whole.
  if (in.bad()) throw WordListError("cannot read the word list " + file.string());
  return words;
}

std::optional<std::filesystem::path> userWordList() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path file;
  // An empty variable counts as unset. Once XDG_CONFIG_HOME is set, HOME is not tried, even when
  // no list is there.
  if (configHome && *configHome) file = std::filesystem::path(configHome) / "vozeraz/words";
  else if (home && *home) file = std::filesystem::path(home) / ".config/vozeraz/words";
  std::error_code error;
  if (file.empty() || !std::filesystem::exists(file, error)) return std::nullopt;
  return file;
}

}  // namespace vozeraz
