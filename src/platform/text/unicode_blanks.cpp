/*
 * Recognises Unicode blanks at either end of UTF-8 text by comparing bytes with a table, without
 * decoding. The two length functions share one search, and trimBlanks() repeats them until they
 * return 0.
 */
#include "platform/text/unicode_blanks.hpp"

namespace vozeraz {
namespace {

struct Blank {
  std::string_view utf8;
  bool horizontal;
};

// Entries marked false are the line and paragraph breaks, which match only under Blanks::any.
constexpr Blank blanks[] = {
    {"\t", true},      {" ", true},       {"\u00A0", true},  {"\u1680", true},  {"\u2000", true},
    {"\u2001", true},  {"\u2002", true},  {"\u2003", true},  {"\u2004", true},  {"\u2005", true},
    {"\u2006", true},  {"\u2007", true},  {"\u2008", true},  {"\u2009", true},  {"\u200A", true},
    {"\u202F", true},  {"\u205F", true},  {"\u3000", true},  {"\n", false},     {"\v", false},
    {"\f", false},     {"\r", false},     {"\u0085", false}, {"\u2028", false}, {"\u2029", false}};

// UTF-8 is self-synchronising, so at most one entry matches at either end.
std::size_t blankLength(std::string_view text, Blanks which, bool atEnd) {
  for (const Blank& blank : blanks) {
    // A skipped break counts as ordinary text, so a horizontal trim of " \n a" stops at "\n a".
    if (which == Blanks::horizontal && !blank.horizontal) continue;
    // Keeps the subtraction below from wrapping; empty text matches no entry and gives 0.
    if (text.size() < blank.utf8.size()) continue;
    const std::string_view part =
        atEnd ? text.substr(text.size() - blank.utf8.size()) : text.substr(0, blank.utf8.size());
    if (part == blank.utf8) return blank.utf8.size();
  }
  return 0;
}

}  // namespace

std::size_t leadingBlankLength(std::string_view text, Blanks which) { return blankLength(text, which, false); }

std::size_t trailingBlankLength(std::string_view text, Blanks which) { return blankLength(text, which, true); }

// Takes off one blank per step, so "\r\n" needs two. Text made only of blanks ends up empty. The
// result is a view into the caller's storage and must not outlive it.
std::string_view trimBlanks(std::string_view text, Blanks which) {
  while (std::size_t n = leadingBlankLength(text, which)) text.remove_prefix(n);
  while (std::size_t n = trailingBlankLength(text, which)) text.remove_suffix(n);
  return text;
}

}  // namespace vozeraz
