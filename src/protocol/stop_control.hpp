#pragma once

#include <cstddef>
#include <string>

#include <asio/awaitable.hpp>

namespace vozeraz {

// Recognises the stop line in a byte stream: a line that, with horizontal white space (tab and
// the Unicode space separators) trimmed from both ends and lower-cased, reads "stop". Memory
// stays bounded whatever the input: a line that can no longer be "stop" is skipped to its end.
class StopLineReader {
 public:
  // Takes the next bytes of input; true once a stop line has been completed.
  bool take(const char* bytes, std::size_t count);
  // The end of input: true when the unterminated last line is a stop line.
  bool finish();

 private:
  bool endLine();

  std::string line_;       // the current line, leading white space removed
  bool hopeless_ = false;  // the current line cannot be a stop line any more
};

// Blocks until standard input holds a stop line or ends (an input that cannot be read counts as
// ended). Standard output is watched meanwhile: a host that closes its end of the pipe reads
// nothing more, so that is reported through reportOutputLost(). A non-blocking standard input is
// waited on, not taken for ended. Any thread but the main executor's.
void readUntilStopLine();

// Returns on the caller's executor once readUntilStopLine() has returned. The blocking read runs
// on a detached thread of its own, so the main executor stays free.
asio::awaitable<void> waitForStop();

}  // namespace vozeraz
