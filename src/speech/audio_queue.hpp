#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/audio/pcm_buffer.hpp"

namespace vozeraz {

// A recogniser's input: the buffers a channel queues, in order, for the recogniser's own thread.
// Unbounded, so that queueing never blocks nor drops; closed by end(), after which queued
// buffers are still taken and new ones are discarded.
class AudioQueue {
 public:
  // Seconds of audio left waiting beyond which the taker counts as behind real time: it then
  // skips what only serves partial results.
  static constexpr double behindSeconds = 0.5;

  explicit AudioQueue(double sampleRateHz) : behindFrames_(static_cast<std::size_t>(sampleRateHz * behindSeconds)) {}

  // Any thread; never blocks.
  void push(PcmBuffer buffer);
  // Any thread.
  void end();

  struct Taken {
    PcmBuffer buffer;
    bool behind;  // more audio waits after it than the taker keeps up with
  };
  // The next buffer, waiting for one; nothing once the queue has ended and is empty. The
  // recogniser's thread.
  std::optional<Taken> take();

 private:
  const std::size_t behindFrames_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<PcmBuffer> queue_;
  std::size_t queuedFrames_ = 0;
  bool ended_ = false;
};

}  // namespace vozeraz
