#pragma once

#include <random>
#include <span>
#include <string>
#include <vector>

#include "speech/whisper/tokenizer.hpp"
#include "speech/whisper/whisper_model.hpp"

namespace vozeraz {

// What one window's decoding wrote, with the figures that judge it.
struct WindowText {
  std::vector<int> tokens;            // the text (and timestamp) tokens, without the prefix or <|endoftext|>
  std::vector<float> probabilities;   // each token's probability when it was chosen
  std::string text;                   // their UTF-8 text
  double averageLogProbability = 0;   // over the tokens and <|endoftext|>
  double noSpeechProbability = 0;     // of <|nospeech|> at the start of the transcript
  double compressionRatio = 0;        // the text's bytes over its zlib-compressed bytes
};

// The longest prompt: the part of the text positions the reference leaves for earlier text. A
// window's prompt is the last tokens of a longer one.
inline constexpr std::size_t longestPrompt = 223;

// <|startoftranscript|>, then for a multilingual model the language (unless −1) and
// <|transcribe|>: how every transcript begins.
std::vector<int> transcriptStart(const WhisperConfig& c, int languageToken);

// Greedy decoding of one window's audio (encodeAudio()'s output) without timestamps: the prefix
// <|startoftranscript|>, the language, <|transcribe|>, <|notimestamps|>, after `prompt` (earlier
// text, as <|startofprev|> and its tokens) when there is one; then the likeliest token each step
// among the text tokens and <|endoftext|>, the model's suppressed tokens never and blank or
// <|endoftext|> not first, until <|endoftext|> or half the model's text positions.
// At a `temperature` above 0 each token is drawn from the softmax of the logits over it, by
// `random` (the fallback's retries); at 0 it is the likeliest.
// With `timestamps`, the prefix leaves out <|notimestamps|> and the tokens hold timestamps under
// the rules of applyTimestampRules(): each segment of speech between two of them.
WindowText decodeWindow(const WhisperModel& model, const Tokenizer& tokenizer, std::span<const float> audio,
                        int languageToken, std::span<const int> prompt = {}, double temperature = 0,
                        std::mt19937* random = nullptr, bool timestamps = false);

// The first step's log probabilities after the prefix, as decodeWindow() computes them before
// any suppression: exposed for the numerics' test.
std::vector<float> firstStepLogProbabilities(const WhisperModel& model, std::span<const float> audio,
                                             int languageToken);

// The bytes of `text` over those of its zlib compression: repeated text (a decoder stuck in a
// loop) compresses well.
double compressionRatio(const std::string& text);

}  // namespace vozeraz
