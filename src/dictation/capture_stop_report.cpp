#include "dictation/capture_stop_report.hpp"

#include "protocol/line_output.hpp"

namespace vozeraz {

void CaptureStopReport::stopped(const std::string& description) {
  std::lock_guard guard(lock_);
  if (stopReported_) return;
  stopReported_ = true;
  write(captureStoppedLine(description));
}

void CaptureStopReport::interrupted(const std::string& source, const std::string& description) {
  std::lock_guard guard(lock_);
  if (stopReported_) return;  // nothing resumes after a stop
  write(captureInterruptedLine(source, description));
}

void CaptureStopReport::dropped(const std::string& source, const std::string& description) {
  std::lock_guard guard(lock_);
  write("ERROR audio from the " + source + " dropped: " + description);
}

void CaptureStopReport::writeReady() {
  std::lock_guard guard(lock_);
  ready_ = true;
  emit("READY");
  for (const std::string& line : held_) emit(line);
  held_.clear();
}

void CaptureStopReport::write(const std::string& line) {
  if (ready_) emit(line);
  else held_.push_back(line);
}

}  // namespace vozeraz
