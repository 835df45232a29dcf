/*
 * Turns libpulse's asynchronous API into blocking calls. The constructor starts a mainloop thread
 * and sleeps until the server accepts the connection; after that a query takes the mainloop lock,
 * issues one request and waits until a callback has copied the reply to the caller's stack and
 * signalled. Handlers for failure and for device changes are set under the lock and run on the
 * mainloop thread. stop() clears them and ends that thread, which must happen before the context
 * is released.
 */
#include "capture/pulse/pulse_connection.hpp"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "platform/failure.hpp"

namespace vozeraz {

void PulseConnection::MainloopDelete::operator()(pa_threaded_mainloop* m) const noexcept {
  pa_threaded_mainloop_stop(m);
  pa_threaded_mainloop_free(m);
}

// Runs before MainloopDelete, as context_ is declared after mainloop_ and the context uses the
// mainloop's API until it is gone. It takes no lock, so the mainloop thread has to be stopped
// already.
void PulseConnection::ContextDelete::operator()(pa_context* c) const noexcept {
  pa_context_disconnect(c);
  pa_context_unref(c);
}

PulseConnection::Lock::Lock(PulseConnection& c) : connection_(c) { pa_threaded_mainloop_lock(c.mainloop()); }
PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(connection_.mainloop()); }

void PulseConnection::wait() { pa_threaded_mainloop_wait(mainloop()); }
// With 0 the callback does not wait for the woken thread, so it must copy what it needs out of
// libpulse's structures before it signals.
void PulseConnection::signal() { pa_threaded_mainloop_signal(mainloop(), 0); }

PulseConnection::PulseConnection() : mainloop_(pa_threaded_mainloop_new()) {
  if (!mainloop_) throw Failure("the audio client could not be created");
  context_.reset(pa_context_new(pa_threaded_mainloop_get_api(mainloop()), "vozeraz"));
  if (!context_) throw Failure("the audio client could not be created");
  pa_context_set_state_callback(context(), &PulseConnection::contextStateChanged, this);
  if (pa_threaded_mainloop_start(mainloop()) < 0) throw Failure("the audio client thread could not start");
  try {
    // A constructor that throws gets no destructor call, so the catch does the stopping.
    connect();
  } catch (...) {
    stop();  // the context must not be released while the mainloop thread still runs
    throw;
  }
}

namespace {

// The server libpulse tries when none is passed: PULSE_SERVER, else the user's session socket
// (a client.conf may name another; the socket is what PulseAudio and PipeWire listen on).
std::string serverTried() {
  // For the error text alone: connect() passes no server name. With XDG_RUNTIME_DIR=/run/user/1000
  // the text ends in /run/user/1000/pulse/native; unset or empty, the variable's name stands in
  // its place.
  if (const char* named = std::getenv("PULSE_SERVER"); named && *named) return std::string("PULSE_SERVER=") + named;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return std::string("the default socket ") + (runtime && *runtime ? runtime : "$XDG_RUNTIME_DIR") + "/pulse/native";
}

}  // namespace

void PulseConnection::connect() {
  Lock lock(*this);
  // A refusal keeps the server's own text, which isAccessDenied() recognises.
  const auto failed = [this] {
    const int error = pa_context_errno(context());
    if (error == PA_ERR_ACCESS) return Failure(lastError());
    return Failure("no audio server answered at " + serverTried() + " (" + lastError() +
                   "): start PulseAudio or PipeWire's pulse server, or set PULSE_SERVER to the one to use");
  };
  if (pa_context_connect(context(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) throw failed();
  // wait() gives up the lock while it sleeps, which lets contextStateChanged() run. A wake-up may
  // be for an intermediate state such as authorizing, so the state is read again each time.
  while (true) {
    const pa_context_state_t state = pa_context_get_state(context());
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) throw failed();
    wait();
  }
  // From here on contextStateChanged() passes a bad state to the failure handler; until now
  // connect() throws it.
  ready_ = true;
}

PulseConnection::~PulseConnection() { stop(); }

void PulseConnection::stop() {
  if (stopped_) return;
  stopped_ = true;
  {
    // Under the lock no handler is running while both are cleared. The scope ends before the
    // thread is stopped, because that joins the thread, which needs the lock to finish: holding it
    // would deadlock.
    Lock lock(*this);
    failureHandler_ = nullptr;
    serverChangeHandler_ = nullptr;
    pa_context_set_state_callback(context(), nullptr, nullptr);
    pa_context_set_subscribe_callback(context(), nullptr, nullptr);
  }
  pa_threaded_mainloop_stop(mainloop());
}

std::string PulseConnection::lastError() { return pa_strerror(pa_context_errno(context())); }

void PulseConnection::contextStateChanged(pa_context* c, void* self) {
  auto& connection = *static_cast<PulseConnection*>(self);
  const pa_context_state_t state = pa_context_get_state(c);
  if (connection.ready_ && !PA_CONTEXT_IS_GOOD(state) && connection.failureHandler_) {
    // Moved out before the call, so a second bad state finds no handler and the report comes once.
    auto handler = std::move(connection.failureHandler_);
    connection.failureHandler_ = nullptr;
    handler(connection.lastError());
  }
  // Also wakes a query in progress, so a connection that dies does not leave its caller asleep.
  connection.signal();
}

void PulseConnection::onFailure(std::function<void(const std::string&)> handler) {
  Lock lock(*this);
  failureHandler_ = std::move(handler);
}

void PulseConnection::onServerChange(std::function<void()> handler) {
  Lock lock(*this);
  // Subscribes when going from no handler to one. Replacing a handler keeps the subscription; an
  // empty one leaves it in place, and the callback finds nothing to call.
  const bool first = !serverChangeHandler_ && handler;
  serverChangeHandler_ = std::move(handler);
  if (!first) return;
  pa_context_set_subscribe_callback(
      context(),
      [](pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* self) {
        // A device that comes or goes may change the defaults, or make a default usable that
        // was not; a device's volume does neither.
        const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // A volume change comes as SINK with CHANGE and is dropped; an unplugged microphone
        // (SOURCE with REMOVE) and a new default (SERVER with CHANGE) pass.
        if (facility != PA_SUBSCRIPTION_EVENT_SERVER && type == PA_SUBSCRIPTION_EVENT_CHANGE) return;
        auto& connection = *static_cast<PulseConnection*>(self);
        if (connection.serverChangeHandler_) connection.serverChangeHandler_();
      },
      this);
  const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                                                        PA_SUBSCRIPTION_MASK_SOURCE);
  pa_operation* operation = pa_context_subscribe(context(), mask, nullptr, nullptr);
  if (!operation) throw Failure("cannot follow the default devices: " + lastError());
  pa_operation_unref(operation);
}

