#include "speakers/voice_signature.hpp"

#include <algorithm>
#include <limits>

namespace vozeraz {
namespace {

// The smallest spread a coefficient is given: a few frames of one sound could otherwise make one
// coefficient's variance near zero and any other voice infinitely far.
constexpr double varianceFloor = 1e-3;

}  // namespace

void VoiceSignature::add(std::span<const double, signatureCepstra> cepstra) {
  ++frames;
  for (std::size_t i = 0; i < signatureCepstra; ++i) {
    sum[i] += cepstra[i];
    sumOfSquares[i] += cepstra[i] * cepstra[i];
  }
}

void VoiceSignature::merge(const VoiceSignature& other) {
  frames += other.frames;
  for (std::size_t i = 0; i < signatureCepstra; ++i) {
    sum[i] += other.sum[i];
    sumOfSquares[i] += other.sumOfSquares[i];
  }
}

double VoiceSignature::mean(std::size_t i) const { return frames ? sum[i] / static_cast<double>(frames) : 0.0; }

double VoiceSignature::variance(std::size_t i) const {
  if (!frames) return varianceFloor;
  const double m = mean(i);
  return std::max(varianceFloor, sumOfSquares[i] / static_cast<double>(frames) - m * m);
}

double voiceDistance(const VoiceSignature& a, const VoiceSignature& b) {
  if (!a.frames || !b.frames) return std::numeric_limits<double>::infinity();
  double total = 0;
  for (std::size_t i = 0; i < signatureCepstra; ++i) {
    const double va = a.variance(i);
    const double vb = b.variance(i);
    const double d = a.mean(i) - b.mean(i);
    total += 0.5 * (va / vb + vb / va - 2.0 + d * d * (1.0 / va + 1.0 / vb));
  }
  return total / signatureCepstra;
}

}  // namespace vozeraz
