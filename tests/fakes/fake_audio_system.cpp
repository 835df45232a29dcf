/*
 * Plays WAV files into capture callbacks from a background thread, in place of a microphone and of
 * system audio, and fails, stops or interrupts as its configuration asks. FakeAudioSystem hands
 * out sources that hold their own copy of the configuration. A source's start() first throws or
 * reports what was configured, on the caller's thread, then creates a WavPlayer whose thread
 * delivers the buffers. That thread ends when the files run out, the time limit is reached or
 * stop() is called; stop() before start() does nothing.
 */
#include "fakes/fake_audio_system.hpp"

#include <chrono>

#include "platform/audio/audio_file.hpp"
#include "platform/failure.hpp"

namespace vozeraz::testing {

WavPlayer::WavPlayer(std::vector<Track> tracks, std::uint32_t frames, bool realTime,
                     std::optional<double> stopAfterSeconds, std::function<void()> stoppedByItself) {
  // The thread owns the tracks and opens the files itself, but reads stopping_ through `this`, so
  // the player must not go away before the thread is joined.
  thread_ = std::thread([this, tracks = std::move(tracks), frames, realTime, stopAfterSeconds, stoppedByItself] {
    std::vector<std::unique_ptr<AudioFile>> files;
    for (const Track& t : tracks) files.push_back(t.path.empty() ? nullptr : std::make_unique<AudioFile>(t.path));
    const auto start = std::chrono::steady_clock::now();
    double played = 0;
    bool anyLeft = true;
    while (!stopping_ && anyLeft) {
      // Checked once a round, so the stop falls on a buffer boundary: with 1024 frames at 16000 Hz
      // a round lasts 0.064 s, and a limit of 0.1 s stops after two rounds, at 0.128 s.
      if (stopAfterSeconds && played >= *stopAfterSeconds) {
        stoppedByItself();
        return;
      }
      anyLeft = false;
      double rate = 16000;
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i]) continue;
        auto buffer = PcmBuffer::make(files[i]->processingFormat(), frames);
        // A file at its end is dropped while longer ones play on; the loop ends after a round in
        // which no file gave a buffer.
        if (files[i]->read(*buffer) == 0) {
          files[i].reset();
          continue;
        }
        anyLeft = true;
        rate = files[i]->processingFormat().sampleRateHz;
        tracks[i].deliver(*buffer);
      }
      played += frames / rate;
      // The deadline is counted from the start, not from the last buffer, so time spent in the
      // callbacks does not add up to drift.
      if (realTime)
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(played)));
    }
    // Files shorter than the limit still end in a stop by itself, only earlier; a stop() from
    // outside is not reported.
    if (stopAfterSeconds && !stopping_) stoppedByItself();
  });
}

WavPlayer::~WavPlayer() { stop(); }

// May be called again, as the destructor does after an explicit stop. It waits for the thread, so
// it must not be called from a callback, which runs on that thread.
void WavPlayer::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

namespace {

class FakeMicrophone : public MicrophoneSource {
 public:
  explicit FakeMicrophone(const FakeAudioConfig& config) : config_(config) {}
  AudioFormat inputFormat() override {
    if (config_.noInputDevice) return {};
    return AudioFormat{48000, 2, SampleType::float32, true};
  }
  void start(std::uint32_t frames, BufferCallback deliver, StopCallback stopped,
             InterruptCallback interrupted) override {
    if (config_.microphoneFault) throw Failure(*config_.microphoneFault);
    // Reported before start() returns, and the player is still created afterwards.
    if (config_.stopAtStart) stopped(config_.stopDescription);
    if (config_.interruptAtStart) interrupted(*config_.interruptAtStart);
    player_ = std::make_unique<WavPlayer>(std::vector<WavPlayer::Track>{{config_.microphoneWav, deliver}}, frames,
                                          config_.realTime, config_.stopAfterSeconds,
                                          [this, stopped] { stopped(config_.stopDescription); });
  }
  void stop() override {
    if (player_) player_->stop();
  }

 private:
  FakeAudioConfig config_;
  // Declared after config_ so that it is destroyed first: its thread is joined while the stop
  // callback can still read config_.
  std::unique_ptr<WavPlayer> player_;
};

class FakeSystemAudio : public SystemAudioSource {
 public:
  explicit FakeSystemAudio(const FakeAudioConfig& config) : config_(config) {}
  void connect() override {
    if (config_.connectFault) throw Failure(*config_.connectFault);
  }
  bool hasOutput() override { return !config_.noOutput; }
  bool start(StreamOutput& output, bool withMicrophone) override {
    if (config_.streamFault) throw Failure(*config_.streamFault);
    if (config_.stopAtStart) output.didStop(config_.stopDescription);
    if (config_.interruptAtStart) {
      output.interrupted(StreamOutputType::audio, *config_.interruptAtStart);
      if (withMicrophone) output.interrupted(StreamOutputType::microphone, *config_.interruptAtStart);
    }
    // Both tracks play on one thread, the system's buffer before the microphone's in a round. The
    // callbacks hold `output` by reference, so it must outlive the player.
    std::vector<WavPlayer::Track> tracks{
        {config_.systemWav, [&output](const PcmBuffer& b) { output.deliver(b, StreamOutputType::audio); }}};
    const bool microphone = withMicrophone && !config_.noInputDevice;
    if (microphone)
      tracks.push_back(
          {config_.microphoneWav, [&output](const PcmBuffer& b) { output.deliver(b, StreamOutputType::microphone); }});
    player_ = std::make_unique<WavPlayer>(std::move(tracks), 1024, config_.realTime, config_.stopAfterSeconds,
                                          [this, &output] { output.didStop(config_.stopDescription); });
    return microphone;
  }
  void stop() override {
    if (player_) player_->stop();
  }

 private:
  FakeAudioConfig config_;
  std::unique_ptr<WavPlayer> player_;
};

}  // namespace

std::unique_ptr<MicrophoneSource> FakeAudioSystem::microphone() { return std::make_unique<FakeMicrophone>(config_); }
std::unique_ptr<SystemAudioSource> FakeAudioSystem::systemAudio() {
  return std::make_unique<FakeSystemAudio>(config_);
}

}  // namespace vozeraz::testing
