#pragma once

#include <mutex>
#include <string>

#include "platform/text/join.hpp"
#include "speech/speech_service.hpp"

namespace vozeraz {

// Collects a recogniser's final results, joined by spaces; the sink runs on the decoder thread.
class FinalText {
 public:
  RecognitionSink sink() {
    return [this](RecognitionEvent event) {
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
