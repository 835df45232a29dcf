#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "capture/audio_system.hpp"

namespace vozeraz::testing {

// An audio system that plays WAV files as its microphone and its output, each on one capture
// thread in real time (or as fast as possible), and that fails on request.
struct FakeAudioConfig {
  bool permissionDenied = false;
  bool noInputDevice = false;                  // no microphone: a rate of 0, none in the stream
  std::optional<std::string> microphoneFault;  // start fails with this description
  std::optional<std::string> connectFault;     // system audio: connect fails
  bool noOutput = false;                       // system audio: nothing to capture
  std::optional<std::string> streamFault;      // system audio: start fails
  std::optional<double> stopAfterSeconds;      // the stream (or microphone) stops by itself
  bool stopAtStart = false;                    // ... already while it starts, before READY
  std::string stopDescription = "the audio server went away";
  std::optional<std::string> interruptAtStart;  // each source waits for a device, with this cause
  std::string microphoneWav;  // played into the microphone; empty: silence of no buffers
  std::string systemWav;      // played as the computer's output
  bool realTime = true;
};

class FakeAudioSystem : public AudioSystem {
 public:
  explicit FakeAudioSystem(FakeAudioConfig config) : config_(std::move(config)) {}
  std::vector<CaptureDevice> devices() override { return {}; }
  bool microphoneAccessGranted() override { return !config_.permissionDenied; }
  std::unique_ptr<MicrophoneSource> microphone() override;
  std::unique_ptr<SystemAudioSource> systemAudio() override;

 private:
  FakeAudioConfig config_;
};

// Plays WAV files to callbacks on one thread, in buffers of `frames`; stops on request.
class WavPlayer {
 public:
  struct Track {
    std::string path;
    std::function<void(const PcmBuffer&)> deliver;
  };
  WavPlayer(std::vector<Track> tracks, std::uint32_t frames, bool realTime, std::optional<double> stopAfterSeconds,
            std::function<void()> stoppedByItself);
  ~WavPlayer();
  void stop();

 private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vozeraz::testing
