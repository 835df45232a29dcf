#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/audio/audio_converter.hpp"
#include "platform/audio/audio_format.hpp"
#include "platform/audio/pcm_buffer.hpp"

namespace vozeraz {

// Converts a stream of buffers into one target format: a capture, a file read in blocks. The
// input format may change between buffers (capture follows the default device): a change ends
// the previous format's input, whose last frames come out first, and builds a converter for the
// new format. A call's output buffer has room for all its input (see outputCapacity); the
// resampler's filter delay comes out at drain(). One thread at a time.
class StreamConverter {
 public:
  // Receives each converted buffer, never empty, in order.
  using Deliver = std::function<void(PcmBuffer converted)>;

  explicit StreamConverter(const AudioFormat& target);
  ~StreamConverter();

  const AudioFormat& target() const { return target_; }

  // Converts `input` (any format) and hands out the result. Throws Failure when the input format
  // cannot be converted to the target (the first buffer of that format only: later buffers of the
  // same format are dropped, until another format comes), when an output buffer cannot be
  // allocated, or when the conversion fails.
  void convert(const PcmBuffer& input, const Deliver& deliver);

  // Ends the current input format: hands out the frames the converter still holds and forgets it,
  // so that the next buffer starts afresh. Throws Failure as convert() does.
  void drain(const Deliver& deliver);

  // How many converters convert() has built (or tried to build): one per change of input format.
  std::size_t converterBuilds() const { return converterBuilds_; }

 private:
  static constexpr std::uint32_t drainFrames = 4096;

  AudioFormat target_;
  std::optional<AudioFormat> input_;         // the format of the current converter's input
  std::unique_ptr<AudioConverter> converter_;  // null while input_ cannot be converted
  std::size_t converterBuilds_ = 0;
};

// Output frames a conversion from `inputRateHz` may produce for `frames` input frames:
// (output rate ÷ input rate) × frames + 1024, truncated; nothing when that is not a finite
// 32-bit count.
std::optional<std::uint32_t> outputCapacity(double outputRateHz, double inputRateHz, std::uint32_t frames);

}  // namespace vozeraz
