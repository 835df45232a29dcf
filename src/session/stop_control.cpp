#include "session/stop_control.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <thread>

#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/text/ascii.hpp"
#include "platform/text/unicode_blanks.hpp"

namespace vozeraz {
namespace {

std::string_view trimmed(std::string_view s) { return trimBlanks(s, Blanks::horizontal); }

bool isStop(std::string_view s) { return asciiLowercase(trimmed(s)) == "stop"; }

}  // namespace

bool StopLineReader::endLine() {
  const bool stop = !hopeless_ && isStop(line_);
  line_.clear();
  hopeless_ = false;
  return stop;
}

bool StopLineReader::take(const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\n') {
      if (endLine()) return true;
      continue;
    }
    if (hopeless_) continue;
    line_.push_back(bytes[i]);
    // Keep memory bounded: only "stop" with white space around it can still match, so the
    // line shrinks to its trimmed content plus one space standing for trailing white space.
    // A multi-byte character may be cut at the end; wait for it, within limits.
    const bool cutCharacter = static_cast<unsigned char>(line_.back()) >= 0x80 && line_.size() <= 128;
    if (line_.size() > 64 && !cutCharacter) {
      const std::string_view content = trimmed(line_);
      if (content.size() > 4) {
        hopeless_ = true;
        line_.clear();
      } else {
        const bool trailingSpace = content.data() + content.size() != line_.data() + line_.size();
        line_ = std::string(content) + (trailingSpace ? " " : "");
      }
    }
  }
  return false;
}

bool StopLineReader::finish() { return endLine(); }

asio::awaitable<void> waitForStop() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [](auto handler) {
        auto work = asio::make_work_guard(handler);
        std::thread([handler = std::move(handler), work = std::move(work)]() mutable {
          StopLineReader reader;
          std::array<char, 4096> chunk;
          while (true) {
            const ssize_t got = ::read(STDIN_FILENO, chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {  // end of input, or an input that cannot be read: stop either way
              reader.finish();
              break;
            }
            if (reader.take(chunk.data(), static_cast<std::size_t>(got))) break;
          }
          asio::post(std::move(handler));
        }).detach();
      },
      asio::use_awaitable);
}

}  // namespace vozeraz
