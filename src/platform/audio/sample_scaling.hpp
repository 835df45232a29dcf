#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/audio/pcm_buffer.hpp"

namespace vozeraz {

// The one scaling between integer samples and float samples in −1.0 to 1.0: a 16-bit integer is
// divided by 2^15, a 32-bit one by 2^31; floats are taken as they are.
inline float sampleToFloat(float v) { return v; }
inline float sampleToFloat(std::int16_t v) { return static_cast<float>(v) / 32768.0f; }
inline float sampleToFloat(std::int32_t v) { return static_cast<float>(static_cast<double>(v) / 2147483648.0); }

// The inverse for integer samples: rounded to nearest, clamped to the type's range; NaN becomes
// the lowest value.
template <class T>
T floatToSample(float v) {
  static_assert(std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t>);
  constexpr double scale = std::is_same_v<T, std::int16_t> ? 32768.0 : 2147483648.0;
  const double scaled = std::nearbyint(static_cast<double>(v) * scale);
  if (!(scaled >= -scale)) return static_cast<T>(-scale);
  if (scaled > scale - 1) return static_cast<T>(scale - 1);
  return static_cast<T>(scaled);
}

// One sample of channel `c` at `frame`, as a float.
inline float sampleAsFloat(const PcmBuffer& buffer, std::uint32_t c, std::size_t frame) {
  const std::size_t i = frame * buffer.stride();
  switch (buffer.format().sampleType) {
    case SampleType::float32: return sampleToFloat(buffer.channelData<float>(c)[i]);
    case SampleType::int16: return sampleToFloat(buffer.channelData<std::int16_t>(c)[i]);
    case SampleType::int32: return sampleToFloat(buffer.channelData<std::int32_t>(c)[i]);
  }
  return 0;
}

// Channel `c` of the buffer's frames (frameLength() of them) written to `out` as floats.
inline void copyChannelAsFloat(const PcmBuffer& buffer, std::uint32_t c, float* out) {
  const std::size_t frames = buffer.frameLength();
  const std::size_t stride = buffer.stride();
  auto copy = [&](const auto* in) {
    for (std::size_t f = 0; f < frames; ++f) out[f] = sampleToFloat(in[f * stride]);
  };
  switch (buffer.format().sampleType) {
    case SampleType::float32: copy(buffer.channelData<float>(c)); break;
    case SampleType::int16: copy(buffer.channelData<std::int16_t>(c)); break;
    case SampleType::int32: copy(buffer.channelData<std::int32_t>(c)); break;
  }
}

}  // namespace vozeraz
