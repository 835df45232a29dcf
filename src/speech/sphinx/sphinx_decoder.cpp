#include "speech/sphinx/sphinx_decoder.hpp"

#include <vector>

#include "platform/failure.hpp"
#include "speech/sphinx/decoder_log.hpp"
#include "speech/sphinx/model_files.hpp"
#include "speech/sphinx/model_load_guard.hpp"

namespace vozeraz {
namespace {

struct ConfigDelete {
  void operator()(cmd_ln_t* c) const noexcept { cmd_ln_free_r(c); }
};
using ConfigHandle = std::unique_ptr<cmd_ln_t, ConfigDelete>;

}  // namespace

AudioFormat recognizerFormat(double sampleRateHz) { return AudioFormat{sampleRateHz, 1, SampleType::int16, true}; }

// The decoder settings for live audio, measured on flite speech led by a second of digital
// silence or of low noise (see the README, "Speech models"):
// - no spectral noise removal, dither (our own, see Dither) and a speech threshold of 3.0
//   (2.0 by default): the monitor of an idle sink delivers exact zeros, on which the noise
//   estimate collapses; a sentence starting right after them lost its first words and came out
//   garbled ("which shop you dog"), depending on where it fell in the decoder's frames. With
//   these settings 31 of 31 cases pass (zero leads of 1 to 10 s at 16 offsets, low white and
//   brown noise leads, speech at −16 dB), against 22 of 31 with noise removal on;
// - 0.6 s of silence ends an utterance (0.5 s by default): a pause between two sentences no
//   longer cuts the utterance, which in low noise cost the words after it;
// - 0.3 s of audio kept before detected speech (0.2 s by default), for quiet first syllables.
DecoderHandle makeDecoder(const SpeechModel& model, double sampleRateHz, bool withLanguageModel,
                          const std::string& fatalLoadMessage) {
  const std::string rate = std::to_string(static_cast<int>(sampleRateHz));
  const std::string hmm = model.acousticModel.string(), lm = model.languageModel.string(),
                    dict = model.dictionary.string();
  std::vector<const char*> argv = {"-hmm", hmm.c_str(), "-dict", dict.c_str(), "-samprate", rate.c_str(),
                                   "-dither", "no", "-remove_noise", "no", "-vad_threshold", "3.0",
                                   "-vad_prespeech", "30", "-vad_postspeech", "60"};
  if (withLanguageModel) argv.insert(argv.end(), {"-lm", lm.c_str()});
  ConfigHandle config(cmd_ln_parse_r(nullptr, ps_args(), static_cast<int>(argv.size()), const_cast<char**>(argv.data()),
                                     FALSE));
  if (!config) throw Failure("the speech model in " + model.folder.string() + " has an unusable configuration");
  if (const auto incomplete = incompleteModelFile(model.acousticModel))
    throw Failure("the speech model in " + model.folder.string() + " is damaged: " +
                  incomplete->filename().string() + " is incomplete");
  DecoderHandle decoder;
  takeDecoderError();  // only what this load says counts
  {
    const ModelLoadGuard guard(fatalLoadMessage);
    decoder.reset(ps_init(config.get()));
  }
  if (!decoder) throw Failure(withDecoderError("the speech model in " + model.folder.string() + " could not be loaded"));
  return decoder;
}

}  // namespace vozeraz
