#pragma once

#include <atomic>
#include <cassert>
#include <thread>

namespace vozeraz {

// Checks, in builds with assertions (the sanitizer builds), that an object confined to one
// thread is used only there: the first check binds it to the calling thread, every later check
// asserts that thread. Objects confined to the main executor hold one, since the main executor
// runs on one thread. A copy starts unbound. Costs nothing where NDEBUG is defined.
class ThreadConfinement {
 public:
  ThreadConfinement() = default;
  ThreadConfinement(const ThreadConfinement&) {}
  ThreadConfinement& operator=(const ThreadConfinement&) { return *this; }

  void check() const {
#ifndef NDEBUG
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id owner{};
    if (!owner_.compare_exchange_strong(owner, caller))
      assert(owner == caller && "an object confined to one thread was used on another");
#endif
  }

 private:
#ifndef NDEBUG
  mutable std::atomic<std::thread::id> owner_{};
#endif
};

}  // namespace vozeraz
