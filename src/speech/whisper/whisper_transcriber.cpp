#include "speech/whisper/whisper_transcriber.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/text/valid_utf8.hpp"
#include "speech/whisper/encoder.hpp"
#include "speech/whisper/kernels.hpp"
#include "speech/whisper/timestamp_rules.hpp"
#include "speech/whisper/window_decoding.hpp"
#include "speech/whisper/word_timing.hpp"

namespace vozeraz {
namespace {

constexpr double noSpeechThreshold = 0.6;
constexpr std::size_t windowSamples = MelFrontEnd::windowSeconds * MelFrontEnd::sampleRateHz;
constexpr double lowLogProbability = -1.0;
constexpr double highCompressionRatio = 2.4;
// A window whose every sample is quieter than this (a 16-bit recording's lowest three bits,
// dither included) holds no sound, and is not decoded: given the last 0.6 s of a recording's
// digital silence, tiny wrote "you" there on one CPU's arithmetic and nothing on another's.
constexpr float soundlessPeak = 8.0f / 32768;

bool silent(const WindowText& window) {
  return WhisperTranscriber::isSilence(window.noSpeechProbability, window.averageLogProbability);
}

// Trimmed of the blanks the tokens begin with.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// Whether a segment's text holds a word: a letter or digit of any script. Marks alone (". . . ."
// or "♪" on music) are none.
bool holdsWords(std::string_view text) {
  for (std::int32_t i = 0, length = static_cast<std::int32_t>(text.size()); i < length;) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c >= 0 && u_isalnum(c)) return true;
  }
  return false;
}

// The encoder's rows a second of audio.
constexpr double rowsPerSecond = MelFrontEnd::sampleRateHz / (2.0 * MelFrontEnd::hopSamples);  // 50

// The encoder's rows for `seconds` of audio and `after` seconds past it, at least `atLeast`
// seconds' worth.
int encodedRows(double seconds, double after, double atLeast) {
  return static_cast<int>(std::ceil(std::max(seconds + after, atLeast) * rowsPerSecond));
}

}  // namespace

WhisperTranscriber::WhisperTranscriber(const std::filesystem::path& folder, WeightForm form)
    : model_(folder, form), tokenizer_(folder), frontEnd_(model_.config().melBins) {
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
                                                 std::span<const double> times, double start, double end) const {
  TranscribedSegment segment{start, end, "", {}};
  std::vector<int> counts;
  std::vector<std::size_t> firsts, lasts;  // each word's first token and the one after its last
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& piece = tokenizer_.bytesOf(tokens[i]);
    if (piece.empty()) continue;  // a timestamp
    segment.text += piece;
    // A token that starts with a blank starts a word.
    if (segment.words.empty() || piece.front() == ' ') {
      segment.words.push_back({trimmed(piece), 0, 0, 0});
      counts.push_back(0);
      firsts.push_back(i);
      lasts.push_back(i);
    } else {
      segment.words.back().word += piece;
    }
    segment.words.back().confidence += probabilities[i];
    ++counts.back();
    lasts.back() = i + 1;
  }
  segment.text = validUtf8(trimmed(segment.text));
  for (TimedWord& word : segment.words) word.word = validUtf8(word.word);
  // Without the tokens' times, the segment's time is shared out by the words' lengths.
  std::size_t letters = 0;
  for (const TimedWord& word : segment.words) letters += std::max<std::size_t>(word.word.size(), 1);
  const double perLetter = (end - start) / static_cast<double>(std::max<std::size_t>(letters, 1));
  double at = start;
  for (std::size_t w = 0; w < segment.words.size(); ++w) {
    TimedWord& word = segment.words[w];
    word.confidence /= counts[w];
    if (times.size() == tokens.size() + 1) {
      word.start = std::clamp(times[firsts[w]], start, end);
      word.end = std::clamp(times[lasts[w]], word.start, end);
    } else {
      word.start = at;
      at += perLetter * static_cast<double>(std::max<std::size_t>(word.word.size(), 1));
      word.end = at;
    }
  }
  std::erase_if(segment.words, [](const TimedWord& word) { return word.word.empty(); });
  return segment;
}

// A window that holds no speech by the model's judgement: <|nospeech|> likely, and the text it
// wrote unsure.
bool WhisperTranscriber::isSilence(double noSpeechProbability, double averageLogProbability) {
  return noSpeechProbability > noSpeechThreshold && averageLogProbability < lowLogProbability;
}

bool WhisperTranscriber::heardAsSpeech(double noSpeechProbability, double averageLogProbability, bool lastTry,
                                       bool repeatsAPhrase) {
  constexpr double liveNoSpeechThreshold = 0.4;
  return noSpeechProbability <= liveNoSpeechThreshold &&
         !(lastTry && (averageLogProbability < lowLogProbability || repeatsAPhrase));
}

bool WhisperTranscriber::repeatsItself(const WindowText& window) {
  return window.compressionRatio > highCompressionRatio || repeatsAPhrase(window.text);
}

std::size_t WhisperTranscriber::surestTry(std::span<const WindowText> tries) {
  std::size_t surest = 0;
  for (std::size_t i = 1; i < tries.size(); ++i) {
    const bool repeats = repeatsItself(tries[i]), surestRepeats = repeatsItself(tries[surest]);
    if (repeats != surestRepeats ? !repeats : tries[i].averageLogProbability > tries[surest].averageLogProbability)
      surest = i;
  }
  return surest;
}

