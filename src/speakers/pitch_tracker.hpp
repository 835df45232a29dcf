#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio/pcm_buffer.hpp"

namespace vozeraz {

// Back-to-back windows of pitchWindowSize samples over a stream of mono samples (−1.0 to 1.0),
// windows running across calls: the pitch of each voiced window is appended to `pitches`. One
// thread at a time.
class PitchWindows {
 public:
  void add(std::span<const float> samples, double rateHz, std::vector<double>& pitches);
  void clear() { waiting_.clear(); }
  const std::vector<float>& waiting() const { return waiting_; }  // fewer than pitchWindowSize samples

 private:
  std::vector<float> waiting_;
};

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
  PitchWindows windows;
  std::vector<float> samples;  // the buffer as floats, kept to spare an allocation per add()
  std::vector<double> pitches;
};

// The median of `values` by the rule above (element count / 2 of the sorted values).
std::optional<double> upperMedian(std::vector<double> values);

}  // namespace vozeraz
