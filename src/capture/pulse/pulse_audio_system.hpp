#pragma once

#include "capture/audio_system.hpp"

namespace vozeraz {

// The audio system on a PulseAudio server (or PipeWire's pulse server): the microphone is the
// default source, the system audio is the monitor of the default sink. Each source has its own
// connection and mainloop thread; in mode "both" the two record streams share one, so all of
// that source's buffers arrive on one thread. A server that refuses this client access refuses
// the microphone.
class PulseAudioSystem : public AudioSystem {
 public:
  bool microphoneAccessGranted() override;
  std::unique_ptr<MicrophoneSource> microphone() override;
  std::unique_ptr<SystemAudioSource> systemAudio() override;
};

}  // namespace vozeraz
