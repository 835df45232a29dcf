/*
 * Writes protocol lines to standard output and ends the process on request, with one lock shared
 * by emit() and exitProcess() so that a line in progress is finished before the exit. fail() goes
 * through both in turn.
 */
#include "session/line_output.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vozeraz {
namespace {
std::mutex& outputLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

void emit(std::string_view line) {
  std::lock_guard guard(outputLock());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void fail(std::string_view message) {
  // emit() writes its text unchanged here, so line feeds must go first to keep the error on one
  // line.
  emit("ERROR " + withLineFeedsAsSpaces(message));
  exitProcess(1);
}

void exitProcess(int status) {
  {
    std::lock_guard guard(outputLock());
    std::fflush(stdout);
  }
  // _Exit: no static destructors while decoder, capture or stdin threads may still run.
  std::_Exit(status);
}

std::string withLineFeedsAsSpaces(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c == '\n') c = ' ';
  return result;
}

bool debugEnabled() { return std::getenv("TAVROSEN_VOZERAZ_DEBUG") != nullptr; }

void debugLine(std::string_view kind, std::string_view text) {
  if (!debugEnabled()) return;
  std::string line;
  line.reserve(kind.size() + text.size() + 2);
  line.append(kind).append(" ").append(text).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);  // standard error is unbuffered
}

}  // namespace vozeraz
