#pragma once

#include <span>
#include <vector>

#include "speech/whisper/whisper_model.hpp"

namespace vozeraz {

// The audio encoder's output for one 30 s window: audioPositions (1500) rows of modelWidth, 50 a
// second. `mel` is the window's spectrogram, melBins × MelFrontEnd::melFrames, bin by bin.
// With `rows` (1 … audioPositions), only the window's first rows are encoded (the first
// convolution at the last of them still reads the frame after): the work is in proportion to the
// audio. Any thread: it reads the model and
// writes only its own buffers.
std::vector<float> encodeAudio(const WhisperModel& model, std::span<const float> mel, int rows = 0);

}  // namespace vozeraz
