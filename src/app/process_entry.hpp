#pragma once

#include <string>
#include <vector>

#include "dictation/session.hpp"

namespace vozeraz {

// Runs a session as the main task on an asio::io_context served by the calling (main) thread,
// then ends the process: status 0 after the "FINAL " line (after "stop", the end of standard
// input, or SIGTERM, SIGINT or SIGHUP), status 1 after the ERROR line of a
// session that failed (or of an unexpected exception, as "internal failure: …"). Never returns.
[[noreturn]] void runOnMainExecutor(SessionOptions options, SessionServices services);

// The process entry: parses the arguments, runs the pitch report, enrolment or a session on the
// real recogniser and audio system, and returns the exit status (or ends the process itself).
int runProcess(const std::vector<std::string>& arguments);

}  // namespace vozeraz
