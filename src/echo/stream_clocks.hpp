#pragma once

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>

namespace vozeraz {

// When the first sample of each side of a call sounded: the far end's when the speakers played
// it, the microphone's when it was captured, in seconds of the steady clock, as the audio
// server's latencies tell. The echo delay they imply lets the canceller start before it has
// measured one. Written on the capture thread (the first time of each side counts; later streams
// after a change of device are not numbered from zero), read on the microphone channel's.
class StreamClocks {
 public:
  void farEndStarted(double seconds) { setOnce(farEnd_, seconds); }
  void microphoneStarted(double seconds) { setOnce(microphone_, seconds); }

  // How much later the microphone hears a far-end sample than its number says: a far-end sample
  // n sounds in the microphone's sample n + delay × rate. Once both sides have started.
  std::optional<double> echoDelaySeconds() const {
    const double farEnd = farEnd_.load(), microphone = microphone_.load();
    if (std::isnan(farEnd) || std::isnan(microphone)) return std::nullopt;
    return farEnd - microphone;
  }

 private:
  // One writer, the capture thread.
  static void setOnce(std::atomic<double>& side, double seconds) {
    if (std::isnan(side.load())) side.store(seconds);
  }

  std::atomic<double> farEnd_{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<double> microphone_{std::numeric_limits<double>::quiet_NaN()};
};

}  // namespace vozeraz
