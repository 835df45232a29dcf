#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace vozeraz {

// The frames speechFrames() judges a recording by.
inline constexpr std::chrono::milliseconds speechFrameLength{10};

// Which frames of a whole recording (mono 16-bit) hold speech: those louder than three times its
// quiet (the tenth percentile of their levels), and than -60 dBFS.
std::vector<bool> speechFrames(std::span<const std::int16_t> samples, double sampleRateHz);

// The seconds of a recording that hold speech (see speechFrames): silence before, between and
// after the words does not count.
double speechSeconds(std::span<const std::int16_t> samples, double sampleRateHz);

}  // namespace vozeraz
