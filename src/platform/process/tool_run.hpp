#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace vozeraz {

// What a tool run as a child process left behind.
struct ToolResult {
  int status = -1;        // the exit status; 128 + the signal when a signal ended it; -1 when it
                          // could not start
  std::string lastLine;   // the last non-empty line it wrote, on either stream; why, when it
                          // could not start
};

// Runs `program` (a path, or a name looked up in PATH) with `arguments` as its argument vector,
// no shell, standard input from /dev/null, every signal at its default, and both output streams
// appended to `log`, so nothing reaches this process's own streams. `eachLine`, when set, sees every line of the tool's output
// as it comes (on the calling thread). Blocks until the tool ends; a stop requested on `stop`
// ends it (SIGKILL) at once.
ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& log, const std::function<void(const std::string&)>& eachLine = {},
                   const std::stop_token& stop = {});

}  // namespace vozeraz
