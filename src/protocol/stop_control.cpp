#include "protocol/stop_control.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <thread>

#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/process/stop_signals.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/unicode_blanks.hpp"
#include "protocol/line_output.hpp"

namespace vozeraz {
namespace {

// Without horizontal blanks at either end, nor the carriage return of hosts that end their
// lines with CR LF.
std::string_view trimmed(std::string_view s) {
  while (true) {
    s = trimBlanks(s, Blanks::horizontal);
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    else if (!s.empty() && s.front() == '\r') s.remove_prefix(1);
    else return s;
  }
}

// How many bytes at the end of `s` begin a UTF-8 character that is not complete yet (0 to 3).
std::size_t incompleteTail(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto byte = static_cast<unsigned char>(s[s.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: its lead byte is further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// The longest command line's content: "unmute " and a word of a source's length.
constexpr std::size_t longestCommand = 24;

}  // namespace

bool StopLineReader::endLine() {
  std::string words;
  if (!hopeless_) words = asciiLowercase(trimmed(line_));
  line_.clear();
  hopeless_ = false;
  if (words == "stop") return true;
  // "mute", "unmute", each with at most one word after it, separated by horizontal blanks.
  const std::size_t verbEnd = words.find_first_of(" \t");
  const std::string verb = words.substr(0, verbEnd);
  if (verb != "mute" && verb != "unmute") return false;
  std::string source;
  if (verbEnd != std::string::npos) {
    source = std::string(trimmed(std::string_view(words).substr(verbEnd)));
    if (source.find_first_of(" \t") != std::string::npos) return false;  // more than one word
  }
  if (commands_) commands_({verb == "mute", source});
  return false;
}

bool StopLineReader::take(const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\n') {
      if (endLine()) return true;
      continue;
    }
    if (hopeless_) continue;
    line_.push_back(bytes[i]);
    if (line_.size() <= 64) continue;
    // Keep memory bounded: only a short command with blanks around it can still match, so the
    // line shrinks to its trimmed content, one space standing for trailing blanks, and the bytes
    // of a character cut by the read, which the next bytes complete.
    const std::size_t tail = incompleteTail(line_);
    const std::string_view complete(line_.data(), line_.size() - tail);
    const std::string_view content = trimmed(complete);
    if (content.size() > longestCommand) {
      hopeless_ = true;
      line_.clear();
      continue;
    }
    const bool trailingBlank = content.data() + content.size() != complete.data() + complete.size();
    line_ = std::string(content) + (trailingBlank ? " " : "") + line_.substr(complete.size());
  }
  return false;
}

bool StopLineReader::finish() { return endLine(); }

void readUntilStopLine(const SourceCommandHandler& commands) {
  StopLineReader reader(commands);
  std::array<char, 4096> chunk;
  // Any event on standard output ends its watch: only a hang-up or an error means lost. A stop
  // signal's descriptor (-1, and so not watched, when none are taken) stays readable once one came.
  pollfd watched[3] = {{STDIN_FILENO, POLLIN, 0}, {STDOUT_FILENO, 0, 0}, {stopSignalDescriptor(), POLLIN, 0}};
  while (true) {
    if (::poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[2].revents != 0) return;
    if (watched[1].revents != 0) {
      if (watched[1].revents & (POLLERR | POLLHUP)) reportOutputLost();
      watched[1].fd = -1;
    }
    if (watched[0].revents == 0) continue;
    const ssize_t got = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) {  // end of input, or an input that cannot be read: stop either way
      reader.finish();
      return;
    }
    if (reader.take(chunk.data(), static_cast<std::size_t>(got))) return;
  }
}

asio::awaitable<void> waitForStop(SourceCommandHandler commands) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [commands = std::move(commands)](auto handler) mutable {
        auto work = asio::make_work_guard(handler);
        std::thread([handler = std::move(handler), work = std::move(work), commands = std::move(commands)]() mutable {
          readUntilStopLine(commands);
          asio::post(std::move(handler));
        }).detach();
      },
      asio::use_awaitable);
}

}  // namespace vozeraz
