/*
 * Keeps fault messages behind READY: write() queues them until writeReady() has emitted it, then
 * sends them out directly. One lock covers both the check and the writing.
 */
#include "dictation/capture_stop_report.hpp"

#include "protocol/events.hpp"
#include "protocol/line_output.hpp"

namespace vozeraz {

void CaptureStopReport::stopped(const std::string& description) {
  std::lock_guard guard(lock_);
  if (stopReported_) return;
  stopReported_ = true;
  write(captureStoppedMessage(description));
}

void CaptureStopReport::interrupted(const std::string& source, const std::string& description) {
  std::lock_guard guard(lock_);
  if (stopReported_) return;  // nothing resumes after a stop
  write(captureInterruptedMessage(source, description));
}

void CaptureStopReport::dropped(const std::string& source, const std::string& description) {
  std::lock_guard guard(lock_);
  // Unlike an interruption, this is reported even after a stop.
  write("audio from the " + source + " dropped: " + description);
}

void CaptureStopReport::writeReady(std::string_view mode, std::string_view locale) {
  std::lock_guard guard(lock_);
  ready_ = true;
  emitReady(mode, locale);
  // Still under the lock, so held messages go out in order of arrival, ahead of newer ones.
  for (const std::string& message : held_) emitError(message);
  held_.clear();
}

void CaptureStopReport::write(const std::string& message) {
  if (ready_) emitError(message);
  else held_.push_back(message);
}

}  // namespace vozeraz
