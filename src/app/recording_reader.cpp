/*
 * Decodes an audio file block by block, converts it to one fixed format and passes the pieces on
 * as they are made. Failures while opening, reading or converting are caught and returned as text.
 * Pieces may already have been delivered by then, so a caller must discard its result when a
 * message comes back.
 */
#include "app/recording_reader.hpp"

#include <cstdint>

#include "platform/audio/audio_file.hpp"
#include "platform/audio/stream_converter.hpp"
#include "platform/failure.hpp"

namespace vozeraz {

std::optional<std::string> readRecording(const std::string& path,
                                         const std::function<void(std::span<const float>)>& measure) {
  std::optional<AudioFile> file;
  try {
    file.emplace(path);
  } catch (const Failure& error) {
    return "cannot read " + path + ": " + error.description();
  }
  const AudioFormat target{reportRateHz, 1, SampleType::float32, false};
  if (!AudioConverter::make(file->processingFormat(), target)) return "cannot convert";
  StreamConverter converter(target);
  // The span points into converted, which is gone once this returns, so measure has to copy what
  // it wants to keep.
  const auto take = [&](PcmBuffer converted) {
    measure(std::span(converted.channelData<float>(0), converted.frameLength()));
  };

  constexpr std::uint32_t blockFrames = 8192;
  // The buffers of a block, made once here so that a size no buffer can have is "cannot convert"
  // rather than a block left out.
  auto input = PcmBuffer::make(file->processingFormat(), blockFrames);
  // One block's output at the new rate: 8192 frames at 48 kHz come to about 2731 at 16 kHz.
  const auto capacity = outputCapacity(target.sampleRateHz, file->processingFormat().sampleRateHz, blockFrames);
  if (!input || !capacity || !PcmBuffer::make(target, *capacity)) return "cannot convert";
  while (true) {
    try {
      if (file->read(*input) == 0) break;
    } catch (const Failure& error) {
      return "cannot read " + path + ": damaged part way (" + error.description() + ")";
    }
    try {
      converter.convert(*input, take);
    } catch (const Failure& error) {
      return "cannot convert " + path + ": " + error.description();
    }
  }
  try {
    // A converter can hold back the last frames until it learns that no more input follows.
    converter.drain(take);
  } catch (const Failure& error) {
    return "cannot convert " + path + ": " + error.description();
  }
  return std::nullopt;
}

}  // namespace vozeraz
