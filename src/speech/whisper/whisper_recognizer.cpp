#include "speech/whisper/whisper_recognizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "platform/failure.hpp"
#include "platform/text/lower_case.hpp"
#include "speech/whisper/mel_front_end.hpp"
#include "speech/whisper/window_decoding.hpp"

namespace vozeraz {
namespace {

constexpr double rate = MelFrontEnd::sampleRateHz;

std::size_t samplesOf(double seconds) { return static_cast<std::size_t>(seconds * rate); }

// The bare words of a Whisper text: lower case, without the marks between words (an apostrophe
// or hyphen inside a word stays).
std::string bareWords(const std::string& text) {
  const std::string lowered = lowercase(text);
  std::string bare;
  const auto isMark = [](char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
  };
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    const char c = lowered[i];
    const bool inWord = (c == '\'' || c == '-') && i > 0 && i + 1 < lowered.size() && !isMark(lowered[i - 1]) &&
                        lowered[i - 1] != ' ' && !isMark(lowered[i + 1]) && lowered[i + 1] != ' ';
    if (isMark(c) && !inWord) {
      if (!bare.empty() && bare.back() != ' ') bare.push_back(' ');
      continue;
    }
    if (c == ' ' && (bare.empty() || bare.back() == ' ')) continue;
    bare.push_back(c);
  }
  while (!bare.empty() && bare.back() == ' ') bare.pop_back();
  return bare;
}

}  // namespace

WhisperRecognizer::WhisperRecognizer(std::shared_ptr<const WhisperTranscriber> model, const AudioFormat& format,
                                     RecognitionSink sink, Settings settings)
    : model_(std::move(model)),
      format_(format),
      sink_(std::move(sink)),
      settings_(std::move(settings)),
      agreed_([this](int token) { return model_->startsWord(token); }),
      prompt_(settings_.prompt) {
  if (format.sampleRateHz != rate || format.channelCount != 1 ||
      (format.sampleType != SampleType::int16 && format.sampleType != SampleType::float32))
    throw Failure("the Whisper recogniser takes 16 kHz mono audio, not " + format.description());
  frame_.reserve(SpeechGate::frameSamples);
  thread_ = std::thread([this] { run(); });
}

WhisperRecognizer::~WhisperRecognizer() { finish(); }

void WhisperRecognizer::enqueue(PcmBuffer buffer) { queue_.push(std::move(buffer)); }

void WhisperRecognizer::endInput() { queue_.end(); }

void WhisperRecognizer::finish() {
  endInput();
  if (thread_.joinable()) thread_.join();
}

// Recogniser thread: takes buffers in order until the input has ended, then closes the utterance
// under way. A fault of the model's arithmetic (out of memory) fails the sequence; the rest of
// the queue is then dropped.
void WhisperRecognizer::run() {
  try {
    std::vector<float> samples;
    while (std::optional<AudioQueue::Taken> taken = queue_.take()) {
      const PcmBuffer& buffer = taken->buffer;
      samples.resize(buffer.frameLength());
      if (format_.sampleType == SampleType::int16) {
        const std::int16_t* data = buffer.channelData<std::int16_t>(0);
        for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) samples[i] = data[i] / 32768.0f;
      } else {
        const float* data = buffer.channelData<float>(0);
        std::copy(data, data + buffer.frameLength(), samples.begin());
      }
      take(samples, taken->behind);
    }
    if (speaking_) closeUtterance();
  } catch (const std::exception& error) {
    sink_({RecognitionEvent::Kind::failed, std::string("the Whisper model failed on its audio: ") + error.what()});
    while (queue_.take()) {
    }
    return;
  }
  sink_({RecognitionEvent::Kind::ended, {}});
}

