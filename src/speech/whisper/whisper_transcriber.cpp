#include "speech/whisper/whisper_transcriber.hpp"

#include <algorithm>
#include <random>

#include "speech/whisper/encoder.hpp"
#include "speech/whisper/kernels.hpp"
#include "speech/whisper/timestamp_rules.hpp"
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
    : model_(folder), tokenizer_(folder), frontEnd_(model_.config().melBins) {
  kernels::chooseThreads();
}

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

TranscribedSegment WhisperTranscriber::segmentOf(std::span<const int> tokens, std::span<const float> probabilities,
                                                 double start, double end) const {
  TranscribedSegment segment{start, end, "", {}, {}};
  std::vector<double> sums;
  std::vector<int> counts;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& piece = tokenizer_.bytesOf(tokens[i]);
    if (piece.empty()) continue;  // a timestamp
    segment.text += piece;
    // A token that starts with a blank starts a word.
    if (segment.words.empty() || piece.front() == ' ') {
      segment.words.push_back(trimmed(piece));
      sums.push_back(0);
      counts.push_back(0);
    } else {
      segment.words.back() += piece;
    }
    sums.back() += probabilities[i];
    ++counts.back();
  }
  segment.text = trimmed(segment.text);
  for (std::size_t w = 0; w < sums.size(); ++w) segment.confidences.push_back(sums[w] / counts[w]);
  return segment;
}

bool WhisperTranscriber::transcribe(std::span<const float> samples, int languageToken, const std::stop_token& stop,
                                    const std::function<void(const TranscribedSegment&)>& take) const {
  constexpr std::size_t windowSamples = MelFrontEnd::windowSeconds * MelFrontEnd::sampleRateHz;
  constexpr std::size_t shortestWindow = MelFrontEnd::sampleRateHz / 10;  // 0.1 s: less holds no word
  constexpr double rate = MelFrontEnd::sampleRateHz;
  const WhisperConfig& c = model_.config();
  const auto isTimestamp = [&c](int token) { return token >= c.firstTimestamp; };
  std::size_t seek = 0;
  while (seek + shortestWindow <= samples.size()) {
    if (stop.stop_requested()) return false;
    const std::size_t length = std::min(windowSamples, samples.size() - seek);
    const std::vector<float> mel = frontEnd_.spectrogram(samples.subspan(seek, length));
    const std::vector<float> audio = encodeAudio(model_, mel);
    // The temperature fallback: text that repeats itself (compresses more than 2.4 times) or that
    // the model doubts (an average log probability below −1) is decoded again, drawing tokens at
    // a rising temperature, until it is neither or the temperatures run out.
    std::mt19937 random(static_cast<std::mt19937::result_type>(seek));
    WindowText window;
    const auto silent = [&window] {
      return window.noSpeechProbability > noSpeechThreshold && window.averageLogProbability < lowLogProbability;
    };
    for (const double temperature : {0.0, 0.2, 0.4, 0.6, 0.8, 1.0}) {
      window = decodeWindow(model_, tokenizer_, audio, languageToken, {}, temperature, &random, true);
      if (silent()) break;
      if (window.compressionRatio <= highCompressionRatio && window.averageLogProbability >= lowLogProbability) break;
    }
    const double offset = static_cast<double>(seek) / rate;
    if (silent()) {
      seek += length;
      continue;
    }
    // Segments lie between pairs of timestamps (the end of one, the start of the next). A window
    // whose last segment is left open goes on from the end of the last closed one, so that no
    // word is cut at the window's edge; one that ends with a lone timestamp is whole.
    const std::vector<int>& tokens = window.tokens;
    const std::size_t n = tokens.size();
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < n; ++i)
      if (isTimestamp(tokens[i - 1]) && isTimestamp(tokens[i])) cuts.push_back(i);
    const bool closedAtTheEnd = n >= 2 && !isTimestamp(tokens[n - 2]) && isTimestamp(tokens[n - 1]);
    const auto timeOf = [&](int token) { return offset + timestampSeconds(token, c); };
    std::size_t advance = length;
    std::vector<TranscribedSegment> segments;
    if (!cuts.empty()) {
      if (closedAtTheEnd) cuts.push_back(n);
      std::size_t from = 0;
      for (const std::size_t cut : cuts) {
        const std::span<const int> slice(tokens.data() + from, cut - from);
        segments.push_back(segmentOf(slice, std::span(window.probabilities.data() + from, cut - from),
                                     timeOf(slice.front()), timeOf(slice.back())));
        from = cut;
      }
      // Where the audio goes on past the window, the next one starts where the last closed
      // segment ended: a sentence that crossed the window's edge is heard whole there.
      if (!closedAtTheEnd || seek + length < samples.size()) {
        const int lastTimestamp = closedAtTheEnd ? tokens[n - 1] : tokens[cuts.back() - 1];
        const auto resumeAt = static_cast<std::size_t>(timestampSeconds(lastTimestamp, c) * rate);
        if (resumeAt > 0 && resumeAt < length) advance = resumeAt;
      }
    } else if (n > 0) {
      const double start = isTimestamp(tokens.front()) ? timeOf(tokens.front()) : offset;
      const double end = closedAtTheEnd ? timeOf(tokens.back()) : offset + length / rate;
      segments.push_back(segmentOf(tokens, window.probabilities, start, end));
    }
    for (TranscribedSegment& segment : segments) {
      segment.end = std::min(segment.end, offset + length / rate);
      if (!segment.text.empty()) take(segment);
    }
    seek += advance;
  }
  return true;
}

}  // namespace vozeraz
