#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/events.hpp"

namespace vozeraz {

// Writes "READY" and the ERROR lines of capture and audio faults in that order whatever the threads: a
// fault between the start of capture and READY is reported right after READY, so that nothing
// but a fatal ERROR ever comes before READY.
//   - "ERROR capture stopped: …": a capture that stopped by itself; one per session, later
//     stops are left out.
//   - "ERROR capture of the microphone interrupted: …" (or of the system audio): a source that
//     lost its device; capture resumes by itself when a usable one comes back. The capture
//     reports each outage once.
class CaptureStopReport {
 public:
  // The capture stopped by itself, with the system's description. Capture thread (any thread).
  void stopped(const std::string& description);

  // Capture of `source` ("microphone", "system audio") waits for a usable device, with why.
  // Any thread.
  void interrupted(const std::string& source, const std::string& description);

  // Audio of `source` was dropped (it could not be converted), with why: "ERROR audio from the
  // SOURCE dropped: …". The channel reports it once. Any thread.
  void dropped(const std::string& source, const std::string& description);

  // Writes "READY" (`mode` and `locale` go into its JSON form), then the faults that came
  // before it. Main executor, once.
  void writeReady(std::string_view mode, std::string_view locale);

 private:
  void write(ErrorCode code, const std::string& message);  // under lock_

  std::mutex lock_;  // held while writing, so READY and the reports cannot swap
  bool ready_ = false;
  bool stopReported_ = false;
  std::vector<std::pair<ErrorCode, std::string>> held_;  // the faults that came before READY
};

}  // namespace vozeraz
