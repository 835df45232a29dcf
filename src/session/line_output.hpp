#pragma once

#include <string>
#include <string_view>

namespace vozeraz {

// Protocol lines on standard output. Each line is written whole under one lock and flushed at
// once, so a host reading a pipe sees every event as it happens and lines written from different
// threads never cut into each other. Safe from any thread. Write failures are not reported.
void emit(std::string_view line);

// Writes "ERROR " and the message, each line feed turned into a space, then ends the process
// with status 1 at once, releasing nothing.
[[noreturn]] void fail(std::string_view message);

// Flushes standard output and ends the process with `status` at once. Used for the session's
// normal end, when decoder and capture threads may still be running.
[[noreturn]] void exitProcess(int status);

// Every line feed in `text` replaced by one space.
std::string withLineFeedsAsSpaces(std::string_view text);

// True when TAVROSEN_VOZERAZ_DEBUG is present in the environment, whatever its value.
bool debugEnabled();

// Writes "<kind> <text>" and a line feed to standard error, unbuffered, when debugEnabled().
void debugLine(std::string_view kind, std::string_view text);

}  // namespace vozeraz
