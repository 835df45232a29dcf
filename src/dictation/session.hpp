#pragma once

#include <asio/awaitable.hpp>

#include "capture/audio_system.hpp"
#include "dictation/session_options.hpp"
#include "platform/failure.hpp"
#include "protocol/events.hpp"
#include "speech/speech_service.hpp"

namespace vozeraz {

// What a dictation session runs on: the speech service and the capture sources. The process
// entry builds the real ones; tests inject fakes.
struct SessionServices {
  SpeechService& speech;
  AudioSystem& audio;
};

// A failure that ends the session before READY; its description is the "ERROR " line's text.
class SessionFailure : public Failure {
 public:
  SessionFailure(ErrorCode code, const std::string& description) : Failure(description), code_(code) {}
  ErrorCode code() const { return code_; }

 private:
  ErrorCode code_;
};

// The heading of the ERROR line of a recogniser that cannot start ("could not start
// transcription: …"), which the speech service also writes for a model whose damage ends the
// process while it loads.
inline constexpr const char* transcriptionFailureHeading = "could not start transcription";

// One dictation session, the only place that knows its order: prepares the recognisers and the
// capture, writes "READY", runs until the host stops it, tears down and writes the "FINAL " line,
// then returns. Throws SessionFailure before READY. Runs on the main executor and holds all of
// the session's state.
asio::awaitable<void> runSession(SessionOptions options, SessionServices services);

}  // namespace vozeraz
