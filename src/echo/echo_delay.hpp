#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vozeraz {

// How far behind the far end its echo reaches the microphone, and how surely.
struct EchoDelay {
  int samples = 0;         // the near-end index of a sound minus its far-end index
  double correlation = 0;  // of the two envelopes at that lag, −1 to 1
};

// The lag from `minSamples` to `maxSamples` at which the microphone's audio `near` best follows
// the system audio `far`, by the correlation of their loudness envelopes (1 ms steps, so within a
// millisecond or two; reverberation moves no peak). `far[j]` is the far-end sample whose index is
// that of `near[0]` minus `maxSamples` plus j, so `far` holds near.size() + maxSamples −
// minSamples samples. Nothing when the far end is too quiet to leave an echo, or the spans are too
// short to say.
std::optional<EchoDelay> estimateEchoDelay(std::span<const std::int16_t> near, std::span<const std::int16_t> far,
                                           double sampleRateHz, int minSamples, int maxSamples);

}  // namespace vozeraz
