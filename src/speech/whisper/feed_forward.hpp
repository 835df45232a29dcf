#pragma once

#include <vector>

#include "speech/whisper/whisper_model.hpp"

namespace vozeraz {

// The second half of a pre-norm transformer block, in place on x [rows × width]:
// x += fc2(GELU(fc1(norm(x)))). The encoder's and the decoder's layers alike; any thread.
void addFeedForward(const NormWeights& norm, const LinearWeights& fc1, const LinearWeights& fc2, int rows, int width,
                    std::vector<float>& x);

}  // namespace vozeraz
