/*
 * Finds files whose names carry the id of a process that no longer exists, and deletes them from a
 * folder.
 */
#include "platform/process/leftovers.hpp"

#include <signal.h>

#include <cerrno>

namespace vozeraz {
namespace fs = std::filesystem;

std::optional<pid_t> endedProcessNamed(const std::string& name, const std::string& prefix) {
  if (name.rfind(prefix, 0) != 0) return std::nullopt;
  const std::size_t digits = name.find_first_not_of("0123456789", prefix.size());
  const std::size_t length = (digits == std::string::npos ? name.size() : digits) - prefix.size();
  // Nine digits at most keep the value below 2^31, so stol cannot throw and pid_t holds it.
  if (length == 0 || length > 9) return std::nullopt;
  const auto pid = static_cast<pid_t>(std::stol(name.substr(prefix.size(), length)));
  // Signal 0 only probes. Zero is excluded first, as kill() would take it for the caller's own
  // process group; only ESRCH proves that the process is gone.
  if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) return std::nullopt;  // still running, or not ours to ask
  return pid;
}

void removeLeftoversOfEndedProcesses(const fs::path& folder, const std::string& prefix) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!endedProcessNamed(it->path().filename().string(), prefix)) continue;
    std::error_code ignored;  // tried again the next time
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace vozeraz