void WhisperRecognizer::take(std::span<const float> samples, bool behind) {
  for (const float sample : samples) {
    frame_.push_back(sample);
    if (frame_.size() < SpeechGate::frameSamples) continue;
    const bool speech = gate_.isSpeech(frame_);
    heard_ += frame_.size();
    if (!speaking_ && speech) {
      speaking_ = true;
      utteranceStart_ = heard_ - frame_.size() - before_.size();
      utterance_.assign(before_.begin(), before_.end());
      before_.clear();
      speechSamples_ = 0;
      guessedAt_ = 0;
      lastPartial_.clear();
      agreed_.clear();
      limit_.restart();
      previous_.clear();
    }
    if (speaking_) {
      utterance_.insert(utterance_.end(), frame_.begin(), frame_.end());
      if (speech) {
        lastSpeech_ = heard_;
        speechSamples_ += frame_.size();
        early_.reset();
      }
      const bool long_ = limit_.closeAfter(frame_);
      const std::uint64_t quiet = heard_ - lastSpeech_;
      if (quiet >= samplesOf(endOfSpeechSeconds))
        closeUtterance();
      else if ((long_ || utterance_.size() >= samplesOf(longestSeconds)) && quiet < samplesOf(marginSeconds))
        // (Once a pause is well under way, its end closes the utterance instead.)
        cutUtterance();
      else if (!early_ && quiet >= samplesOf(marginSeconds))
        // The audio the final result reads ends here: it is transcribed while the rest of the
        // pause is heard (queued meanwhile), and kept unless the speaker goes on.
        early_ = finalResult();
    } else {
      before_.insert(before_.end(), frame_.begin(), frame_.end());
      while (before_.size() > samplesOf(marginSeconds)) before_.pop_front();
    }
    frame_.clear();
  }
  // The first partial result as soon as there is speech to show; the next ones half a second of
  // audio apart, or further while each takes longer than 0.4 of that to decode (the other
  // channel's work, a busy machine), so that partial results never crowd out the final ones.
  // Until the first is shown, they come twice as often.
  std::size_t interval = std::max(samplesOf(partialIntervalSeconds), samplesOf(partialSeconds_ / partialShare));
  if (lastPartial_.empty()) interval /= 2;
  if (speaking_ && !behind && !partialsFailed_ && !early_ && speechSamples_ >= samplesOf(firstPartialSpeechSeconds) &&
      (guessedAt_ == 0 || utterance_.size() - guessedAt_ >= interval))
    showPartial();
}

// The utterance so far decoded again after its committed words, which then take in the words
// this decoding and the one before agree on; the partial result is those and the rest of this
// decoding's text.
void WhisperRecognizer::showPartial() {
  guessedAt_ = utterance_.size();
  const auto began = std::chrono::steady_clock::now();
  HeardText heard;
  try {
    heard = model_->follow(utterance_, settings_.languageToken, prompt_, agreed_.committed(), {});
    partialSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  } catch (const std::exception& error) {
    // Partial results only show what is coming: the finals go on without them.
    partialsFailed_ = true;
    sink_({RecognitionEvent::Kind::problem, std::string("partial results stopped: ") + error.what()});
    return;
  }
  // (A partial decoding's text is unsure at first, even of speech: only the no-speech
  // probability judges it, which on music stays above 0.55.)
  if (agreed_.committed().empty() && !WhisperTranscriber::heardAsSpeech(heard.noSpeechProbability, 0, false)) return;
  agreed_.offer(heard.tokens, heard.complete);
  std::string text = model_->text(agreed_.shown());
  if (!text.empty()) text = written(std::move(text));
  if (!text.empty() && text != lastPartial_) {
    lastPartial_ = text;
    sink_({RecognitionEvent::Kind::partialResult, text, utteranceStart_ / rate, heard_ / rate});
  }
}

// The segments of the first `samples` of the utterance under way that the model heard as speech,
// after the prompt of the listed words and, in a long talk, the text before.
std::vector<TranscribedSegment> WhisperRecognizer::transcribed(std::size_t samples) const {
  std::vector<TranscribedSegment> segments;
  model_->transcribe(std::span(utterance_).first(samples), settings_.languageToken, {},
                     [&](const TranscribedSegment& segment) {
                       if (WhisperTranscriber::heardAsSpeech(segment.noSpeechProbability, segment.averageLogProbability,
                                                             segment.fallbackSpent,
                                                             segment.repeatsAPhrase))
                         segments.push_back(segment);
                     },
                     prompt_);
  return segments;
}

// The final result of `segments`, whose times are from the utterance's start.
RecognitionEvent WhisperRecognizer::resultOf(const std::vector<TranscribedSegment>& segments, double end) const {
  const double start = utteranceStart_ / rate;
  RecognitionEvent result{RecognitionEvent::Kind::finalResult, "", start, end};
  for (const TranscribedSegment& segment : segments) {
    const std::string text = written(segment.text);
    if (text.empty()) continue;
    if (!result.text.empty()) result.text += ' ';
    result.text += text;
    for (TimedWord word : segment.words) {
      word.word = written(word.word);
      if (word.word.empty()) continue;
      word.start += start;
      word.end += start;
      result.words.push_back(std::move(word));
    }
  }
  return result;
}

// Transcribes the utterance under way up to the margin after its last speech, as one final
// result. Its last margin of audio stays as the margin before the next utterance.
RecognitionEvent WhisperRecognizer::finalResult() const {
  const std::size_t kept = std::min<std::size_t>(utterance_.size(), lastSpeech_ - utteranceStart_ + samplesOf(marginSeconds));
  std::vector<TranscribedSegment> segments;
  if (speechSamples_ >= samplesOf(shortestSpeechSeconds)) segments = transcribed(kept);
  return resultOf(segments, lastSpeech_ / rate);
}

