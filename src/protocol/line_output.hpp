#pragma once

#include <string>
#include <string_view>

namespace vozeraz {

// Protocol lines on standard output. Each line is written whole under one lock and flushed at
// once, so a host reading a pipe sees every event as it happens and lines written from different
// threads never cut into each other. A line feed inside `line` goes out as a space: every event
// is one line. Safe from any thread. A write that fails calls the output-lost handler.
void emit(std::string_view line);

// Called when standard output can no longer be written: a write failed, or the stop control saw
// the host close its end of the pipe. It runs on the thread that found it, with no lock held,
// and is expected to end the process. Set once at start-up, before other threads run; until
// then a lost output is ignored.
using OutputLostHandler = void (*)();
void setOutputLostHandler(OutputLostHandler handler);
void reportOutputLost();

// Waits for a line another thread is writing to be complete, then flushes standard output.
// Called just before the process ends. Any thread.
void flushOutput();

// Every line feed in `text` replaced by one space: a protocol line has no escaping.
std::string withLineFeedsAsSpaces(std::string_view text);

// "label: text", or the text alone for an empty label: the heading of "PARTIAL ", "SEGMENT " and
// "FINAL " entries.
std::string headed(std::string_view label, std::string_view text);

// The error messages of capture faults, in the session and in enrolment alike:
// "capture stopped: DESCRIPTION", the capture ended by itself;
// "capture of the SOURCE interrupted: DESCRIPTION; it resumes …", it waits for a device.
std::string captureStoppedMessage(std::string_view description);
std::string captureInterruptedMessage(std::string_view source, std::string_view description);

// True when the debug variable is present in the environment, whatever its value:
// VOZERAZ_DEBUG, or TAVROSEN_VOZERAZ_DEBUG, the name it first had.
bool debugEnabled();

// Writes "<kind> <text>" and a line feed to standard error, unbuffered, when debugEnabled().
void debugLine(std::string_view kind, std::string_view text);

}  // namespace vozeraz
