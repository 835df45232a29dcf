#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio/pcm_buffer.hpp"

namespace vozeraz {

// A channel's pitch measurements: its converted audio cut into back-to-back windows of
// pitchWindowSize samples, one pitch per voiced window, kept until the next take(). add() runs
// on the channel's thread, take() on the main executor; `pitchLock` serialises them and is never
// held across anything else.
class PitchTracker {
 public:
  // Appends the buffer's first channel (float as is, 16-bit integers ÷ 32768, 32-bit integers
  // ÷ 2^31), then measures every whole window with the buffer's sample rate.
  void add(const PcmBuffer& buffer);

  // The median pitch since the last take (the upper middle value for an even count), or nothing;
  // empties both the pitches and the partial window.
  std::optional<double> take();

  // For tests: the samples waiting for a whole window, and how many pitches are held.
  std::vector<float> waitingSamples() const;
  std::size_t pitchCount() const;

 private:
  mutable std::mutex pitchLock;
  std::vector<float> pitchWindow;  // fewer than pitchWindowSize samples after every add()
  std::vector<double> pitches;
};

// The median of `values` by the rule above (element count / 2 of the sorted values).
std::optional<double> upperMedian(std::vector<double> values);

}  // namespace vozeraz
