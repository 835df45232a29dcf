#include "dictation/capture_stop_report.hpp"

#include "protocol/line_output.hpp"

namespace vozeraz {

void CaptureStopReport::stopped(const std::string& description) {
  std::lock_guard guard(lock_);
  if (reported_ || held_) return;
  if (!ready_) {
    held_ = description;
    return;
  }
  reported_ = true;
  emit("ERROR capture stopped: " + description);
}

void CaptureStopReport::writeReady() {
  std::lock_guard guard(lock_);
  ready_ = true;
  emit("READY");
  if (held_) {
    reported_ = true;
    emit("ERROR capture stopped: " + *held_);
    held_.reset();
  }
}

}  // namespace vozeraz
