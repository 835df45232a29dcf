#include "capture/pulse/default_device_follower.hpp"

namespace vozeraz {

DefaultDeviceFollower::DefaultDeviceFollower(PulseConnection& connection, std::function<void()> follow)
    : connection_(connection), follow_(std::move(follow)), thread_([this] { run(); }) {
  connection_.onServerChange([this] { poke(); });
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
  while (true) {
    wake_.wait(lock, [this] { return (begun_ && changed_) || stopping_; });
    if (stopping_) return;
    changed_ = false;
    lock.unlock();
    follow_();
    lock.lock();
  }
}

}  // namespace vozeraz
