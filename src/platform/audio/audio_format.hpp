#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vozeraz {

enum class SampleType { float32, int16, int32 };

std::size_t bytesPerSample(SampleType type);

// A PCM format: rate, channel count, sample type and layout. Two formats are equal when all four
// agree; a channel's converter is keyed on that equality.
struct AudioFormat {
  double sampleRateHz = 0;
  std::uint32_t channelCount = 0;
  SampleType sampleType = SampleType::float32;
  bool interleaved = true;

  bool operator==(const AudioFormat&) const = default;

  // One line such as "2 ch, 48000 Hz, Float32, interleaved" (the debug "format " line).
  std::string description() const;
};

}  // namespace vozeraz
