/*
 * A locked queue feeds one worker, which processes each buffer with the lock released so that
 * pushes can go on meanwhile. Ending closes the queue to new buffers, but the worker empties it
 * before it exits.
 */
#include "capture/buffer_handoff.hpp"

namespace vozeraz {

BufferHandoff::BufferHandoff(Process process) : process_(std::move(process)), thread_([this] { run(); }) {}

BufferHandoff::~BufferHandoff() { finish(); }

void BufferHandoff::push(const PcmBuffer& buffer) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    queue_.push_back(buffer);
  }
  wake_.notify_one();
}

void BufferHandoff::waitUntilProcessed() {
  std::unique_lock lock(mutex_);
  processed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void BufferHandoff::finish() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void BufferHandoff::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return !queue_.empty() || ended_; });
    if (queue_.empty()) return;
    PcmBuffer buffer = std::move(queue_.front());
    queue_.pop_front();
    // Set before unlocking: otherwise waitUntilProcessed() would see an empty queue and return
    // while the last buffer is still in process_.
    busy_ = true;
    lock.unlock();
    process_(std::move(buffer));
    lock.lock();
    busy_ = false;
    if (queue_.empty()) processed_.notify_all();
  }
}

}  // namespace vozeraz
