#include "speech/sphinx/decoder_log.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <regex>

#include <sphinxbase/err.h>

namespace vozeraz {
namespace {

// Plain characters, not a std::string: the library's exit() runs this thread's thread_local
// destructors before the exit handlers that read it (ModelLoadGuard's), so it must have none.
thread_local char lastError[1024];

// The library formats each message as `LEVEL: "file.c", line N: text`; the text is the reason.
void keepError(void*, err_lvl_t level, const char* format, ...) {
  if (level != ERR_ERROR && level != ERR_FATAL) return;
  char message[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  // Never destroyed: the library may log on one thread while exit() on another runs destructors.
  static const std::regex& location = *new std::regex(R"(^[A-Z]+: "[^"]*", line [0-9]+: )");
  std::string text = std::regex_replace(message, location, "", std::regex_constants::format_first_only);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return;
  const std::size_t length = std::min(text.size(), sizeof lastError - 1);
  text.copy(lastError, length);
  lastError[length] = '\0';
}

}  // namespace

void keepDecoderLog() {
  // The library prints each decoder's whole configuration to its log stream, which is standard
  // error unless told otherwise, whatever the callback: standard error stays for our debug lines.
  err_set_logfp(nullptr);
  err_set_callback(keepError, nullptr);
}

std::string takeDecoderError() {
  std::string error = lastError;
  lastError[0] = '\0';
  return error;
}

std::string withDecoderError(const std::string& description) {
  const std::string reason = takeDecoderError();
  return reason.empty() ? description : description + ": " + reason;
}

}  // namespace vozeraz
