#pragma once

#include <pocketsphinx.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace vozeraz {

struct TransformDelete {
  void operator()(ps_mllr_t* t) const noexcept { ps_mllr_free(t); }
};
// A linear transform of an acoustic model's means (MLLR), as mllr_solve writes it.
using TransformHandle = std::unique_ptr<ps_mllr_t, TransformDelete>;

// The lengths of the feature streams a decoder's acoustic model scores (13, 13, 13 for the en-us
// model): what a transform must match.
std::vector<int> featureStreamLengths(ps_decoder_t* ps);

// Reads the transform in `file` for a model of `streamLengths`. The library reads any file it is
// given and ends the process when a count in it is absurd, and reads out of bounds when the
// streams do not match the model's; so the file is checked first: one class or more, its streams
// those of the model, and every number present and finite. Throws Failure saying what is wrong.
// Any thread.
TransformHandle readVoiceTransform(const std::filesystem::path& file, const std::vector<int>& streamLengths);

// Moves the means of the decoder's acoustic model by `transform` (not null; the decoder takes it
// over), from where the model's files have them: a second transform replaces the first. Between
// utterances, on the decoder's thread. Throws Failure when the decoder cannot.
void applyVoiceTransform(ps_decoder_t* ps, TransformHandle transform);

}  // namespace vozeraz
