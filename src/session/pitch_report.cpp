/*
 * Measures the pitch of a recording and writes the result as one protocol line. The file is read
 * block by block, converted to 16 kHz mono and cut into windows, whose pitches are collected for
 * an upper median. One converter serves all blocks and is drained after the last.
 */
#include "session/pitch_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio/audio_converter.hpp"
#include "platform/audio/audio_file.hpp"
#include "platform/platform_error.hpp"
#include "protocol/line_output.hpp"
#include "session/process_end.hpp"
#include "speakers/pitch_estimator.hpp"
#include "speakers/pitch_tracker.hpp"

namespace vozeraz {

void reportPitch(const std::string& path) {
  std::optional<AudioFile> file;
  try {
    file.emplace(path);
  } catch (const PlatformError&) {
    fail("cannot read " + path);
  }
  const AudioFormat target{16000.0, 1, SampleType::float32, false};
  const auto converter = AudioConverter::make(file->processingFormat(), target);
  if (!converter) fail("cannot convert");

  constexpr std::uint32_t blockFrames = 8192;
  const auto windowSize = static_cast<std::size_t>(pitchWindowSize);
  std::vector<double> pitches;
  std::vector<float> waiting;  // converted samples not yet part of a whole window
  auto measure = [&](const PcmBuffer& converted) {
    const float* samples = converted.channelData<float>(0);
    waiting.insert(waiting.end(), samples, samples + converted.frameLength());
    std::size_t offset = 0;
    // Only whole windows are measured; the rest waits for the next block. With a window of 2000
    // samples, for example, 5000 waiting give two windows and leave 1000.
    for (; waiting.size() - offset >= windowSize; offset += windowSize)
      if (auto pitch = estimatePitch(std::span(waiting.data() + offset, windowSize), target.sampleRateHz))
        pitches.push_back(*pitch);
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(offset));
  };

  auto input = PcmBuffer::make(file->processingFormat(), blockFrames);
  // Room for a whole block's converted frames: a file below 16 kHz grows on the way.
  const auto grown = static_cast<std::uint32_t>(
      std::ceil(blockFrames * target.sampleRateHz / file->processingFormat().sampleRateHz)) + 64;
  // At 8 kHz a block of 8192 frames grows to 16384, plus 64 spare; at 48 kHz it shrinks to 2731,
  // and the room stays at 8192.
  auto converted = PcmBuffer::make(target, std::max(blockFrames, grown));
  if (!input || !converted) fail("cannot convert");
  while (true) {
    try {
      if (file->read(*input) == 0) break;
    } catch (const PlatformError&) {
      fail("cannot read " + path);
    }
    try {
      converter->convert(*input, *converted);
    } catch (const PlatformError&) {
      continue;
    }
    measure(*converted);
  }
  try {
    // One call may not empty the converter, so draining repeats until a call yields no frames.
    do {
      converter->drain(*converted);
      measure(*converted);
    } while (converted->frameLength() > 0);
  } catch (const PlatformError&) {
    // The resampler's last milliseconds are lost; what was measured stands.
  }

  if (const auto median = upperMedian(pitches)) {
    // The count covers the windows where a pitch was found, not all that were measured. A median
    // of 118.9 is written as 118.
    emit("PITCH windows=" + std::to_string(pitches.size()) +
         " median=" + std::to_string(static_cast<std::int64_t>(*median)));
  } else {
    emit("PITCH none");
  }
}

}  // namespace vozeraz
