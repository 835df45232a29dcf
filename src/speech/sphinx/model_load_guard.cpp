#include "speech/sphinx/model_load_guard.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "protocol/events.hpp"
#include "speech/sphinx/decoder_log.hpp"

namespace vozeraz {
namespace {

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Each loading thread's own line and message, written before its guard arms and read by the
// handlers on that thread (the crash signals are delivered to the thread that caused them; the
// library's exit() runs the exit handlers on the thread that called it). Plain characters: safe
// to read in a signal handler, and with no destructor for exit() to run before the handler.
thread_local char line[1024];
thread_local std::size_t lineLength = 0;
thread_local char message[sizeof line / 2];  // the line's error message, cut to leave room for the event around it
thread_local bool guarding = false;

// The handlers are the process's while any guard lives, whichever thread it guards.
std::mutex handlersLock;
int guards = 0;
struct sigaction previous[std::size(crashSignals)];

// Set by the first load that ends the process: a second, on another thread at the same moment,
// waits for the first to end it, so that the host reads one whole line.
std::atomic<bool> ending{false};

[[noreturn]] void writeLineAndEnd() {
  if (ending.exchange(true))
    for (;;) ::pause();
  for (std::size_t done = 0; done < lineLength;) {
    const ssize_t n = ::write(STDOUT_FILENO, line + done, lineLength - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::_exit(1);
}

// A crash on a thread that loads no model is no load's: it goes to the handler before the
// guards', as it would unguarded.
void onCrash(int signal) {
  if (guarding) writeLineAndEnd();
  for (std::size_t i = 0; i < std::size(crashSignals); ++i)
    if (crashSignals[i] == signal) sigaction(signal, &previous[i], nullptr);
  ::raise(signal);
}

// Puts `text` and a line feed into `line`, each line feed inside it as a space.
void setLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  lineLength = std::min(text.size(), sizeof line - 1);
  std::memcpy(line, text.data(), lineLength);
  line[lineLength++] = '\n';
}

// The library's own exit() on a damaged file: its last error, logged just before on this
// thread, says why. Not a signal handler, so it may build the line anew.
void onExit() {
  if (!guarding) return;
  setLine(errorLine(ErrorCode::recognizerFailed, withDecoderError(message).substr(0, sizeof message), true));
  writeLineAndEnd();
}

}  // namespace

ModelLoadGuard::ModelLoadGuard(const std::string& errorMessage) {
  static const bool registered = std::atexit(onExit) == 0;
  (void)registered;
  const std::size_t length = std::min(errorMessage.size(), sizeof message - 1);
  errorMessage.copy(message, length);
  message[length] = '\0';
  setLine(errorLine(ErrorCode::recognizerFailed, message, true));
  guarding = true;
  std::lock_guard lock(handlersLock);
  if (guards++ > 0) return;
  struct sigaction action {};
  action.sa_handler = onCrash;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(crashSignals); ++i) sigaction(crashSignals[i], &action, &previous[i]);
}

ModelLoadGuard::~ModelLoadGuard() {
  guarding = false;
  std::lock_guard lock(handlersLock);
  if (--guards > 0) return;
  for (std::size_t i = 0; i < std::size(crashSignals); ++i) sigaction(crashSignals[i], &previous[i], nullptr);
}

}  // namespace vozeraz
