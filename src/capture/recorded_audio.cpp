/*
 * Cuts what a record stream read into whole frames, keeps the running frame count, and hands the
 * frames on as freshly made PcmBuffers. Holes take the same path as audio, with a null pointer
 * that deliver() turns into zeroed samples.
 */
#include "capture/recorded_audio.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "protocol/line_output.hpp"

namespace vozeraz {

void RecordedAudio::take(const void* data, std::size_t bytes) {
  const std::size_t frameBytes = format_.channelCount * bytesPerSample(format_.sampleType);
  const std::size_t frames = frameBytes == 0 ? 0 : bytes / frameBytes;
  if (frames == 0) return;
  if (!data) {
    ++holes_;
    lostFrames_ += frames;
    // For example, 480 lost frames at 48000 Hz are reported as 10 ms.
    debugLine("gap", std::to_string(static_cast<long>(std::lround(1000.0 * static_cast<double>(frames) /
                                                                 format_.sampleRateHz))) +
                         " ms of audio lost by the server, heard as silence (" + std::to_string(holes_) +
                         (holes_ == 1 ? " gap" : " gaps") + " so far)");
  }
  // Counted before delivery and whatever becomes of it, so the timeline position stays right even
  // when no buffer could be made.
  frames_ += frames;
  // Delivered in pieces a buffer's frame count holds.
  const auto* bytesAt = static_cast<const std::uint8_t*>(data);
  for (std::size_t done = 0; done < frames;) {
    const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(frames - done, UINT32_MAX));
    // The null of a hole is passed on as it is, since an offset added to it would no longer read
    // as null.
    deliver(bytesAt ? bytesAt + done * frameBytes : nullptr, piece);
    done += piece;
  }
}

void RecordedAudio::deliver(const void* data, std::uint32_t frames) {
  if (!deliver_) return;
  auto buffer = PcmBuffer::make(format_, frames);
  if (!buffer) return;  // no memory: the channel hears a gap, as it would a dropped buffer
  const std::size_t bytes = frames * format_.channelCount * bytesPerSample(format_.sampleType);
  if (data) std::memcpy(buffer->bytes(), data, bytes);
  else std::memset(buffer->bytes(), 0, bytes);
  buffer->setFrameLength(frames);
  deliver_(*buffer);
}

}  // namespace vozeraz