bool PulseConnection::isReady() { return pa_context_get_state(context()) == PA_CONTEXT_READY; }

namespace {

// Runs one introspection call and waits for its completion, lock held.
template <class Start>
void await(PulseConnection& connection, Start start) {
  // Null means the request could not be issued, for instance on a context that is no longer ready.
  // The callback writes to the caller's stack, so this must not return while the operation is
  // running; other callbacks signal too, hence the loop.
  pa_operation* operation = start();
  if (!operation) throw Failure(connection.lastError());
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) connection.wait();
  pa_operation_unref(operation);
}

struct Query {
  PulseConnection* connection;
  PulseServerDefaults defaults;
  std::optional<PulseSourceSpec> source;
  std::optional<std::string> monitor;
};

}  // namespace

PulseServerDefaults PulseConnection::defaults() {
  Query query{this, {}, {}, {}};
  Lock lock(*this);
  await(*this, [&] {
    return pa_context_get_server_info(
        context(),
        [](pa_context*, const pa_server_info* info, void* q) {
          auto& query = *static_cast<Query*>(q);
          if (info) {
            // The strings belong to libpulse and last for the callback, hence the copies.
            query.defaults.sinkName = info->default_sink_name ? info->default_sink_name : "";
            query.defaults.sourceName = info->default_source_name ? info->default_source_name : "";
          }
          query.connection->signal();
        },
        &query);
  });
  return query.defaults;
}

std::optional<PulseSourceSpec> PulseConnection::source(const std::string& name) {
  Query query{this, {}, {}, {}};
  Lock lock(*this);
  await(*this, [&] {
    return pa_context_get_source_info_by_name(
        context(), name.c_str(),
        [](pa_context*, const pa_source_info* info, int, void* q) {
          auto& query = *static_cast<Query*>(q);
          // A found name brings two calls, the source and then a null info as the end mark. An
          // unknown name brings just the null, so the caller gets nothing rather than a Failure.
          if (info) {
            query.source = PulseSourceSpec{info->name, info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec.format,
                                           static_cast<double>(info->sample_spec.rate), info->sample_spec.channels};
          }
          query.connection->signal();
        },
        &query);
  });
  return query.source;
}

std::optional<std::string> PulseConnection::monitorOfSink(const std::string& sinkName) {
  Query query{this, {}, {}, {}};
  Lock lock(*this);
  await(*this, [&] {
    return pa_context_get_sink_info_by_name(
        context(), sinkName.c_str(),
        [](pa_context*, const pa_sink_info* info, int, void* q) {
          auto& query = *static_cast<Query*>(q);
          if (info && info->monitor_source_name) query.monitor = info->monitor_source_name;
          query.connection->signal();
        },
        &query);
  });
  return query.monitor;
}

namespace {

// A listing of the server's sources or sinks: the entries, and whether it failed part way.
struct Listing {
  PulseConnection* connection;
  std::vector<PulseDeviceEntry> entries;
  bool failed = false;
};

// The callback of pa_context_get_source_info_list or …sink_info_list: each entry, then the end.
template <class Info>
void addListed(pa_context*, const Info* info, int end, void* l) {
  auto& listing = *static_cast<Listing*>(l);
  // `end` is negative on an error; sources() and sinks() then throw, dropping the entries gathered
  // so far.
  if (end < 0) listing.failed = true;
  if (info) {
    bool isMonitor = false;
    // pa_sink_info has no monitor_of_sink, so the test must be compiled out for sinks.
    if constexpr (std::is_same_v<Info, pa_source_info>) isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    listing.entries.push_back({info->name, info->description ? info->description : "", isMonitor});
  }
  listing.connection->signal();
}

}  // namespace

std::vector<PulseDeviceEntry> PulseConnection::sources() {
  Listing listing{this, {}};
  Lock lock(*this);
  await(*this, [&] { return pa_context_get_source_info_list(context(), addListed<pa_source_info>, &listing); });
  if (listing.failed) throw Failure("the audio server did not list its devices: " + lastError());
  return listing.entries;
}

std::vector<PulseDeviceEntry> PulseConnection::sinks() {
  Listing listing{this, {}};
  Lock lock(*this);
  await(*this, [&] { return pa_context_get_sink_info_list(context(), addListed<pa_sink_info>, &listing); });
  if (listing.failed) throw Failure("the audio server did not list its devices: " + lastError());
  return listing.entries;
}

// Compares the whole text, which works because connect() throws lastError() unchanged on
// PA_ERR_ACCESS; its longer message for other errors does not match.
bool isAccessDenied(const std::string& description) { return description == pa_strerror(PA_ERR_ACCESS); }

}  // namespace vozeraz
