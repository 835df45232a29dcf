#pragma once

#include <pocketsphinx.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/audio/audio_format.hpp"
#include "speech/sphinx/model_files.hpp"
#include "speech/sphinx/model_catalog.hpp"

namespace vozeraz {

struct DecoderDelete {
  void operator()(ps_decoder_t* d) const noexcept { ps_free(d); }
};
using DecoderHandle = std::unique_ptr<ps_decoder_t, DecoderDelete>;

// The audio a decoder of a model at `sampleRateHz` takes: mono 16-bit integers.
AudioFormat recognizerFormat(double sampleRateHz);

// A decoder of `model` for live audio at `sampleRateHz`, with the model's language model unless
// `withLanguageModel` is false (for the caller to add words first). Throws Failure naming the
// model folder when it cannot be loaded; on the damaged files on which the library ends the
// process or crashes instead, writes `fatalLoadMessage` as an ERROR event and ends the process
// (see ModelLoadGuard). With `pinned`, the decoder reads the model's means and variances through
// them (a decoder that applies transforms; see applyVoiceTransform).
// Main thread.
DecoderHandle makeDecoder(const SpeechModel& model, double sampleRateHz, bool withLanguageModel,
                          const std::string& fatalLoadMessage, const PinnedModelFiles* pinned = nullptr);

// Loads the acoustic model of `model` once in a child process, where the library's own exit()
// or a crash on a damaged file ends the child alone: for a model the session can do without (the
// user's voice profile) before it is loaded for good. Why the load ended the child, or nothing
// when it returned (loaded or not: a failure the library reports is makeDecoder's to tell).
// Blocks for one load. Main thread.
std::optional<std::string> loadEndsTheProcess(const SpeechModel& model, double sampleRateHz);

}  // namespace vozeraz
