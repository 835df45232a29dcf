#pragma once

#include <span>
#include <vector>

namespace vozeraz {

// The log-mel spectrogram a Whisper encoder reads, as the models were trained on it: 16 kHz
// audio padded with silence (or cut) to 30 s, a centred STFT (reflect padding) with a periodic
// Hann window of 400 samples every 160 (10 ms), |X|², Slaney-scale mel filters normalised by
// their area up to 8 kHz, log10 of at least 1e-10, floored at 8 below the window's maximum, then
// (x + 4) / 4. Built once per model (the filters and the DFT basis); read-only after: any thread.
class MelFrontEnd {
 public:
  static constexpr int sampleRateHz = 16000;
  static constexpr int windowSamples = 400;
  static constexpr int hopSamples = 160;
  static constexpr int windowSeconds = 30;
  static constexpr int melFrames = windowSeconds * sampleRateHz / hopSamples;  // 3000

  explicit MelFrontEnd(int melBins);

  // The spectrogram of up to 30 s of audio (more is cut): melBins rows of melFrames, row-major
  // (bin by bin, as the encoder's first convolution takes it).
  std::vector<float> spectrogram(std::span<const float> samples) const;

  int melBins() const { return melBins_; }

 private:
  static constexpr int frequencyBins = windowSamples / 2 + 1;  // 201
  int melBins_;
  std::vector<float> filters_;  // melBins × frequencyBins
  std::vector<float> cosines_;  // windowSamples × frequencyBins, the window folded in
  std::vector<float> sines_;
};

}  // namespace vozeraz