void WhisperRecognizer::closeUtterance() {
  speaking_ = false;
  RecognitionEvent result = early_ ? std::move(*early_) : finalResult();
  early_.reset();
  // Where the utterance is quiet, or the model heard no words in it, no result is written; the
  // partial text it had shown is then replaced by nothing.
  if (!result.text.empty() || !lastPartial_.empty()) sink_(std::move(result));
  before_.assign(utterance_.end() - static_cast<std::ptrdiff_t>(std::min(utterance_.size(), samplesOf(marginSeconds))),
                 utterance_.end());
  utterance_.clear();
  lastPartial_.clear();
  agreed_.clear();
  previous_.clear();
  prompt_ = settings_.prompt;
}

// Cuts a long talk: the utterance under way is written but for its last segment, which the cut
// may have broken (a sentence, a word); that segment's audio begins the next utterance, which
// goes on after the text before it as its prompt, so that a sentence across the cut is heard
// whole and written as one, without a full stop where the cut came.
void WhisperRecognizer::cutUtterance() {
  early_.reset();
  std::vector<TranscribedSegment> segments;
  if (speechSamples_ >= samplesOf(shortestSpeechSeconds)) segments = transcribed(utterance_.size());
  // With one segment or none, or a last one that is most of the utterance, all of it is written,
  // and the last margin goes on: each cut writes at least half of what it cuts.
  std::size_t carried = std::min(utterance_.size(), samplesOf(marginSeconds));
  bool carriedSegment = false;
  if (segments.size() >= 2) {
    // From a margin before the last segment, but not into the one before it.
    const double from = std::max({0.0, segments[segments.size() - 2].end, segments.back().start - marginSeconds});
    const std::size_t rest = utterance_.size() - std::min(utterance_.size(), static_cast<std::size_t>(from * rate));
    if (rest <= utterance_.size() / 2) {
      carried = std::max(carried, rest);
      segments.pop_back();
      carriedSegment = true;
    }
  }
  if (!segments.empty() && !carriedSegment) carried = std::max(carried, carryLastSentence(segments.back()));
  const std::size_t written = utterance_.size() - carried;
  RecognitionEvent result = resultOf(segments, (utteranceStart_ + written) / rate);
  if (!result.text.empty()) {
    previous_ += (previous_.empty() ? "" : " ") + result.text;
    // (More than the prompt holds is never read.)
    constexpr std::size_t keptLetters = 4 * longestPrompt * 4;
    if (previous_.size() > keptLetters) previous_.erase(0, previous_.size() - keptLetters);
    // The listed words first, then as much of the text before as the prompt has room for.
    std::vector<int> before = model_->promptTokens(previous_);
    const std::size_t room = longestPrompt - std::min(longestPrompt, settings_.prompt.size());
    if (before.size() > room) before.erase(before.begin(), before.end() - static_cast<std::ptrdiff_t>(room));
    prompt_ = settings_.prompt;
    prompt_.insert(prompt_.end(), before.begin(), before.end());
  }
  if (!result.text.empty() || !lastPartial_.empty()) sink_(std::move(result));
  utterance_.erase(utterance_.begin(), utterance_.begin() + static_cast<std::ptrdiff_t>(written));
  utteranceStart_ += written;
  speechSamples_ = carried;
  guessedAt_ = 0;
  lastPartial_.clear();
  agreed_.clear();
  limit_.restart();
}

// A segment of several sentences that is too long to carry whole: its last sentence is carried
// (taken out of it) when that is at most half the utterance. Returns the samples carried, or 0.
std::size_t WhisperRecognizer::carryLastSentence(TranscribedSegment& segment) const {
  const std::vector<TimedWord>& words = segment.words;
  for (std::size_t i = words.size(); i-- > 1;) {
    const std::string& ended = words[i - 1].word;
    if (ended.empty() || std::string_view(".?!").find(ended.back()) == std::string_view::npos) continue;
    const double from = std::max(words[i - 1].end, words[i].start - marginSeconds);
    const std::size_t rest = utterance_.size() - std::min(utterance_.size(), static_cast<std::size_t>(from * rate));
    if (rest > utterance_.size() / 2) return 0;
    segment.words.resize(i);
    segment.text.clear();
    for (const TimedWord& word : segment.words) segment.text += (segment.text.empty() ? "" : " ") + word.word;
    segment.end = segment.words.back().end;
    return rest;
  }
  return 0;
}

std::string WhisperRecognizer::written(std::string text) const {
  if (!settings_.written) text = bareWords(text);
  return settings_.spelling ? settings_.spelling->respelled(text) : text;
}

}  // namespace vozeraz
