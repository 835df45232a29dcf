#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;

namespace vozeraz {

// What the server says about its defaults.
struct PulseServerDefaults {
  std::string sinkName;    // empty when there is no sink
  std::string sourceName;  // empty when there is no source
};

// A source as the server describes it: name, sample format, rate, channels, and whether it is
// the monitor of a sink (what a sink plays, never a microphone).
struct PulseSourceSpec {
  std::string name;
  bool isMonitor = false;
  int sampleFormat = 0;   // pa_sample_format_t
  double sampleRateHz = 0;
  unsigned channels = 0;
};

// A sink or source as the server lists it.
struct PulseDeviceEntry {
  std::string name;
  std::string description;
  bool isMonitor = false;  // a source that is a sink's monitor
};

// A connection to the audio server on a pa_threaded_mainloop of its own. The server is the one
// libpulse finds as every client does (PULSE_SERVER, then the session's server); no server is
// spawned. Every callback of the connection and its streams runs on the mainloop thread.
// Public calls are made from one other thread (the session's main thread), never from a callback.
class PulseConnection {
 public:
  // Connects and waits until the context is ready. Throws Failure with the server's
  // description; isAccessDenied() on it tells whether the server refused this client. Any other
  // failure to connect also says which server was tried and what to do.
  PulseConnection();
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  PulseServerDefaults defaults();
  std::optional<PulseSourceSpec> source(const std::string& name);
  std::optional<std::string> monitorOfSink(const std::string& sinkName);
  std::vector<PulseDeviceEntry> sources();
  std::vector<PulseDeviceEntry> sinks();

  // Called once, on the mainloop thread, when the connection fails after it was ready.
  void onFailure(std::function<void(const std::string& description)> handler);

  // Called on the mainloop thread each time the server's defaults may have changed, or a device
  // came or went (plugged in or out, a choice in the sound settings); empty stops the calls.
  // Throws Failure when the server refuses to tell.
  void onServerChange(std::function<void()> handler);

  // Whether the connection is up. Mainloop thread, or with the lock held.
  bool isReady();

  // Stops the mainloop thread: no callback runs after this returns. Idempotent.
  void stop();

  // The context's current error text.
  std::string lastError();

  pa_threaded_mainloop* mainloop() const { return mainloop_.get(); }
  pa_context* context() const { return context_.get(); }

  // Holds the mainloop lock for a scope; never taken on the mainloop thread itself.
  class Lock {
   public:
    explicit Lock(PulseConnection& c);
    ~Lock();

   private:
    PulseConnection& connection_;
  };

  // Waits on the mainloop (lock held) until woken by signal().
  void wait();
  // Wakes wait(); from a callback.
  void signal();

 private:
  struct MainloopDelete {
    void operator()(pa_threaded_mainloop* m) const noexcept;
  };
  struct ContextDelete {
    void operator()(pa_context* c) const noexcept;
  };
  static void contextStateChanged(pa_context* c, void* self);
  void connect();

  std::unique_ptr<pa_threaded_mainloop, MainloopDelete> mainloop_;
  std::unique_ptr<pa_context, ContextDelete> context_;
  bool ready_ = false;    // mainloop thread, or under the lock
  bool stopped_ = false;  // caller's thread
  std::function<void(const std::string&)> failureHandler_;  // under the lock
  std::function<void()> serverChangeHandler_;               // under the lock
};

// True when the error is the server refusing this client access.
bool isAccessDenied(const std::string& description);

}  // namespace vozeraz
