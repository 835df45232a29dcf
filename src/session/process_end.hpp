#pragma once

#include <string_view>

namespace vozeraz {

// Writes "ERROR " and the message, each line feed turned into a space, then ends the process
// with status 1 at once, releasing nothing.
[[noreturn]] void fail(std::string_view message);

// Flushes standard output and ends the process with `status` at once. Used for the session's
// normal end, when decoder and capture threads may still be running.
[[noreturn]] void exitProcess(int status);

}  // namespace vozeraz
