/*
 * One worker sleeps until a change or the end is flagged, then calls `follow_` unlocked, so a poke
 * never waits for it. Changes flagged before begin() stay pending.
 */
#include "capture/pulse/default_device_follower.hpp"

namespace vozeraz {

DefaultDeviceFollower::DefaultDeviceFollower(PulseConnection& connection, std::function<bool()> follow)
    : connection_(connection), follow_(std::move(follow)) {
  connection_.onServerChange([this] { poke(); });
  thread_ = std::thread([this] { run(); });
}

DefaultDeviceFollower::~DefaultDeviceFollower() { stop(); }

void DefaultDeviceFollower::begin() {
  {
    std::lock_guard lock(mutex_);
    begun_ = true;
  }
  wake_.notify_one();
}

void DefaultDeviceFollower::poke() {
  {
    std::lock_guard lock(mutex_);
    changed_ = true;
  }
  wake_.notify_one();
}

void DefaultDeviceFollower::stop() {
  if (!thread_.joinable()) return;
  // Unsubscribing comes first, so server changes stop poking before the thread is joined.
  connection_.onServerChange(nullptr);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void DefaultDeviceFollower::run() {
  std::unique_lock lock(mutex_);
  bool settled = true;
  bool lookAgain = false;  // the last look followed a change
  const auto due = [this] { return (begun_ && changed_) || stopping_; };
  while (true) {
    if (settled && !lookAgain) wake_.wait(lock, due);
    else wake_.wait_for(lock, retryInterval, due);  // a change, or time to look again
    if (stopping_) return;
    // Cleared before follow_ runs, so a poke during it causes another run. After one change with a
    // settled result, the next wait times out at 1000 ms, follow_ runs again with lookAgain false,
    // and the wait after that is untimed.
    lookAgain = changed_;
    changed_ = false;
    lock.unlock();
    settled = follow_();
    lock.lock();
  }
}

}  // namespace vozeraz
