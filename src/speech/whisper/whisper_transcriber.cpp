#include "speech/whisper/whisper_transcriber.hpp"

#include <algorithm>
#include <random>

#include "speech/whisper/encoder.hpp"
#include "speech/whisper/window_decoding.hpp"

namespace vozeraz {
namespace {

constexpr double noSpeechThreshold = 0.6;
constexpr double lowLogProbability = -1.0;
constexpr double highCompressionRatio = 2.4;

// Trimmed of the blanks the tokens begin with.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

}  // namespace

WhisperTranscriber::WhisperTranscriber(const std::filesystem::path& folder)
    : model_(folder), tokenizer_(folder), frontEnd_(model_.config().melBins) {}

std::optional<int> WhisperTranscriber::languageToken(const std::string& language) const {
  const auto& languages = model_.config().languages;
  const auto found = languages.find(language);
  if (found == languages.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> WhisperTranscriber::languages() const {
  std::vector<std::string> codes;
  for (const auto& [code, token] : model_.config().languages) codes.push_back(code);
  return codes;
}

bool WhisperTranscriber::transcribe(std::span<const float> samples, int languageToken,
                                    const std::function<bool(const TranscribedSegment&)>& take) const {
  constexpr std::size_t windowSamples = MelFrontEnd::windowSeconds * MelFrontEnd::sampleRateHz;
  for (std::size_t begin = 0; begin < samples.size(); begin += windowSamples) {
    const std::size_t length = std::min(windowSamples, samples.size() - begin);
    const std::vector<float> mel = frontEnd_.spectrogram(samples.subspan(begin, length));
    const std::vector<float> audio = encodeAudio(model_, mel);
    // The temperature fallback: text that repeats itself (compresses more than 2.4 times) or that
    // the model doubts (an average log probability below −1) is decoded again, drawing tokens at
    // a rising temperature, until it is neither or the temperatures run out.
    std::mt19937 random(static_cast<std::mt19937::result_type>(begin));
    WindowText window;
    for (const double temperature : {0.0, 0.2, 0.4, 0.6, 0.8, 1.0}) {
      window = decodeWindow(model_, tokenizer_, audio, languageToken, {}, temperature, &random);
      if (window.noSpeechProbability > noSpeechThreshold && window.averageLogProbability < lowLogProbability) break;
      if (window.compressionRatio <= highCompressionRatio && window.averageLogProbability >= lowLogProbability) break;
    }
    if (window.noSpeechProbability > noSpeechThreshold && window.averageLogProbability < lowLogProbability) continue;
    TranscribedSegment segment;
    segment.start = static_cast<double>(begin) / MelFrontEnd::sampleRateHz;
    segment.end = static_cast<double>(begin + length) / MelFrontEnd::sampleRateHz;
    segment.text = trimmed(window.text);
    // Words: a token that starts with a blank starts a word.
    std::vector<double> sums;
    std::vector<int> counts;
    for (std::size_t i = 0; i < window.tokens.size(); ++i) {
      const std::string& piece = tokenizer_.bytesOf(window.tokens[i]);
      if (piece.empty()) continue;
      if (segment.words.empty() || piece.front() == ' ') {
        segment.words.push_back(trimmed(piece));
        sums.push_back(0);
        counts.push_back(0);
      } else {
        segment.words.back() += piece;
      }
      sums.back() += window.probabilities[i];
      ++counts.back();
    }
    for (std::size_t w = 0; w < sums.size(); ++w) segment.confidences.push_back(sums[w] / counts[w]);
    if (!segment.text.empty() && !take(segment)) return false;
  }
  return true;
}

}  // namespace vozeraz
