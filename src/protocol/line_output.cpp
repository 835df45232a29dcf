/*
 * Writes whole lines to standard output under one process-wide lock and reports when a write
 * fails, next to helpers that shape message text. emit() writes and flushes through writeLine(),
 * then has a failure reported to the handler once the lock is free. flushOutput() takes the same
 * lock, so it waits for a line in progress.
 */
#include "protocol/line_output.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vozeraz {
namespace {
std::mutex& outputLock() {
  static std::mutex lock;
  return lock;
}

std::atomic<OutputLostHandler> outputLostHandler{nullptr};

// Writes the line and its line feed, each line feed inside it as a space; false when a write
// fails. Output lock held.
bool writeLine(std::string_view line) {
  bool written = true;
  while (!line.empty()) {
    const std::size_t end = std::min(line.find('\n'), line.size());
    // The call stands before && so that it still runs after an earlier failure. A line of "a", a
    // line feed and "b" goes out as "a b".
    written = std::fwrite(line.data(), 1, end, stdout) == end && written;
    if (end == line.size()) break;
    written = std::fputc(' ', stdout) != EOF && written;
    line.remove_prefix(end + 1);
  }
  written = std::fputc('\n', stdout) != EOF && written;
  // Buffered bytes may fail only when they are flushed, so the flush counts towards the result.
  return std::fflush(stdout) == 0 && written;
}
}  // namespace

void emit(std::string_view line) {
  bool written;
  {
    std::lock_guard guard(outputLock());
    written = writeLine(line);
  }
  // Outside the lock's scope: a handler that goes through flushOutput() would otherwise wait for a
  // lock its own thread holds.
  if (!written) reportOutputLost();
}

void setOutputLostHandler(OutputLostHandler handler) { outputLostHandler = handler; }

void reportOutputLost() {
  // Loaded once, so the pointer tested is the one called.
  if (const OutputLostHandler handler = outputLostHandler.load()) handler();
}

void flushOutput() {
  std::lock_guard guard(outputLock());
  std::fflush(stdout);
}

std::string withLineFeedsAsSpaces(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c == '\n') c = ' ';
  return result;
}

std::string headed(std::string_view label, std::string_view text) {
  std::string line;
  line.reserve(label.size() + 2 + text.size());
  if (!label.empty()) line.append(label).append(": ");
  return line.append(text);
}

std::string captureStoppedMessage(std::string_view description) {
  return "capture stopped: " + std::string(description);
}

std::string captureInterruptedMessage(std::string_view source, std::string_view description) {
  return "capture of the " + std::string(source) + " interrupted: " + std::string(description) +
         "; it resumes when a usable device comes back";
}

bool debugEnabled() {
  return std::getenv("VOZERAZ_DEBUG") != nullptr || std::getenv("TAVROSEN_VOZERAZ_DEBUG") != nullptr;
}

void debugLine(std::string_view kind, std::string_view text) {
  if (!debugEnabled()) return;
  std::string line;
  line.reserve(kind.size() + text.size() + 2);
  line.append(kind).append(" ").append(text).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);  // standard error is unbuffered
}

}  // namespace vozeraz
