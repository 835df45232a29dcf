#include "speech/sphinx/model_load_guard.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/events.hpp"
#include "speech/sphinx/decoder_log.hpp"

namespace vozeraz {
namespace {

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Written before the guard arms, read by the handlers: a plain buffer, so that writing it is
// safe in a signal handler.
char line[1024];
std::size_t lineLength = 0;
std::string message;  // the line's error message
std::atomic<bool> armed{false};
struct sigaction previous[std::size(crashSignals)];

[[noreturn]] void writeLineAndEnd() {
  for (std::size_t done = 0; done < lineLength;) {
    const ssize_t n = ::write(STDOUT_FILENO, line + done, lineLength - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::_exit(1);
}

void onCrash(int) { writeLineAndEnd(); }

// The message cut to leave room in `line` for the event around it (and JSON's escapes).
std::string shortened(const std::string& text) { return text.substr(0, sizeof line / 2); }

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
  if (!armed.load()) return;
  setLine(errorLine(shortened(withDecoderError(message)), true));
  writeLineAndEnd();
}

}  // namespace

ModelLoadGuard::ModelLoadGuard(const std::string& errorMessage) {
  static const bool registered = std::atexit(onExit) == 0;
  (void)registered;
  message = errorMessage;
  setLine(errorLine(shortened(message), true));
  struct sigaction action {};
  action.sa_handler = onCrash;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(crashSignals); ++i) sigaction(crashSignals[i], &action, &previous[i]);
  armed = true;
}

ModelLoadGuard::~ModelLoadGuard() {
  armed = false;
  for (std::size_t i = 0; i < std::size(crashSignals); ++i) sigaction(crashSignals[i], &previous[i], nullptr);
}

}  // namespace vozeraz
