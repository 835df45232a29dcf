/*
 * Collects the pieces of recognised text and hands them out joined once the channel has been quiet
 * long enough. append() trims and stores a piece and restarts the idle time, touch() only restarts
 * it, and flushIfIdle() measures from that moment, returns what text() builds and empties the
 * store. Blank text is dropped before it is stored, so no piece is ever empty.
 */
#include "speech/transcript.hpp"

#include <chrono>

namespace vozeraz {
namespace {

// The length of the Unicode white space or line break (general category Z, tab, U+000A–U+000D,
// U+0085) encoded in UTF-8 at the front (or, with `back`, at the end) of `s`; 0 if none.
std::size_t blankLength(std::string_view s, bool back) {
  static constexpr std::string_view blanks[] = {
      "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
      "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
      "\u3000"};
  for (std::string_view blank : blanks) {
    if (s.size() < blank.size()) continue;
    if ((back ? s.substr(s.size() - blank.size()) : s.substr(0, blank.size())) == blank) return blank.size();
  }
  return 0;
}

// The result is a view into the caller's text, so append() copies it into a string. Both loops end
// on all-blank text because blankLength() gives 0 for an empty view.
std::string_view trimBlanks(std::string_view s) {
  while (std::size_t n = blankLength(s, false)) s.remove_prefix(n);
  while (std::size_t n = blankLength(s, true)) s.remove_suffix(n);
  return s;
}

}  // namespace

double wallClockSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// lastHeard_ reads the clock through clock_, which must therefore stay declared before it in the
// class.
Transcript::Transcript(Clock clock) : clock_(std::move(clock)), lastHeard_(clock_()) {}

void Transcript::append(std::string_view text) {
  const std::string_view trimmed = trimBlanks(text);
  if (trimmed.empty()) return;
  pieces_.emplace_back(trimmed);
  lastHeard_ = clock_();
}

void Transcript::touch() { lastHeard_ = clock_(); }

std::optional<std::string> Transcript::flushIfIdle(double idleSeconds) {
  if (pieces_.empty()) return std::nullopt;
  const double elapsed = clock_() - lastHeard_;
  // Written as a negated >= so that NaN, which fails the comparison, flushes nothing; a clock set
  // back gives a negative time and also waits.
  if (!(elapsed >= idleSeconds)) return std::nullopt;
  std::string flushed = text();
  pieces_.clear();
  return flushed;
}

std::string Transcript::text() const {
  std::string joined;
  for (const std::string& piece : pieces_) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  for (char& c : joined)
    if (c == '\n') c = ' ';
  return joined;
}

}  // namespace vozeraz
