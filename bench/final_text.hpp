#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/text/join.hpp"
#include "speech/speech_service.hpp"

namespace vozeraz {

// Collects a recogniser's final results, joined by spaces, and says its problems and failures on
// standard error; the sink runs on the decoder thread.
class FinalText {
 public:
  RecognitionSink sink() {
    return [this](RecognitionEvent event) {
      if (event.kind == RecognitionEvent::Kind::problem || event.kind == RecognitionEvent::Kind::failed)
        std::fprintf(stderr, "%s: %s\n", event.kind == RecognitionEvent::Kind::failed ? "failed" : "problem",
                     event.text.c_str());
      if (std::getenv("FINAL_TEXT_TRACE") && event.kind == RecognitionEvent::Kind::finalResult)
        std::fprintf(stderr, "final %.2f-%.2f: %s\n", event.start, event.end, event.text.c_str());
      if (event.kind != RecognitionEvent::Kind::finalResult) return;
      std::lock_guard lock(mutex_);
      appendJoined(text_, event.text);
    };
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

}  // namespace vozeraz
