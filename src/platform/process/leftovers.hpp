#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vozeraz {

// The process named in a file name made as `prefix`, a process id, then anything but a digit
// ("vozeraz-voice-123-Ab12Cd" with prefix "vozeraz-voice-"), when that process has ended: what
// it left there is nobody's. Nothing when the name is not so made or the process still runs.
std::optional<pid_t> endedProcessNamed(const std::string& name, const std::string& prefix);

// Removes every entry of `folder` that endedProcessNamed() finds of an ended process. What cannot
// go now is tried again the next time.
void removeLeftoversOfEndedProcesses(const std::filesystem::path& folder, const std::string& prefix);

}  // namespace vozeraz
