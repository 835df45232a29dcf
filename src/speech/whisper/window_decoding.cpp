#include "speech/whisper/window_decoding.hpp"

#include <zlib.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>
#include <cmath>
#include <limits>

#include "speech/whisper/decoder.hpp"
#include "speech/whisper/kernels.hpp"
#include "speech/whisper/timestamp_rules.hpp"

namespace vozeraz {
namespace {

std::vector<int> prefixTokens(const WhisperConfig& c, int languageToken, std::span<const int> prompt,
                              bool timestamps = false) {
  std::vector<int> tokens;
  if (!prompt.empty()) {
    tokens.push_back(c.startOfPrevious);
    const std::size_t kept = std::min(prompt.size(), longestPrompt);
    tokens.insert(tokens.end(), prompt.end() - static_cast<std::ptrdiff_t>(kept), prompt.end());
  }
  const std::vector<int> start = transcriptStart(c, languageToken);
  tokens.insert(tokens.end(), start.begin(), start.end());
  if (!timestamps) tokens.push_back(c.noTimestamps);
  return tokens;
}

// Without timestamps a step writes a text token or <|endoftext|>, the vocabulary's first tokens:
// the special tokens and timestamps after them are suppressed.
int textTokensAndEnd(const WhisperConfig& c) { return c.endOfText + 1; }

// Which tokens are never written: the special tokens (and the timestamps unless they are asked
// for) and the model's suppressed tokens.
std::vector<bool> suppressedTokens(const WhisperConfig& c, bool timestamps) {
  std::vector<bool> suppressed(c.vocabularySize, false);
  for (int token = textTokensAndEnd(c); token < (timestamps ? c.firstTimestamp : c.vocabularySize); ++token)
    suppressed[token] = true;
  for (const int token : c.suppressTokens) suppressed[token] = true;
  return suppressed;
}

// Suppressed tokens leave the distribution before it is normalised; at the text's first token
// also blank and <|endoftext|> (the model's begin-suppressed tokens).
void suppress(std::vector<float>& logits, const std::vector<bool>& suppressed, const WhisperConfig& c, bool first) {
  constexpr float never = -std::numeric_limits<float>::infinity();
  for (int token = 0; token < c.vocabularySize; ++token)
    if (suppressed[token]) logits[token] = never;
  if (first)
    for (const int token : c.beginSuppressTokens) logits[token] = never;
}

}  // namespace

std::vector<int> transcriptStart(const WhisperConfig& c, int languageToken) {
  std::vector<int> tokens{c.startOfTranscript};
  if (c.multilingual && languageToken >= 0) tokens.push_back(languageToken);
  if (c.multilingual) tokens.push_back(c.transcribe);
  return tokens;
}

double compressionRatio(const std::string& text) {
  if (text.empty()) return 0;
  uLongf size = compressBound(text.size());
  std::vector<Bytef> packed(size);
  if (compress(packed.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size()) != Z_OK) return 0;
  return static_cast<double>(text.size()) / static_cast<double>(size);
}

namespace {

// The words of `text`, case folded: runs of letters and digits of any script, an apostrophe
// within one ("it's") included.
std::vector<std::u32string> foldedWords(std::string_view text) {
  std::vector<std::u32string> words(1);
  for (std::int32_t i = 0, length = static_cast<std::int32_t>(text.size()); i < length;) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    const bool apostrophe = c == U'\'' || c == U'\u2019';
    if (c >= 0 && (u_isalnum(c) || (apostrophe && !words.back().empty())))
      words.back().push_back(static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
    else if (!words.back().empty())
      words.emplace_back();
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

}  // namespace

bool repeatsAPhrase(std::string_view text) {
  const std::vector<std::u32string> words = foldedWords(text);
  for (std::size_t length = 1; length <= 4; ++length) {
    const std::size_t times = length == 1 ? 5 : 4;
    for (std::size_t at = 0; at + length * times <= words.size(); ++at) {
      std::size_t said = 1;
      while (at + (said + 1) * length <= words.size() &&
             std::equal(words.begin() + at, words.begin() + at + length, words.begin() + at + said * length))
        ++said;
      if (said >= times && 2 * said * length >= words.size()) return true;
    }
  }
  return false;
}

std::vector<float> firstStepLogProbabilities(const WhisperModel& model, std::span<const float> audio,
                                             int languageToken) {
  TextDecoder decoder(model, audio);
  const std::vector<int> prefix = prefixTokens(model.config(), languageToken, {});
  const int last = static_cast<int>(prefix.size()) - 1;
  std::vector<float> logits = decoder.feed(prefix, std::span(&last, 1));
  kernels::logSoftmax(logits.data(), model.config().vocabularySize);
  return logits;
}

WindowText decodeWindow(TextDecoder& decoder, const WhisperModel& model, const Tokenizer& tokenizer,
                        int languageToken, std::span<const int> prompt, double temperature, std::mt19937* random,
                        bool timestamps) {
  const WhisperConfig& c = model.config();
  const int vocabulary = c.vocabularySize;
  decoder.rewind(0);
  const std::vector<int> prefix = prefixTokens(c, languageToken, prompt, timestamps);
  const int startRow = static_cast<int>(std::find(prefix.begin(), prefix.end(), c.startOfTranscript) - prefix.begin());
  const int rows[] = {startRow, static_cast<int>(prefix.size()) - 1};
  std::vector<float> logits = decoder.feed(prefix, rows);

  WindowText result;
  // The no-speech probability: <|nospeech|> as what follows <|startoftranscript|>.
  std::vector<float> start(logits.begin(), logits.begin() + vocabulary);
  kernels::logSoftmax(start.data(), vocabulary);
  result.noSpeechProbability = std::exp(start[c.noSpeech]);
  logits.erase(logits.begin(), logits.begin() + vocabulary);

  const std::vector<bool> suppressed = suppressedTokens(c, timestamps);
  const int steps = c.textPositions / 2;
  double logProbabilities = 0;
  int counted = 0;
  for (int step = 0; step < steps && decoder.length() < c.textPositions; ++step) {
    suppress(logits, suppressed, c, step == 0);
    if (timestamps) applyTimestampRules(logits, result.tokens, c);
    kernels::logSoftmax(logits.data(), vocabulary);
    int best = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
    if (temperature > 0 && random) {
      std::vector<double> weights(vocabulary);
      for (int token = 0; token < vocabulary; ++token) weights[token] = std::exp(logits[token] / temperature);
      best = std::discrete_distribution<int>(weights.begin(), weights.end())(*random);
    }
    logProbabilities += logits[best];
    ++counted;
    if (best == c.endOfText) break;
    result.tokens.push_back(best);
    result.probabilities.push_back(std::exp(logits[best]));
    if (decoder.length() >= c.textPositions) break;
    const int row = 0;
    logits = decoder.feed(std::span(&best, 1), std::span(&row, 1), nullptr, timestamps ? 0 : textTokensAndEnd(c));
  }
  result.averageLogProbability = counted ? logProbabilities / counted : 0;
  result.text = tokenizer.text(result.tokens);
  result.compressionRatio = compressionRatio(result.text);
  return result;
}


HeardText decodeHeard(const WhisperModel& model, std::span<const float> audio, int heardRows, int languageToken,
                      std::span<const int> prompt, std::span<const int> committed, int edgeRows) {
  const WhisperConfig& c = model.config();
  const int vocabulary = c.vocabularySize;
  TextDecoder decoder(model, audio);
  const int audioRows = decoder.audioRows();
  std::vector<int> prefix = prefixTokens(c, languageToken, prompt);
  const int startRow = static_cast<int>(std::find(prefix.begin(), prefix.end(), c.startOfTranscript) - prefix.begin());
  prefix.insert(prefix.end(), committed.begin(), committed.end());
  // Committed text that fills the model's text positions leaves no room for more.
  HeardText result;
  constexpr int room = 8;
  if (static_cast<int>(prefix.size()) + room > c.textPositions) return result;
  const int rows[] = {startRow, static_cast<int>(prefix.size()) - 1};
  std::vector<std::vector<float>> alignment;
  std::vector<float> logits = decoder.feed(prefix, rows, &alignment);

  std::vector<float> start(logits.begin(), logits.begin() + vocabulary);
  kernels::logSoftmax(start.data(), vocabulary);
  result.noSpeechProbability = std::exp(start[c.noSpeech]);
  logits.erase(logits.begin(), logits.begin() + vocabulary);

  // Where the last fed token's query looks in the audio: the alignment heads' attention,
  // softmaxed over the rows, averaged, at its peak.
  std::vector<float> attended(audioRows);
  const auto peakRow = [&](int row) {
    std::fill(attended.begin(), attended.end(), 0.0f);
    for (std::vector<float>& head : alignment) {
      float* scores = head.data() + static_cast<std::size_t>(row) * audioRows;
      kernels::softmax(scores, audioRows);
      for (int r = 0; r < audioRows; ++r) attended[r] += scores[r];
    }
    return static_cast<int>(std::max_element(attended.begin(), attended.end()) - attended.begin());
  };
  int peak = peakRow(static_cast<int>(prefix.size()) - 1);
  int furthest = committed.empty() ? 0 : peak;
  constexpr int backRows = 50;

  const std::vector<bool> suppressed = suppressedTokens(c, false);
  double logProbabilities = 0;
  int counted = 0;
  const int steps = c.textPositions / 2 - static_cast<int>(committed.size());
  for (int step = 0; step < steps && decoder.length() < c.textPositions; ++step) {
    suppress(logits, suppressed, c, committed.empty() && step == 0);
    kernels::logSoftmax(logits.data(), vocabulary);
    const int best = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
    if (best == c.endOfText) {
      result.complete = true;
      logProbabilities += logits[best];
      ++counted;
      break;
    }
    // The token would be written from audio at the edge of what is heard, which more audio may
    // change: the text stops before it.
    // (The query of a prefix token looks nowhere in particular: the first text token is not held back.)
    if (!(committed.empty() && step == 0) && peak >= heardRows - edgeRows) break;
    // Attention that jumps back a second or more is the decoder starting over what it already
    // wrote (a loop, which an encoder over less than 30 s is prone to): the text stops there.
    if (peak < furthest - backRows) break;
    furthest = std::max(furthest, peak);
    logProbabilities += logits[best];
    ++counted;
    result.tokens.push_back(best);
    const int row = 0;
    logits = decoder.feed(std::span(&best, 1), std::span(&row, 1), &alignment, textTokensAndEnd(c));
    peak = peakRow(0);
  }
  result.averageLogProbability = counted ? logProbabilities / counted : 0;
  return result;
}

}  // namespace vozeraz
