#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/system_audio_source.hpp"
#include "capture/microphone_source.hpp"

namespace vozeraz {

// A device a session can capture, as `vozeraz --devices` lists it.
struct CaptureDevice {
  bool isMicrophone = true;  // a microphone (--mic), or an output whose sound is recorded (--system)
  std::string name;          // the audio server's name, which --mic and --system take
  std::string description;   // what the desktop's sound settings call it
  bool isDefault = false;    // the one a session records when none is named

  bool operator==(const CaptureDevice&) const = default;
};

// The machine's audio as a session captures it.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // Every device that can be captured: microphones first, then outputs. Throws Failure when the
  // audio system cannot be asked.
  virtual std::vector<CaptureDevice> devices() = 0;

  // Whether this process may capture the microphone; asked before anything else is built.
  virtual bool microphoneAccessGranted() = 0;
  virtual std::unique_ptr<MicrophoneSource> microphone() = 0;
  virtual std::unique_ptr<SystemAudioSource> systemAudio() = 0;
};

}  // namespace vozeraz
