#include "platform/process/stop_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace vozeraz {
namespace {

int pipeEnds[2] = {-1, -1};
// Lock-free, so the handler may set it; read by any thread.
std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Never destroyed: the watcher thread may still wait on it while the process exits.
std::stop_source& stopSource = *new std::stop_source;
std::atomic<bool> taken{false};

// Async-signal-safe: a write to the pipe the first time; the second signal has its default
// handling back and is raised again, to be delivered once this handler returns.
extern "C" void onStopSignal(int signal) {
  int none = 0;
  if (firstSignal.compare_exchange_strong(none, signal)) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

}  // namespace

void takeStopSignals() {
  if (taken.exchange(true)) return;
  if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // signals keep their default: they end the process
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  std::thread([] {
    pollfd watched{pipeEnds[0], POLLIN, 0};
    while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
    }
    stopSource.request_stop();
  }).detach();
}

int stopSignalDescriptor() { return pipeEnds[0]; }

bool stopSignalArrived() { return firstSignal.load() != 0; }

std::stop_token stopSignalToken() { return stopSource.get_token(); }

const char* stopSignalName() {
  switch (firstSignal.load()) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "";
  }
}

}  // namespace vozeraz
