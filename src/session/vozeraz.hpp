#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "capture/audio_system.hpp"
#include "session/command_line.hpp"
#include "speech/speech_service.hpp"

namespace vozeraz {

// What a dictation session runs on: the speech service and the capture sources. The process
// entry builds the real ones; tests inject fakes.
struct SessionServices {
  SpeechService& speech;
  AudioSystem& audio;
};

// The session driver: the only place that knows the order of a dictation session. Stateless;
// one run of session() holds all of a session's state and runs on the main executor.
class Vozeraz {
 public:
  // Prepares, runs and tears down one session; ends the process itself, with status 0 after
  // the "FINAL " line or status 1 after a fatal "ERROR " line.
  static asio::awaitable<void> session(SessionOptions options, SessionServices services);
};

// Runs `session` as the main task on an asio::io_context served by the calling (main) thread.
// Returns only if the session returns without ending the process.
void runOnMainExecutor(SessionOptions options, SessionServices services);

// The process entry: parses the arguments, runs the pitch report or a session on the real
// recogniser and audio system, and returns the exit status.
int runProcess(const std::vector<std::string>& arguments);

}  // namespace vozeraz
