#pragma once

#include <string_view>

namespace vozeraz {

// Writes "ERROR " and the message, each line feed turned into a space, then ends the process
// with status 1 at once, releasing nothing.
[[noreturn]] void fail(std::string_view message);

// Makes a lost standard output end the process with status 1: SIGPIPE is ignored, so a write to a
// closed pipe fails instead of killing the process mid-line, and a failed write (or a reader that
// went away) ends it with the microphone. Main thread, before other threads start; idempotent.
void endProcessWhenOutputIsLost();

// Flushes standard output and ends the process with `status` at once. Used for the session's
// normal end, when decoder and capture threads may still be running.
[[noreturn]] void exitProcess(int status);

}  // namespace vozeraz
