#include "speech/sphinx/decoder_log.hpp"

#include <cstdarg>
#include <cstdio>
#include <regex>
#include <utility>

#include <sphinxbase/err.h>

namespace vozeraz {
namespace {

thread_local std::string lastError;

// The library formats each message as `LEVEL: "file.c", line N: text`; the text is the reason.
void keepError(void*, err_lvl_t level, const char* format, ...) {
  if (level != ERR_ERROR && level != ERR_FATAL) return;
  char message[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  static const std::regex location(R"(^[A-Z]+: "[^"]*", line [0-9]+: )");
  std::string text = std::regex_replace(message, location, "", std::regex_constants::format_first_only);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (!text.empty()) lastError = text;
}

}  // namespace

void keepDecoderLog() { err_set_callback(keepError, nullptr); }

std::string takeDecoderError() { return std::exchange(lastError, {}); }

std::string withDecoderError(const std::string& description) {
  const std::string reason = takeDecoderError();
  return reason.empty() ? description : description + ": " + reason;
}

}  // namespace vozeraz
