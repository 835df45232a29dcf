#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace vozeraz {

// Writes "READY" and the "ERROR capture stopped: …" line of a capture that stops by itself, in
// that order whatever the threads: a capture that stops between its start and READY is reported
// right after READY, so that nothing but a fatal ERROR ever comes before READY. One report per
// session; later stops are left out.
class CaptureStopReport {
 public:
  // The capture stopped by itself, with the system's description. Capture thread (any thread).
  void stopped(const std::string& description);

  // Writes "READY", then a stop that came before it. Main executor, once.
  void writeReady();

 private:
  std::mutex lock_;  // held while writing, so READY and the report cannot swap
  bool ready_ = false;
  bool reported_ = false;
  std::optional<std::string> held_;
};

}  // namespace vozeraz
