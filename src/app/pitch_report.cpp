#include "app/pitch_report.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio/audio_file.hpp"
#include "platform/audio/stream_converter.hpp"
#include "platform/failure.hpp"
#include "protocol/line_output.hpp"
#include "speakers/pitch_estimator.hpp"
#include "speakers/pitch_tracker.hpp"

namespace vozeraz {
namespace {

int failWith(const std::string& message) {
  emit("ERROR " + message);
  return 1;
}

}  // namespace

int reportPitch(const std::string& path) {
  std::optional<AudioFile> file;
  try {
    file.emplace(path);
  } catch (const Failure&) {
    return failWith("cannot read " + path);
  }
  const AudioFormat target{16000.0, 1, SampleType::float32, false};
  if (!AudioConverter::make(file->processingFormat(), target)) return failWith("cannot convert");
  StreamConverter converter(target);

  constexpr std::uint32_t blockFrames = 8192;
  const auto windowSize = static_cast<std::size_t>(pitchWindowSize);
  std::vector<double> pitches;
  std::vector<float> waiting;  // converted samples not yet part of a whole window
  const auto measure = [&](PcmBuffer converted) {
    const float* samples = converted.channelData<float>(0);
    waiting.insert(waiting.end(), samples, samples + converted.frameLength());
    std::size_t offset = 0;
    for (; waiting.size() - offset >= windowSize; offset += windowSize)
      if (auto pitch = estimatePitch(std::span(waiting.data() + offset, windowSize), target.sampleRateHz))
        pitches.push_back(*pitch);
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(offset));
  };

  // The buffers of a block, made once here so that a size no buffer can have is "cannot convert"
  // rather than a block left out.
  auto input = PcmBuffer::make(file->processingFormat(), blockFrames);
  const auto capacity = outputCapacity(target.sampleRateHz, file->processingFormat().sampleRateHz, blockFrames);
  if (!input || !capacity || !PcmBuffer::make(target, *capacity)) return failWith("cannot convert");
  while (true) {
    try {
      if (file->read(*input) == 0) break;
    } catch (const Failure&) {
      return failWith("cannot read " + path);
    }
    try {
      converter.convert(*input, measure);
    } catch (const Failure& error) {
      return failWith("cannot convert " + path + ": " + error.description());  // no report of part of a file
    }
  }
  try {
    converter.drain(measure);
  } catch (const Failure& error) {
    return failWith("cannot convert " + path + ": " + error.description());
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
