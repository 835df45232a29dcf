#pragma once

namespace vozeraz {

// Makes a lost standard output end the process with status 1: SIGPIPE is ignored, so a write to a
// closed pipe fails instead of killing the process mid-line, and a failed write (or a reader that
// went away) ends it with the microphone. Main thread, before other threads start; idempotent.
void endProcessWhenOutputIsLost();

// Flushes standard output and ends the process with `status` at once, releasing nothing: decoder,
// capture and standard-input threads may still be running.
[[noreturn]] void exitProcess(int status);

}  // namespace vozeraz
