#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/audio/pcm_buffer.hpp"

namespace vozeraz {

// What a record stream reads, as buffers for the session: audio as it came, and a hole (audio the
// server lost, after an overrun) as silence of the same length, so that what follows keeps its
// place on the capture's timeline (the echo canceller and the pitch of a segment count on it).
// Each hole is counted and, under VOZERAZ_DEBUG, reported. One thread: the stream's.
class RecordedAudio {
 public:
  using Deliver = std::function<void(const PcmBuffer&)>;

  RecordedAudio(AudioFormat format, Deliver deliver) : format_(format), deliver_(std::move(deliver)) {}

  // One fragment the stream read: `bytes` of interleaved frames at `data`, or a hole of that
  // length when `data` is null. A partial frame at the end is left out.
  void take(const void* data, std::size_t bytes);

  // Frames taken so far, holes included: the number of the next sample on the timeline.
  std::uint64_t frames() const { return frames_; }
  // Holes taken so far, and the frames they stood for.
  std::uint64_t holes() const { return holes_; }
  std::uint64_t lostFrames() const { return lostFrames_; }

 private:
  void deliver(const void* data, std::uint32_t frames);

  AudioFormat format_;
  Deliver deliver_;
  std::uint64_t frames_ = 0;
  std::uint64_t holes_ = 0;
  std::uint64_t lostFrames_ = 0;
};

}  // namespace vozeraz
