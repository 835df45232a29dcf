#pragma once

#include <memory>

#include "capture/system_audio_source.hpp"
#include "capture/microphone_source.hpp"

namespace vozeraz {

// The machine's audio as a session captures it.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // Whether this process may capture the microphone; asked before anything else is built.
  virtual bool microphoneAccessGranted() = 0;
  virtual std::unique_ptr<MicrophoneSource> microphone() = 0;
  virtual std::unique_ptr<SystemAudioSource> systemAudio() = 0;
};

}  // namespace vozeraz
