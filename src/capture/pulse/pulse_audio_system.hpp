#pragma once

#include <string>

#include "capture/audio_system.hpp"

namespace vozeraz {

// The devices a session records, by the server's names; an empty name is the default device,
// followed as it changes. A named device that goes away is an outage that ends when it is back.
struct PulseDevices {
  std::string microphone;  // a source
  std::string output;      // a sink, whose monitor is recorded, or a source (a monitor)

  // PULSE_SOURCE and PULSE_SINK, as libpulse's own clients read them.
  static PulseDevices fromEnvironment();
};

// The audio system on a PulseAudio server (or PipeWire's pulse server): the microphone is the
// named or default source, the system audio is the monitor of the named or default sink. Each source has its own
// connection and mainloop thread; in mode "both" the two record streams share one, so all of
// that source's buffers arrive on one thread. A server that refuses this client access refuses
// the microphone.
class PulseAudioSystem : public AudioSystem {
 public:
  explicit PulseAudioSystem(PulseDevices devices = {}) : devices_(std::move(devices)) {}

  std::vector<CaptureDevice> devices() override;
  bool microphoneAccessGranted() override;
  std::unique_ptr<MicrophoneSource> microphone() override;
  std::unique_ptr<SystemAudioSource> systemAudio() override;

 private:
  PulseDevices devices_;
};

}  // namespace vozeraz
