#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/audio/audio_format.hpp"

namespace vozeraz {

// The sample type that stores as T: float, std::int16_t or std::int32_t.
template <class T>
constexpr SampleType sampleTypeOf() {
  static_assert(std::is_same_v<T, float> || std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t>);
  if constexpr (std::is_same_v<T, float>) return SampleType::float32;
  else if constexpr (std::is_same_v<T, std::int16_t>) return SampleType::int16;
  else return SampleType::int32;
}

// Samples of one format with a fixed frame capacity and a frame length (the frames present).
// Interleaved buffers keep all channels in one block (stride = channel count); deinterleaved ones
// keep channel c at c × capacity (stride 1). Not thread-safe; a buffer moves between threads whole.
class PcmBuffer {
 public:
  // Largest buffer this layer allocates, in bytes; bigger requests are refused, not attempted.
  static constexpr std::size_t maxBytes = std::size_t{1} << 30;

  // nullopt when the format is unusable (no channels, rate not above 0) or the size is absurd.
  static std::optional<PcmBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);

  const AudioFormat& format() const { return format_; }
  std::uint32_t frameCapacity() const { return frameCapacity_; }
  std::uint32_t frameLength() const { return frameLength_; }
  void setFrameLength(std::uint32_t frames);  // clamped to the capacity

  // Distance between two samples of one channel, in samples.
  std::size_t stride() const { return format_.interleaved ? format_.channelCount : 1; }

  // The first sample of channel c; T must be the format's sample type (asserted).
  template <class T>
  T* channelData(std::uint32_t c) {
    assert(sampleTypeOf<T>() == format_.sampleType);
    return reinterpret_cast<T*>(bytes_.data()) + channelOffset(c);
  }
  template <class T>
  const T* channelData(std::uint32_t c) const {
    assert(sampleTypeOf<T>() == format_.sampleType);
    return reinterpret_cast<const T*>(bytes_.data()) + channelOffset(c);
  }

  // The storage as bytes, for copying whole interleaved frames in and out.
  std::byte* bytes() { return bytes_.data(); }

 private:
  PcmBuffer(const AudioFormat& format, std::uint32_t capacity, std::size_t bytes);
  std::size_t channelOffset(std::uint32_t c) const;

  AudioFormat format_;
  std::uint32_t frameCapacity_;
  std::uint32_t frameLength_ = 0;
  std::vector<std::byte> bytes_;  // sized in whole 4-byte words, so any sample type aligns
};

}  // namespace vozeraz
