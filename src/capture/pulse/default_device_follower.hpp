#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "capture/pulse/pulse_connection.hpp"

namespace vozeraz {

// Runs `follow` on a thread of its own whenever the server says its defaults may have changed,
// or poke() says a stream of ours lost its device; a burst of changes runs it once. Following
// waits on the mainloop, so it never runs on the mainloop thread. Built before the streams it
// follows (their callbacks poke it), started once they are set up.
class DefaultDeviceFollower {
 public:
  // Subscribes to the connection's server changes. Main thread.
  DefaultDeviceFollower(PulseConnection& connection, std::function<void()> follow);

  // From now on, changes run `follow` (one that came before runs it at once). Main thread.
  void begin();
  // Stops; see stop().
  ~DefaultDeviceFollower();
  DefaultDeviceFollower(const DefaultDeviceFollower&) = delete;
  DefaultDeviceFollower& operator=(const DefaultDeviceFollower&) = delete;

  // Something changed: run `follow` soon. Any thread, the mainloop thread included.
  void poke();

  // Unsubscribes and waits for a `follow` in progress: when it returns, `follow` does not run
  // again. Main thread, with the connection's mainloop still running; idempotent.
  void stop();

 private:
  void run();

  PulseConnection& connection_;
  std::function<void()> follow_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool changed_ = false;
  bool begun_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vozeraz
