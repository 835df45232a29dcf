#include "speech/whisper/mel_front_end.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>

namespace vozeraz {
namespace {

// The Slaney mel scale: linear to 1 kHz, logarithmic above.
double hzToMel(double hz) {
  return hz < 1000 ? 3 * hz / 200 : 15 + 27 * std::log(hz / 1000) / std::log(6.4);
}
double melToHz(double mel) { return mel < 15 ? 200 * mel / 3 : 1000 * std::exp(std::log(6.4) * (mel - 15) / 27); }

}  // namespace

MelFrontEnd::MelFrontEnd(int melBins) : melBins_(melBins) {
  // Triangles between melBins + 2 points evenly spaced in mel from 0 to 8 kHz, each scaled to
  // unit area (2 / its width in Hz).
  constexpr double topHz = 8000;
  std::vector<double> edges(melBins + 2);
  for (int i = 0; i < melBins + 2; ++i) edges[i] = melToHz(hzToMel(topHz) * i / (melBins + 1));
  filters_.assign(static_cast<std::size_t>(melBins) * frequencyBins, 0.0f);
  for (int m = 0; m < melBins; ++m) {
    const double area = 2.0 / (edges[m + 2] - edges[m]);
    for (int f = 0; f < frequencyBins; ++f) {
      const double hz = static_cast<double>(f) * sampleRateHz / windowSamples;
      const double rising = (hz - edges[m]) / (edges[m + 1] - edges[m]);
      const double falling = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
      filters_[static_cast<std::size_t>(m) * frequencyBins + f] =
          static_cast<float>(std::max(0.0, std::min(rising, falling)) * area);
    }
  }
  // A DFT of the windowed frame as two products: re = frame · cos, im = frame · sin.
  cosines_.resize(static_cast<std::size_t>(windowSamples) * frequencyBins);
  sines_.resize(cosines_.size());
  for (int n = 0; n < windowSamples; ++n) {
    const double window = 0.5 - 0.5 * std::cos(2 * M_PI * n / windowSamples);  // periodic Hann
    for (int f = 0; f < frequencyBins; ++f) {
      const double angle = 2 * M_PI * static_cast<double>((static_cast<long>(n) * f) % windowSamples) / windowSamples;
      cosines_[static_cast<std::size_t>(n) * frequencyBins + f] = static_cast<float>(window * std::cos(angle));
      sines_[static_cast<std::size_t>(n) * frequencyBins + f] = static_cast<float>(-window * std::sin(angle));
    }
  }
}

std::vector<float> MelFrontEnd::spectrogram(std::span<const float> samples) const {
  constexpr int windowLength = windowSeconds * sampleRateHz;
  constexpr int half = windowSamples / 2;
  // The 30 s window with its reflected edges: sample i of the window is padded[i + half].
  std::vector<float> padded(windowLength + 2 * half, 0.0f);
  const std::size_t used = std::min<std::size_t>(samples.size(), windowLength);
  std::copy_n(samples.begin(), used, padded.begin() + half);
  for (int i = 1; i <= half; ++i) {
    padded[half - i] = padded[half + i];
    padded[half + windowLength - 1 + i] = padded[half + windowLength - 1 - i];
  }
  // Frames 0 … melFrames − 1 (the STFT's last frame is dropped, as the models were trained).
  std::vector<float> frames(static_cast<std::size_t>(melFrames) * windowSamples);
  for (int t = 0; t < melFrames; ++t)
    std::copy_n(padded.begin() + static_cast<std::ptrdiff_t>(t) * hopSamples, windowSamples,
                frames.begin() + static_cast<std::ptrdiff_t>(t) * windowSamples);
  std::vector<float> real(static_cast<std::size_t>(melFrames) * frequencyBins);
  std::vector<float> imaginary(real.size());
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, melFrames, frequencyBins, windowSamples, 1.0f, frames.data(),
              windowSamples, cosines_.data(), frequencyBins, 0.0f, real.data(), frequencyBins);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, melFrames, frequencyBins, windowSamples, 1.0f, frames.data(),
              windowSamples, sines_.data(), frequencyBins, 0.0f, imaginary.data(), frequencyBins);
  for (std::size_t i = 0; i < real.size(); ++i) real[i] = real[i] * real[i] + imaginary[i] * imaginary[i];
  // mel[melBins × melFrames] = filters · powerᵀ
  std::vector<float> mel(static_cast<std::size_t>(melBins_) * melFrames);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, melBins_, melFrames, frequencyBins, 1.0f, filters_.data(),
              frequencyBins, real.data(), frequencyBins, 0.0f, mel.data(), melFrames);
  float top = -std::numeric_limits<float>::infinity();
  for (float& value : mel) top = std::max(top, value = std::log10(std::max(value, 1e-10f)));
  for (float& value : mel) value = (std::max(value, top - 8.0f) + 4.0f) / 4.0f;
  return mel;
}

}  // namespace vozeraz
