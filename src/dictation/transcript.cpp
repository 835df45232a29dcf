/*
 * Holds one channel's finished utterances until the caller takes them by polling flushIfIdle, or
 * reads them in place. Two clock readings decide a flush: the last speech heard, set by append and
 * touch, and the arrival of the oldest held utterance. A flush empties the list, so the next
 * append starts a new hold.
 */
#include "dictation/transcript.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/text/join.hpp"
#include "platform/text/unicode_blanks.hpp"
#include "protocol/line_output.hpp"

namespace vozeraz {

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// lastHeard_ reads the member because the parameter is already moved from; this relies on now_
// being declared first.
Transcript::Transcript(TimeSource now) : now_(std::move(now)), lastHeard_(now_()) {}

std::string joinedText(const std::vector<Utterance>& utterances) {
  std::vector<std::string> texts;
  for (const Utterance& utterance : utterances) texts.push_back(utterance.text);
  return withLineFeedsAsSpaces(joined(texts));
}

void Transcript::append(Utterance utterance) {
  mainExecutor_.check();
  const std::string_view trimmed = trimBlanks(utterance.text, Blanks::any);
  if (trimmed.empty()) return;
  // The view points into utterance.text, so a separate string is built before the assignment
  // replaces it.
  utterance.text = std::string(trimmed);
  lastHeard_ = now_();
  if (held_.empty()) firstHeld_ = lastHeard_;
  held_.push_back(std::move(utterance));
}

void Transcript::touch(double quietSeconds) {
  mainExecutor_.check();
  // The clamp keeps a negative quietSeconds from putting the last speech in the future.
  lastHeard_ = now_() - std::max(0.0, quietSeconds);
}

std::optional<std::vector<Utterance>> Transcript::flushIfIdle(double idleSeconds) {
  mainExecutor_.check();
  if (held_.empty()) return std::nullopt;
  const double now = now_();
  const bool idle = now - lastHeard_ >= idleSeconds;
  // With idleSeconds 2 and speech every second from 0, this turns true at 10. The argument order
  // matters: swapped, max would turn NaN into 10.
  const bool heldLong = now - firstHeld_ >= std::max(idleSeconds, longestHoldSeconds);  // NaN: false
  if (!idle && !heldLong) return std::nullopt;
  return std::exchange(held_, {});
}

const std::vector<Utterance>& Transcript::utterances() const {
  mainExecutor_.check();
  return held_;
}

std::string Transcript::text() const { return joinedText(utterances()); }

}  // namespace vozeraz
