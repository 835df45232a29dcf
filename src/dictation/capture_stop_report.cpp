/*
 * Sends each fault through write(), which emits it at once when READY is out and otherwise holds
 * it for writeReady() to emit in arrival order.
 */
#include "dictation/capture_stop_report.hpp"

#include "protocol/events.hpp"
#include "protocol/line_output.hpp"

namespace vozeraz {

void CaptureStopReport::stopped(const std::string& description) {
  std::lock_guard guard(lock_);
  if (stopReported_) return;
  stopReported_ = true;
  write(ErrorCode::captureStopped, captureStoppedMessage(description));
}

void CaptureStopReport::interrupted(const std::string& source, const std::string& description) {
  std::lock_guard guard(lock_);
  if (stopReported_) return;  // nothing resumes after a stop
  write(ErrorCode::captureInterrupted, captureInterruptedMessage(source, description));
}

// Not silenced by an earlier stop: buffers captured before it may still fail to convert
// afterwards.
void CaptureStopReport::dropped(const std::string& source, const std::string& description) {
  std::lock_guard guard(lock_);
  write(ErrorCode::audioDropped, "audio from the " + source + " dropped: " + description);
}

void CaptureStopReport::writeReady(std::string_view mode, std::string_view locale) {
  std::lock_guard guard(lock_);
  ready_ = true;
  emitReady(mode, locale);
  // An interruption and then a stop held here come out as READY, interrupted, stopped.
  for (const auto& [code, message] : held_) emitError(code, message);
  held_.clear();
}

// Must not lock: its callers already hold the non-recursive mutex.
void CaptureStopReport::write(ErrorCode code, const std::string& message) {
  if (ready_) emitError(code, message);
  else held_.emplace_back(code, message);
}

}  // namespace vozeraz
