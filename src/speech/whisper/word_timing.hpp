#pragma once

#include <span>
#include <vector>

#include "speech/whisper/decoder.hpp"
#include "speech/whisper/whisper_model.hpp"

namespace vozeraz {

// When each of `text`'s tokens begins in a window's audio (the audio `decoder` was made for, which
// it starts over), in seconds from the window's start, and then when <|endoftext|> does, which
// ends the last: text.size() + 1 times, never decreasing. The decoder reads `prefix` (<|startoftranscript|>, the language,
// <|transcribe|>), <|notimestamps|>, the text and <|endoftext|> as one batch; the model's
// alignment heads' cross-attention over the first `audioFrames` frames (50 a second: the audio
// the window really holds), each softmaxed over them, normalised per frame over the tokens and
// median-filtered over 7 frames, is averaged over the heads, and the cheapest monotonic path
// through it (dynamic time warping) says where each token starts. Empty for no text.
std::vector<double> tokenStartTimes(TextDecoder& decoder, const WhisperModel& model, std::span<const int> prefix,
                                    std::span<const int> text, int audioFrames);

// The cheapest path through `cost` [rows × columns] from its first cell to its last, stepping
// down, right or both: for each row, the first column the path enters it at. Exposed for its test.
std::vector<int> warpingPath(std::span<const float> cost, int rows, int columns);

}  // namespace vozeraz
