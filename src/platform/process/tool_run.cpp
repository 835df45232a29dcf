#include "platform/process/tool_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

extern char** environ;

namespace vozeraz {

ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& log, const std::function<void(const std::string&)>& eachLine,
                   const std::stop_token& stop) {
  ToolResult result;
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) {
    result.lastLine = "cannot write its log " + log.string() + ": " + std::strerror(errno);
    return result;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) < 0) {
    result.lastLine = std::string("cannot make a pipe: ") + std::strerror(errno);
    ::close(logFd);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The tool starts with every signal at its default and none blocked, whatever this process
  // ignores (SIGPIPE): a tool writing into a closed pipe ends, as it expects, rather than loops.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // A process group of its own: a terminal's Ctrl-C or hang-up reaches vozeraz alone, which ends
  // the tool through its stop token rather than having it die under it.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    ::close(logFd);
    result.lastLine = program + " could not be started";
    return result;
  }
  // A stop ends the tool, whose output then ends; the tool is not yet waited for, so its pid is
  // still its own.
  std::optional<std::stop_callback<std::function<void()>>> stopping;
  stopping.emplace(stop, std::function<void()>([pid] { ::kill(pid, SIGKILL); }));
  // The tool's output goes to the log as it comes; its lines are followed for the caller.
  std::string line;
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(logFd, chunk + written, static_cast<std::size_t>(n - written));
      if (w <= 0) break;
      written += w;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] != '\n') {
        line += chunk[i];
        continue;
      }
      if (!line.empty()) {
        result.lastLine = line;
        if (eachLine) eachLine(line);
      }
      line.clear();
    }
  }
  if (!line.empty()) {
    result.lastLine = line;
    if (eachLine) eachLine(line);
  }
  ::close(pipeFds[0]);
  ::close(logFd);
  stopping.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  return result;
}

}  // namespace vozeraz
