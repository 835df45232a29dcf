#pragma once

#include <stop_token>

namespace vozeraz {

// SIGTERM, SIGINT and SIGHUP taken as the request to stop that "stop" on standard input is: the
// first one makes stopSignalDescriptor() readable, for good, and requests a stop on
// stopSignalToken(); a second one ends the process at once, killed by that signal (every line
// written so far is flushed already). A service manager's stop, Ctrl-C in a terminal and a
// closed terminal thus end the work the way the host's "stop" does, through the code that
// watches for it. Main thread, before other threads start (the token's watcher is a thread of
// its own); idempotent. Child processes get the default handling back when they exec.
void takeStopSignals();

// Readable once a stop signal has arrived (poll it, never read it); -1 before takeStopSignals().
int stopSignalDescriptor();

// Stop requested (from the watcher's thread) once a stop signal has arrived; a token that is
// never stopped before takeStopSignals().
std::stop_token stopSignalToken();

// Whether a stop signal has arrived: true from the moment its handler ran, before the watcher
// has stopped stopSignalToken() (so a thread woken by the descriptor sees it too). Any thread.
bool stopSignalArrived();

// The name of the first stop signal that arrived ("SIGTERM"), or empty.
const char* stopSignalName();

}  // namespace vozeraz