HeardText WhisperTranscriber::follow(std::span<const float> samples, int languageToken, std::span<const int> prompt,
                                     std::span<const int> committed, Following following) const {
  samples = samples.first(std::min(samples.size(), windowSamples));
  const double heard = static_cast<double>(samples.size()) / MelFrontEnd::sampleRateHz;
  const int heardRows = static_cast<int>(std::ceil(heard * rowsPerSecond));
  const int rows = encodedRows(heard, following.contextSeconds, following.shortestWindowSeconds);
  const std::vector<float> audio = encodeAudio(model_, frontEnd_.spectrogram(samples), rows);
  return decodeHeard(model_, audio, heardRows, languageToken, prompt, committed,
                     static_cast<int>(following.edgeSeconds * rowsPerSecond));
}

std::string WhisperTranscriber::text(std::span<const int> tokens) const {
  return validUtf8(trimmed(tokenizer_.text(tokens)));
}

bool WhisperTranscriber::startsWord(int token) const {
  const std::string& piece = tokenizer_.bytesOf(token);
  return !piece.empty() && piece.front() == ' ';
}

std::vector<int> WhisperTranscriber::promptTokens(std::string_view text) const {
  return tokenizer_.encode(" " + std::string(text));
}

bool WhisperTranscriber::transcribe(std::span<const float> samples, int languageToken, const std::stop_token& stop,
                                    const std::function<void(const TranscribedSegment&)>& take,
                                    std::span<const int> prompt, double shortestEncodedSeconds) const {
  constexpr std::size_t shortestWindow = MelFrontEnd::sampleRateHz / 10;  // 0.1 s: less holds no word
  constexpr double rate = MelFrontEnd::sampleRateHz;
  const WhisperConfig& c = model_.config();
  const auto isTimestamp = [&c](int token) { return token >= c.firstTimestamp; };
  std::size_t seek = 0;
  while (seek + shortestWindow <= samples.size()) {
    if (stop.stop_requested()) return false;
    const std::size_t length = std::min(windowSamples, samples.size() - seek);
    const std::span<const float> heard = samples.subspan(seek, length);
    if (std::ranges::all_of(heard, [](float s) { return std::abs(s) < soundlessPeak; })) {
      seek += length;
      continue;
    }
    const std::vector<float> mel = frontEnd_.spectrogram(heard);
    const int rows = shortestEncodedSeconds <= 0 ? 0 : encodedRows(length / rate, 1.0, shortestEncodedSeconds);
    const std::vector<float> audio = encodeAudio(model_, mel, rows);
    TextDecoder decoder(model_, audio);
    // The temperature fallback: text that repeats itself (compresses more than 2.4 times, or says
    // a phrase again and again) or that the model doubts (an average log probability below −1) is
    // decoded again, drawing tokens at a rising temperature, until it is neither or the
    // temperatures run out; then the surest try is kept (surestTry()).
    std::mt19937 random(static_cast<std::mt19937::result_type>(seek));
    constexpr std::array temperatures{0.0, 0.2, 0.4, 0.6, 0.8, lastTemperature};
    std::vector<WindowText> tries;
    bool fallbackSpent = true;
    for (const double temperature : temperatures) {
      tries.push_back(decodeWindow(decoder, model_, tokenizer_, languageToken, prompt, temperature, &random, true));
      const WindowText& last = tries.back();
      if (silent(last) || (!repeatsItself(last) && last.averageLogProbability >= lowLogProbability)) {
        fallbackSpent = false;
        break;
      }
    }
    const std::size_t kept = fallbackSpent ? surestTry(tries) : tries.size() - 1;
    const WindowText& window = tries[kept];
    const double offset = static_cast<double>(seek) / rate;
    if (silent(window)) {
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
    // When each token begins in the recording (a timestamp: when the next text does), and then
    // when <|endoftext|> does.
    std::vector<int> text;
    for (const int token : tokens)
      if (token < c.endOfText) text.push_back(token);
    const std::vector<double> starts = tokenStartTimes(decoder, model_, transcriptStart(c, languageToken), text,
                                                       static_cast<int>(length / (2 * MelFrontEnd::hopSamples)));
    std::vector<double> times;
    if (!starts.empty()) {
      times.resize(n + 1);
      std::size_t next = starts.size() - 1;
      times[n] = offset + starts[next];
      for (std::size_t i = n; i-- > 0;) {
        if (tokens[i] < c.endOfText) --next;
        times[i] = offset + starts[next];
      }
    }
    const auto timesOf = [&times](std::size_t from, std::size_t to) {
      return times.empty() ? std::span<const double>() : std::span<const double>(times.data() + from, to - from + 1);
    };
    std::size_t advance = length;
    std::vector<TranscribedSegment> segments;
    if (!cuts.empty()) {
      if (closedAtTheEnd) cuts.push_back(n);
      std::size_t from = 0;
      for (const std::size_t cut : cuts) {
        const std::span<const int> slice(tokens.data() + from, cut - from);
        segments.push_back(segmentOf(slice, std::span(window.probabilities.data() + from, cut - from),
                                     timesOf(from, cut), timeOf(slice.front()), timeOf(slice.back())));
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
      segments.push_back(segmentOf(tokens, window.probabilities, timesOf(0, n), start, end));
    }
    for (TranscribedSegment& segment : segments) {
      // A segment that begins after the window's audio ends was written from the silence it is
      // padded with (a 4 s sentence went on into ten invented ones): it holds nothing heard.
      if (segment.start >= offset + length / rate) continue;
      segment.end = std::min(segment.end, offset + length / rate);
      segment.noSpeechProbability = window.noSpeechProbability;
      segment.averageLogProbability = window.averageLogProbability;
      segment.temperature = temperatures[kept];
      segment.fallbackSpent = fallbackSpent;
      segment.repeatsAPhrase = repeatsAPhrase(segment.text) || (fallbackSpent && repeatsItself(window));
      if (holdsWords(segment.text)) take(segment);
    }
    seek += advance;
  }
  return true;
}

}  // namespace vozeraz
