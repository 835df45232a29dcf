#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace vozeraz {

// Cepstral coefficients c1 to c12 of each frame (25 ms, one every 10 ms): the shape of the voice's spectrum, its
// vocal tract and the line it comes through. c0 (loudness) is left out: it says nothing of who
// speaks.
inline constexpr std::size_t signatureCepstra = 12;

// A voice as a diagonal Gaussian over its frames' cepstra, kept as sufficient statistics so that
// two signatures merge by addition (a speaker's model grows with each segment of theirs).
struct VoiceSignature {
  std::size_t frames = 0;
  std::array<double, signatureCepstra> sum{};
  std::array<double, signatureCepstra> sumOfSquares{};

  void add(std::span<const double, signatureCepstra> cepstra);
  void merge(const VoiceSignature& other);
  double mean(std::size_t i) const;
  double variance(std::size_t i) const;  // never below a floor, so that no coefficient divides by zero
};

// How far apart two voices are: the symmetric Kullback-Leibler divergence of their Gaussians,
// averaged over the coefficients; 0 for the same statistics, and the same whatever the loudness.
// A signature without frames is infinitely far from any.
double voiceDistance(const VoiceSignature& a, const VoiceSignature& b);

}  // namespace vozeraz
