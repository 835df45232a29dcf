#include "dictation/transcript.hpp"

#include <algorithm>
#include <chrono>

#include "platform/text/join.hpp"
#include "platform/text/unicode_blanks.hpp"
#include "protocol/line_output.hpp"

namespace vozeraz {

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Transcript::Transcript(TimeSource now) : now_(std::move(now)), lastHeard_(now_()) {}

void Transcript::append(std::string_view text) {
  mainExecutor_.check();
  const std::string_view trimmed = trimBlanks(text, Blanks::any);
  if (trimmed.empty()) return;
  lastHeard_ = now_();
  if (pieces_.empty()) firstHeld_ = lastHeard_;
  pieces_.emplace_back(trimmed);
}

void Transcript::touch() {
  mainExecutor_.check();
  lastHeard_ = now_();
}

std::optional<std::string> Transcript::flushIfIdle(double idleSeconds) {
  mainExecutor_.check();
  if (pieces_.empty()) return std::nullopt;
  const double now = now_();
  const bool idle = now - lastHeard_ >= idleSeconds;
  const bool heldLong = now - firstHeld_ >= std::max(idleSeconds, longestHoldSeconds);  // NaN: false
  if (!idle && !heldLong) return std::nullopt;
  std::string flushed = text();
  pieces_.clear();
  return flushed;
}

std::string Transcript::text() const {
  mainExecutor_.check();
  return withLineFeedsAsSpaces(joined(pieces_));
}

}  // namespace vozeraz
