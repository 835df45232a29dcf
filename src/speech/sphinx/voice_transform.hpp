#pragma once

#include <pocketsphinx.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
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

// A transform from its text (a file as mllr_solve writes it) for a model of `streamLengths`. The
// library ends the process when a count in it is absurd, and reads out of bounds when the streams
// are not the model's; so the text is checked first: one class, the model's streams, and every
// number present and within a float's range. Throws Failure saying what is wrong. Any thread.
TransformHandle parseVoiceTransform(std::string_view text, const std::vector<int>& streamLengths);

// The text of a transform file, for parseVoiceTransform(); throws Failure when it cannot be read
// or is far too large to be one.
std::string transformText(const std::filesystem::path& file);

// Moves the means of the decoder's acoustic model by `transform` (not null; the decoder takes it
// over), from where the model's means file has them: a second transform replaces the first. The
// library reads that file again, and ends the process when it cannot: give the decoder a means
// file that stays (PinnedModelFiles). Between utterances, on the decoder's thread.
void applyVoiceTransform(ps_decoder_t* ps, TransformHandle transform);

}  // namespace vozeraz
