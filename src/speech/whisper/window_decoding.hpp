#pragma once

#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "speech/whisper/decoder.hpp"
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
// The most of it the listed words take: the rest keeps the text before in a long talk. (A prompt
// filled with a list raises the no-speech probability of speech after it, and a talk's text after
// a cut was dropped as no speech.)
inline constexpr std::size_t longestListedPrompt = longestPrompt / 2;

// <|startoftranscript|>, then for a multilingual model the language (unless −1) and
// <|transcribe|>: how every transcript begins.
std::vector<int> transcriptStart(const WhisperConfig& c, int languageToken);

// Greedy decoding of one window's audio without timestamps, on a decoder made for it (encodeAudio()'s
// output), which it starts over, so that the fallback's retries and the word timing share the
// audio's keys and values: the prefix <|startoftranscript|>, the language, <|transcribe|>,
// <|notimestamps|>, after `prompt` (earlier
// text, as <|startofprev|> and its tokens) when there is one; then the likeliest token each step
// among the text tokens and <|endoftext|>, the model's suppressed tokens never and blank or
// <|endoftext|> not first, until <|endoftext|> or half the model's text positions.
// At a `temperature` above 0 each token is drawn from the softmax of the logits over it, by
// `random` (the fallback's retries); at 0 it is the likeliest.
// With `timestamps`, the prefix leaves out <|notimestamps|> and the tokens hold timestamps under
// the rules of applyTimestampRules(): each segment of speech between two of them.
WindowText decodeWindow(TextDecoder& decoder, const WhisperModel& model, const Tokenizer& tokenizer,
                        int languageToken, std::span<const int> prompt = {}, double temperature = 0,
                        std::mt19937* random = nullptr, bool timestamps = false);

// What one decoding of an utterance's audio heard so far writes after the text committed before.
struct HeardText {
  std::vector<int> tokens;           // text tokens, up to the edge of what is heard or <|endoftext|>
  bool complete = false;             // the decoding ended with <|endoftext|> (not at the edge)
  double averageLogProbability = 0;  // over the tokens (and <|endoftext|>)
  double noSpeechProbability = 0;
};

// Greedy decoding without timestamps of audio that is still going on: `audio` is encodeAudio()'s
// output over a window of the heard rows and a little past them (50 a second), the prefix as
// decodeWindow()'s, then `committed` (text already shown for good) as the text's first tokens
// (no more when they fill the model's text positions).
// It stops at <|endoftext|> or before a token that the model writes while its alignment heads
// attend (averaged, at their peak) within `edgeRows` of the last heard row: a word at the edge of
// what is heard may still come out otherwise as more of it is heard.
HeardText decodeHeard(const WhisperModel& model, std::span<const float> audio, int heardRows, int languageToken,
                      std::span<const int> prompt, std::span<const int> committed, int edgeRows);

// The first step's log probabilities after the prefix, as decodeWindow() computes them before
// any suppression: exposed for the numerics' test.
std::vector<float> firstStepLogProbabilities(const WhisperModel& model, std::span<const float> audio,
                                             int languageToken);

// The bytes of `text` over those of its zlib compression: repeated text (a decoder stuck in a
// loop) compresses well.
double compressionRatio(const std::string& text);

// Whether `text` is mostly one phrase of two to four words said four times or more in a row, or
// one word five times ("Don't try, don't try, don't try, don't try, don't try." on a game's
// music): a decoder's loop too short to compress well. Words (letters and digits of any script)
// are compared case folded, without the marks between them; text without blanks between its
// words (Chinese, Japanese) is one word here, and left to the compression ratio.
bool repeatsAPhrase(std::string_view text);

}  // namespace vozeraz
