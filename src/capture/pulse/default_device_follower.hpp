#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "capture/pulse/pulse_connection.hpp"

namespace vozeraz {

// Runs `follow` on a thread of its own whenever the server says its defaults may have changed,
// or poke() says a stream of ours lost its device; a burst of changes runs it once, and once more
// `retryInterval` later: PipeWire's session manager may settle the defaults a moment after the
// changes it announced (a new default input was, once in a few runs, never taken up without the
// second look). `follow` returns whether capture is settled; when it is not (a device could not
// be recorded yet), it runs again after `retryInterval` even without a change. Following waits on
// the mainloop, so it never runs on the mainloop thread. Built before the streams it follows
// (their callbacks poke it), started once they are set up.
class DefaultDeviceFollower {
 public:
  // How long an unsettled capture waits before it tries again: a device that has just appeared
  // may take a moment to be recordable, and no further change may come to say so.
  static constexpr std::chrono::milliseconds retryInterval{1000};

  // Subscribes to the connection's server changes. Main thread. Throws Failure when the server
  // refuses.
  DefaultDeviceFollower(PulseConnection& connection, std::function<bool()> follow);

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
  std::function<bool()> follow_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool changed_ = false;
  bool begun_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vozeraz
