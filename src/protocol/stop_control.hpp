#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <asio/awaitable.hpp>

namespace vozeraz {

// A command line other than "stop": "mute" or "unmute", and the source it names ("you",
// "them", … as written, lower-cased; empty when it names none).
struct SourceCommand {
  bool mute = true;
  std::string source;

  bool operator==(const SourceCommand&) const = default;
};
using SourceCommandHandler = std::function<void(const SourceCommand&)>;

// Recognises the command lines in a byte stream: a line that, with horizontal white space (tab
// and the Unicode space separators) trimmed from both ends and lower-cased, reads "stop", or
// "mute" or "unmute" with at most one word after it (blanks between them). Other lines are
// ignored: hosts may write other things. Memory stays bounded whatever the input: a line that
// can no longer be a command is skipped to its end.
class StopLineReader {
 public:
  // `commands`, when set, is called with each mute or unmute line as it is completed.
  explicit StopLineReader(SourceCommandHandler commands = nullptr) : commands_(std::move(commands)) {}

  // Takes the next bytes of input; true once a stop line has been completed.
  bool take(const char* bytes, std::size_t count);
  // The end of input: true when the unterminated last line is a stop line.
  bool finish();

 private:
  bool endLine();

  SourceCommandHandler commands_;
  std::string line_;       // the current line, leading white space removed
  bool hopeless_ = false;  // the current line cannot be a command any more
};

// Blocks until standard input holds a stop line or ends (an input that cannot be read counts as
// ended), or a stop signal has come (takeStopSignals()), handing mute and unmute lines to `commands` meanwhile, on this thread. Standard
// output is watched meanwhile: a host that closes its end of the pipe reads nothing more, so
// that is reported through reportOutputLost(). A non-blocking standard input is waited on, not
// taken for ended. Any thread but the main executor's.
void readUntilStopLine(const SourceCommandHandler& commands = nullptr);

// Returns on the caller's executor once readUntilStopLine() has returned. The blocking read runs
// on a detached thread of its own, so the main executor stays free; `commands` runs on it.
asio::awaitable<void> waitForStop(SourceCommandHandler commands = nullptr);

}  // namespace vozeraz
