/*
 * Turns a stream of samples into per-frame loudness and cepstra. The constructor precomputes the
 * window, band weights and cosines for one sample rate; add() buffers samples, writes each whole
 * windowed frame into spectrum_ and calls analyse(), which transforms it in place and projects the
 * log band energies onto the cosines. spectrum_ and bandEnergies_ are scratch space shared by
 * successive frames, so spectrum_ must be refilled to its full length before each analyse().
 */
#include "speakers/cepstral_front_end.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vozeraz {
namespace {

constexpr std::size_t melBands = 26;
constexpr double lowestBandHz = 100.0;
constexpr double highestBandHz = 7000.0;
constexpr double preEmphasis = 0.97;

double melOf(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double hzOf(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// In-place radix-2 decimation-in-time FFT; `values.size()` is a power of two.
void transform(std::vector<std::complex<double>>& values) {
  const std::size_t n = values.size();
  // Bit-reversal order: j counts with its bits mirrored, and i < j swaps each pair once. With n =
  // 8, i = 1 meets j = 4 and swaps; i = 4 meets j = 1 and does not.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(values[i], values[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (std::size_t start = 0; start < n; start += length) {
      std::complex<double> twiddle(1.0, 0.0);
      for (std::size_t k = 0; k < length / 2; ++k) {
        const auto odd = values[start + k + length / 2] * twiddle;
        values[start + k + length / 2] = values[start + k] - odd;
        values[start + k] += odd;
        twiddle *= step;
      }
    }
  }
}

}  // namespace

// At 16000 Hz a frame is 400 samples, the hop 160 and the FFT size 512, the next power of two, as
// transform() requires.
CepstralFrontEnd::CepstralFrontEnd(double sampleRateHz)
    : frameSize_(static_cast<std::size_t>(std::lround(sampleRateHz * 0.025))),
      hop_(static_cast<std::size_t>(std::lround(sampleRateHz * hopSeconds))),
      fftSize_(1) {
  while (fftSize_ < frameSize_) fftSize_ <<= 1;
  window_.resize(frameSize_);
  for (std::size_t i = 0; i < frameSize_; ++i)
    window_[i] = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                        static_cast<double>(frameSize_ - 1));
  const std::size_t bins = fftSize_ / 2 + 1;
  const double top = std::min(highestBandHz, sampleRateHz / 2);
  const double lowMel = melOf(lowestBandHz);
  const double highMel = melOf(top);
  // Neighbouring bands share edges: a band rises from its own edge to the next and falls to the
  // one after, so 26 bands need 28 edges.
  std::array<double, melBands + 2> edgesHz{};
  for (std::size_t i = 0; i < edgesHz.size(); ++i)
    edgesHz[i] = hzOf(lowMel + (highMel - lowMel) * static_cast<double>(i) / (melBands + 1));
  bands_.assign(melBands, std::vector<double>(bins, 0.0));
  for (std::size_t band = 0; band < melBands; ++band)
    for (std::size_t bin = 0; bin < bins; ++bin) {
      const double hz = static_cast<double>(bin) * sampleRateHz / static_cast<double>(fftSize_);
      const double rising = (hz - edgesHz[band]) / (edgesHz[band + 1] - edgesHz[band]);
      const double falling = (edgesHz[band + 2] - hz) / (edgesHz[band + 2] - edgesHz[band + 1]);
      bands_[band][bin] = std::max(0.0, std::min(rising, falling));
    }
  cosines_.assign(signatureCepstra, std::vector<double>(melBands));
  for (std::size_t c = 0; c < signatureCepstra; ++c)
    for (std::size_t band = 0; band < melBands; ++band)
      cosines_[c][band] = std::cos(std::numbers::pi * static_cast<double>(c + 1) * (static_cast<double>(band) + 0.5) /
                                   melBands);
  spectrum_.resize(fftSize_);
  bandEnergies_.resize(melBands);
}

void CepstralFrontEnd::add(std::span<const float> samples, const std::function<void(const Frame&)>& take) {
  waiting_.insert(waiting_.end(), samples.begin(), samples.end());
  std::size_t offset = 0;
  // At 16000 Hz, 1000 waiting samples give frames at offsets 0, 160, 320 and 480 and leave the 360
  // samples from offset 640 on.
  for (; waiting_.size() - offset >= frameSize_; offset += hop_) {
    double previous = offset == 0 ? lastSample_ : waiting_[offset - 1];
    double energy = 0;
    for (std::size_t i = 0; i < frameSize_; ++i) {
      const double sample = waiting_[offset + i];
      const double emphasised = sample - preEmphasis * previous;
      previous = sample;
      energy += sample * sample;
      spectrum_[i] = emphasised * window_[i];
    }
    // The last transform left values over the whole FFT length, so the padding is cleared for
    // every frame.
    std::fill(spectrum_.begin() + static_cast<std::ptrdiff_t>(frameSize_), spectrum_.end(), 0.0);
    Frame frame = analyse();
    // The small term keeps the logarithm finite: pure silence reads -120 dB.
    frame.loudnessDb = 10.0 * std::log10(energy / static_cast<double>(frameSize_) + 1e-12);
    take(frame);
  }
  if (offset > 0) {
    // Read before the erase, which removes this sample.
    lastSample_ = waiting_[offset - 1];
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(offset));
  }
}

void CepstralFrontEnd::reset() {
  waiting_.clear();
  lastSample_ = 0;
}

CepstralFrontEnd::Frame CepstralFrontEnd::analyse() {
  transform(spectrum_);
  // The input is real, so the bins above the middle mirror the lower ones and are left out.
  const std::size_t bins = fftSize_ / 2 + 1;
  for (std::size_t band = 0; band < melBands; ++band) {
    double sum = 0;
    for (std::size_t bin = 0; bin < bins; ++bin) sum += bands_[band][bin] * std::norm(spectrum_[bin]);
    bandEnergies_[band] = std::log(sum + 1e-10);
  }
  // DCT-II of the log band energies; c0 is left out.
  Frame frame;
  for (std::size_t c = 0; c < signatureCepstra; ++c) {
    double sum = 0;
    for (std::size_t band = 0; band < melBands; ++band) sum += bandEnergies_[band] * cosines_[c][band];
    frame.cepstra[c] = sum;
  }
  return frame;
}

}  // namespace vozeraz
