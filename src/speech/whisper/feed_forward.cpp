/*
 * Chains the kernels through buffers local to the call, so x keeps the residual input unchanged
 * until the last step adds the result to it.
 */
#include "speech/whisper/feed_forward.hpp"

#include "speech/whisper/kernels.hpp"

namespace vozeraz {

void addFeedForward(const NormWeights& norm, const LinearWeights& fc1, const LinearWeights& fc2, int rows, int width,
                    std::vector<float>& x) {
  const std::size_t cells = static_cast<std::size_t>(rows) * width;
  std::vector<float> normed(cells), out(cells);
  kernels::layerNorm(x.data(), rows, width, norm.gain, norm.bias, normed.data());
  std::vector<float> hidden(static_cast<std::size_t>(rows) * fc1.outWidth);
  kernels::linear(normed.data(), rows, fc1, hidden.data());
  kernels::gelu(hidden.data(), hidden.size());
  // Nothing here checks shapes: fc2.inWidth must equal fc1.outWidth and fc2.outWidth must equal
  // width, since hidden and out are sized by those.
  kernels::linear(hidden.data(), rows, fc2, out.data());
  kernels::add(x.data(), out.data(), cells);
}

}  // namespace vozeraz
