/*
 * Passes buffers from push() to take() under one mutex, with a running count of waiting frames
 * that shows take() how far it lags.
 */
#include "speech/audio_queue.hpp"

namespace vozeraz {

void AudioQueue::push(PcmBuffer buffer) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    queuedFrames_ += buffer.frameLength();
    queue_.push_back(std::move(buffer));
  }
  wake_.notify_one();
}

void AudioQueue::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  wake_.notify_one();
}

std::optional<AudioQueue::Taken> AudioQueue::take() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return !queue_.empty() || ended_; });
  if (queue_.empty()) return std::nullopt;
  Taken taken{std::move(queue_.front()), false};
  queue_.pop_front();
  queuedFrames_ -= taken.buffer.frameLength();
  // At 16000 Hz the limit is 8000 frames, not counting this buffer; exactly 8000 is not behind.
  taken.behind = queuedFrames_ > behindFrames_;
  return taken;
}

}  // namespace vozeraz
