/*
 * Streams a recording through the pitch windows into one list of pitches and, only once the whole
 * file has been read, writes their count and median as a single line.
 */
#include "app/pitch_report.hpp"

#include <cstdint>
#include <vector>

#include "app/recording_reader.hpp"
#include "protocol/line_output.hpp"
#include "speakers/pitch_tracker.hpp"

namespace vozeraz {

int reportPitch(const std::string& path) {
  std::vector<double> pitches;
  // Lives outside the callback so that samples left over from one block can complete a window in
  // the next.
  PitchWindows windows;
  const auto failure =
      readRecording(path, [&](std::span<const float> samples) { windows.add(samples, reportRateHz, pitches); });
  if (failure) {
    emit("ERROR " + *failure);
    return 1;
  }
  if (const auto median = upperMedian(pitches)) {
    emit("PITCH windows=" + std::to_string(pitches.size()) +
         " median=" + std::to_string(static_cast<std::int64_t>(*median)));
  } else {
    emit("PITCH none");
  }
  return 0;
}

}  // namespace vozeraz
