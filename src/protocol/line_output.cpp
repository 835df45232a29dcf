#include "protocol/line_output.hpp"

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
