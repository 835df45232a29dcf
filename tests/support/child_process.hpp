#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vozeraz::testing {

using namespace std::chrono_literals;

// How a host sets up the child, where hosts differ.
struct ChildOptions {
  bool nonBlockingInput = false;   // standard input in non-blocking mode
  bool pipeSignalIgnored = false;  // SIGPIPE ignored, as the child inherits it from many hosts
};

// A program run as a host runs vozeraz: its standard input, output and error are pipes, and
// every wait has a deadline. The child is killed when the object goes away.
class ChildProcess {
 public:
  // `environment` entries are added to (or, with a value of nullopt, removed from) this process's.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::optional<std::string>>& environment = {},
               ChildOptions options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output, without its line feed; nothing at the end of output or
  // when the deadline passes first.
  std::optional<std::string> readLine(std::chrono::milliseconds deadline = 30s);
  // Reads lines until one satisfies `wanted`; all lines read, the match last. Fails the current
  // test, naming `what`, when output ends or the deadline passes.
  std::vector<std::string> readUntil(const std::string& what, const std::function<bool(const std::string&)>& wanted,
                                     std::chrono::milliseconds deadline = 60s);
  // Every remaining line of standard output, until it closes.
  std::vector<std::string> readAll(std::chrono::milliseconds deadline = 60s);

  void write(const std::string& bytes);
  void closeInput();
  // Closes our end of the child's standard output, as a host that stops reading does.
  void closeOutput();

  // The exit status, or -1 when the deadline passes (or the child died of a signal: 128 + signal).
  int wait(std::chrono::milliseconds deadline = 60s);
  // Reads standard error until it holds `text` (VOZERAZ_DEBUG's lines, say). Fails the current
  // test, naming `what` and what was seen, when the deadline passes first.
  void waitForError(const std::string& what, const std::string& text, std::chrono::milliseconds deadline = 30s);
  // Everything written to standard error, after the child has ended.
  std::string standardError();
  // The last `chars` characters of it, for a failure's message.
  std::string standardErrorEnd(std::size_t chars);

  int pid() const { return pid_; }

 private:
  bool fill(std::chrono::steady_clock::time_point until);

  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string pending_;
  std::string error_;  // standard error read so far
  bool errorEnded_ = false;
  bool outputEnded_ = false;
  std::optional<int> status_;
};

// The protocol's lines that tests wait for, as readUntil() takes them.
inline bool isReady(const std::string& line) { return line == "READY"; }
inline bool isPartial(const std::string& line) { return line.rfind("PARTIAL ", 0) == 0; }
inline bool isSegment(const std::string& line) { return line.rfind("SEGMENT ", 0) == 0; }
inline bool isError(const std::string& line) { return line.rfind("ERROR ", 0) == 0; }

// The built vozeraz binary and the test data folder, from the build.
std::string vozerazBinary();
std::string scriptedSessionBinary();

}  // namespace vozeraz::testing
