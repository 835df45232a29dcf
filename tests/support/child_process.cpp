/*
 * Runs a program with its three standard streams on pipes, so that a test can talk to it line by
 * line against deadlines. Output bytes gather in pending_ through fill(), and readLine() cuts
 * lines off its front; readUntil() and readAll() loop over readLine() under one overall deadline.
 * Standard error gathers apart in error_, read only by waitForError() and standardError(). Once
 * wait() has reaped the child, status_ holds its result for later calls and for the destructor.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

extern char** environ;

namespace vozeraz::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::optional<std::string>>& environment,
                           ChildOptions options) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps these descriptors out of programs started later: a stray copy of in[1]
  // would keep the child's input open after closeInput().
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  // The flag belongs to the open pipe end, not to the descriptor number, so it reaches the child
  // through fork() and dup2(). The parent's writing end stays blocking.
  if (options.nonBlockingInput) fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  for (const auto& [key, value] : environment) {
    if (value) env[key] = *value;
    else env.erase(key);
  }
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
  // These pointers lead into the strings of envStrings and args, so both vectors must be complete
  // before the first pointer is taken and stay unchanged until execve().
  std::vector<char*> envp, argv;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    // The copies dup2() makes lack the close-on-exec flag, so streams 0, 1 and 2 survive execve()
    // while the original pipe ends close.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // An ignored signal stays ignored across execve(), and the constructor leaves SIGPIPE ignored
    // in the parent, so the child needs its setting made explicitly either way.
    signal(SIGPIPE, options.pipeSignalIgnored ? SIG_IGN : SIG_DFL);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve() fails; _exit() skips the exit handlers and stream buffers
    // inherited from the test process.
    _exit(127);
  }
  // While the parent held out[1] or err[1], reading the other end would never report the end of
  // the stream.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  signal(SIGPIPE, SIG_IGN);  // a child that exits early must not kill the test
}

ChildProcess::~ChildProcess() {
  // A pid that wait() has reaped may already belong to another process, so it must not be
  // signalled.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) close(fd);
}

namespace {

// Appends what `fd` gives within waitMs to `into`; false when nothing came, with `ended` set once
// the other end has closed.
bool readSome(int fd, int waitMs, std::string& into, bool& ended) {
  if (ended) return false;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return false;
  char chunk[4096];
  const ssize_t got = read(fd, chunk, sizeof chunk);
  if (got <= 0) {
    ended = true;
    return false;
  }
  into.append(chunk, static_cast<std::size_t>(got));
  return true;
}

}  // namespace

bool ChildProcess::fill(std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return left.count() > 0 && readSome(out_, static_cast<int>(left.count()), pending_, outputEnded_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (true) {
    const auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    if (!fill(until)) {
      // A false from fill() need not mean the deadline: poll() may be interrupted, or less than a
      // millisecond may be left, which rounds to 0. An unfinished line stays in pending_.
      if (std::chrono::steady_clock::now() < until && !outputEnded_) continue;
      return std::nullopt;
    }
  }
}

std::vector<std::string> ChildProcess::readUntil(const std::string& what, const std::function<bool(const std::string&)>& wanted,
                                                 std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::vector<std::string> lines;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Each line gets only what remains: after 45 s of a 60 s deadline, readLine() may take 15 s.
    auto line = left.count() > 0 ? readLine(left) : std::nullopt;
    if (!line) {
      std::string seen;
      for (const auto& l : lines) seen += "\n  " + l;
      if (!outputEnded_) {
        ADD_FAILURE() << "waited for " << what << " within " << deadline.count() << " ms; lines seen:" << seen;
        return lines;
      }
      // The child closed its output first, most likely by ending: say how, and what it said last.
      const int status = wait(10s);
      ADD_FAILURE() << "waited for " << what << ", but the output ended (exit status " << status
                    << "); lines seen:" << seen << "\nthe end of standard error:\n" << standardErrorEnd(4000);
      return lines;
    }
    lines.push_back(*line);
    if (wanted(*line)) return lines;
  }
}

std::vector<std::string> ChildProcess::readAll(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::vector<std::string> lines;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    auto line = left.count() > 0 ? readLine(left) : std::nullopt;
    if (!line) break;
    lines.push_back(*line);
  }
  if (!outputEnded_) ADD_FAILURE() << "waited " << deadline.count() << " ms for the output to end";
  // A last line without its line feed is marked, so "FINAL " comes back as "FINAL <no line feed>"
  // and fails an exact comparison.
  if (!pending_.empty()) lines.push_back(pending_ + "<no line feed>");
  return lines;
}

void ChildProcess::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void ChildProcess::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void ChildProcess::closeOutput() {
  if (out_ >= 0) close(out_);
  out_ = -1;
  // Makes later reads return at once instead of polling the closed descriptor.
  outputEnded_ = true;
}

int ChildProcess::wait(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!status_) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // An exit code is kept as it is; death by SIGKILL, signal 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > until) return -1;
    usleep(5000);
  }
  return *status_;
}

void ChildProcess::waitForError(const std::string& what, const std::string& text, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  // Searches everything read so far, so text that arrived before the call counts too.
  while (error_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || errorEnded_) {
      ADD_FAILURE() << "waited for " << what << " (\"" << text << "\") within " << deadline.count()
                    << " ms; standard error:\n" << error_;
      return;
    }
    readSome(err_, static_cast<int>(left.count()), error_, errorEnded_);
  }
}

std::string ChildProcess::standardError() {
  // Stops at the end of the stream or after 2 s without new bytes.
  while (readSome(err_, 2000, error_, errorEnded_)) {
  }
  return error_;
}

std::string ChildProcess::standardErrorEnd(std::size_t chars) {
  const std::string errors = standardError();
  // With 4000 asked for, 10000 characters start at 6000 and 100 start at 0.
  return errors.substr(errors.size() - std::min(errors.size(), chars));
}

std::string vozerazBinary() { return VOZERAZ_BINARY; }
std::string scriptedSessionBinary() { return SCRIPTED_SESSION_BINARY; }

}  // namespace vozeraz::testing
