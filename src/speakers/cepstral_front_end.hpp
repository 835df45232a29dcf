#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "speakers/voice_signature.hpp"

namespace vozeraz {

// Cuts mono samples (−1.0 to 1.0) into 25 ms frames every hopSeconds and gives each frame's
// mel-frequency cepstrum (26 mel bands up to 7 kHz or the Nyquist frequency, pre-emphasis 0.97,
// Hamming window), frames running across calls. Built for one sample rate; one thread at a time.
class CepstralFrontEnd {
 public:
  static constexpr double hopSeconds = 0.010;  // one frame every hop

  struct Frame {
    double loudnessDb = 0;  // the frame's mean square in dB of full scale (a full-scale square wave: 0 dB)
    std::array<double, signatureCepstra> cepstra{};
  };

  explicit CepstralFrontEnd(double sampleRateHz);

  // Calls `take` for every whole frame the samples complete.
  void add(std::span<const float> samples, const std::function<void(const Frame&)>& take);

  // Forgets the samples of an unfinished frame.
  void reset();

 private:
  Frame analyse();

  std::size_t frameSize_;
  std::size_t hop_;
  std::size_t fftSize_;
  std::vector<float> waiting_;  // fewer than frameSize_ samples after every add()
  float lastSample_ = 0;        // the sample before waiting_'s first, for the pre-emphasis
  std::vector<double> window_;
  std::vector<std::vector<double>> bands_;  // per mel band, a weight per FFT bin
  std::vector<std::vector<double>> cosines_;  // per cepstrum, the DCT-II's weight per mel band
  std::vector<std::complex<double>> spectrum_;
  std::vector<double> bandEnergies_;
};

}  // namespace vozeraz
