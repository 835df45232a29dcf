#include "speech/sphinx/sphinx_recognizer.hpp"

#include <algorithm>

#include "platform/failure.hpp"
#include "platform/text/join.hpp"
#include "speech/sphinx/utterance_cut.hpp"

namespace vozeraz {

SphinxRecognizer::SphinxRecognizer(DecoderHandle decoder, AudioFormat format, RecognitionSink sink,
                                   std::unique_ptr<TextWriter> writer, std::shared_ptr<const Vocabulary> vocabulary,
                                   bool cutsLongUtterances)
    : decoder_(std::move(decoder)),
      format_(format),
      sink_(std::move(sink)),
      writer_(std::move(writer)),
      vocabulary_(std::move(vocabulary)),
      cutsLongUtterances_(cutsLongUtterances),
      behindFrames_(static_cast<std::size_t>(format.sampleRateHz * behindSeconds)),
      limit_(format.sampleRateHz) {
  if (ps_start_utt(decoder_.get()) < 0) throw Failure("the decoder could not start an utterance");
  thread_ = std::thread([this] { run(); });
}

SphinxRecognizer::~SphinxRecognizer() { finish(); }

void SphinxRecognizer::enqueue(PcmBuffer buffer) {
  {
    std::lock_guard lock(mutex_);
    if (inputEnded_) return;
    queuedFrames_ += buffer.frameLength();
    queue_.push_back(std::move(buffer));
  }
  wake_.notify_one();
}

void SphinxRecognizer::finish() {
  {
    std::lock_guard lock(mutex_);
    inputEnded_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

// Decoder thread: analyses buffers in order until the input has ended and the queue is empty.
void SphinxRecognizer::run() {
  bool failed = false;
  while (true) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !queue_.empty() || inputEnded_; });
    if (queue_.empty()) break;
    PcmBuffer buffer = std::move(queue_.front());
    queue_.pop_front();
    queuedFrames_ -= buffer.frameLength();
    const bool behind = queuedFrames_ > behindFrames_;
    lock.unlock();
    if (!failed && !process(buffer, behind)) {
      failed = true;
      sink_({RecognitionEvent::Kind::failed, "the speech decoder failed on its audio"});
    }
  }
  if (failed) return;
  ps_end_utt(decoder_.get());
  deliverFinal();
  sink_({RecognitionEvent::Kind::ended, {}});
}

// Analyses one buffer; false when the decoder fails. `behind`: more audio waits than the decoder
// keeps up with, so the partial result, which only serves PARTIAL lines, is skipped until it
// catches up.
bool SphinxRecognizer::process(PcmBuffer& buffer, bool behind) {
  if (!(buffer.format() == format_)) return true;  // not ours to analyse: nothing to say about it
  ps_decoder_t* ps = decoder_.get();
  const std::span<std::int16_t> samples(buffer.channelData<std::int16_t>(0), buffer.frameLength());
  dither_.apply(samples);
  if (ps_process_raw(ps, samples.data(), samples.size(), FALSE, FALSE) < 0) return false;
  remember(samples);
  const bool inSpeech = ps_get_in_speech(ps) != 0;
  if (inSpeech) heardSpeech_ = true;
  if (!heardSpeech_) return true;
  // The utterance ends where the speech detector saw the speech end, or where a long one is cut.
  const bool cut = inSpeech && cutsLongUtterances_ && limit_.closeAfter(samples);
  if (inSpeech && !cut) {
    const char* hypothesis = behind ? nullptr : ps_get_hyp(ps, nullptr);
    if (hypothesis && *hypothesis && lastPartial_ != hypothesis) {
      lastPartial_ = hypothesis;
      sink_({RecognitionEvent::Kind::partialResult, written(lastPartial_)});
    }
    return true;
  }
  if (!inSpeech) {
    if (ps_end_utt(ps) < 0) return false;
    deliverFinal();
    return ps_start_utt(ps) >= 0;
  }
  return closeLongUtterance();
}

// Closes a long utterance that is still speaking: its words up to where the cut goes back to
// (see UtteranceCut) are final, and the audio from there on is decoded again as the start of the
// next utterance.
bool SphinxRecognizer::closeLongUtterance() {
  ps_decoder_t* ps = decoder_.get();
  if (ps_end_utt(ps) < 0) return false;
  const int frames = ps_get_n_frames(ps);
  std::vector<DecodedSegment> segments;
  for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
    int start = 0, end = 0;
    ps_seg_frames(seg, &start, &end);
    segments.push_back({ps_seg_word(seg), start, end});
  }
  // Segment frames count from the decoder's first utterance; this one ends after its last.
  if (!segments.empty()) {
    const int offset = segments.back().end + 1 - frames;
    for (DecodedSegment& s : segments) {
      s.start -= offset;
      s.end -= offset;
    }
  }
  const UtteranceCut cut = cutUtterance(segments, frames);
  std::string text;
  for (std::size_t i = 0; i < cut.keep; ++i)
    if (segments[i].isWord())  // as a dictionary word: "to(3)" is the third pronunciation of "to"
      appendJoined(text, segments[i].word.substr(0, segments[i].word.find('(')));
  if (!text.empty()) sink_({RecognitionEvent::Kind::finalResult, written(text)});
  lastPartial_.clear();
  limit_.restart();
  if (ps_start_utt(ps) < 0) return false;
  const std::size_t frameSamples = static_cast<std::size_t>(format_.sampleRateHz / 100);
  const std::size_t redo =
      std::min(recent_.size(), static_cast<std::size_t>(frames - cut.redoFrom) * frameSamples + frameSamples);
  std::vector<std::int16_t> tail(recent_.end() - static_cast<std::ptrdiff_t>(redo), recent_.end());
  recent_ = std::move(tail);
  if (recent_.empty()) {
    heardSpeech_ = false;
    return true;
  }
  if (ps_process_raw(ps, recent_.data(), recent_.size(), FALSE, FALSE) < 0) return false;
  heardSpeech_ = ps_get_in_speech(ps) != 0;
  limit_.closeAfter(recent_);
  return true;
}

// Keeps the last seconds of the utterance's audio, for cutUtterance().
void SphinxRecognizer::remember(std::span<const std::int16_t> samples) {
  const std::size_t keep = static_cast<std::size_t>(format_.sampleRateHz * (UtteranceCut::maxRedoFrames / 100 + 1));
  if (recent_.size() + samples.size() > 2 * keep)
    recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(std::min(recent_.size(), keep)));
  recent_.insert(recent_.end(), samples.begin(), samples.end());
}

// The decoder's words as the user reads them: listed words as listed, then written text.
std::string SphinxRecognizer::written(std::string_view words) {
  std::string spelled;
  if (vocabulary_ && !vocabulary_->spellings.empty()) {
    while (!words.empty()) {
      const std::size_t space = words.find(' ');
      const std::string word(words.substr(0, space));
      const auto found = vocabulary_->spellings.find(word);
      appendJoined(spelled, found == vocabulary_->spellings.end() ? word : found->second);
      words = space == std::string_view::npos ? std::string_view{} : words.substr(space + 1);
    }
    words = spelled;
  }
  return writer_ ? writer_->write(words) : std::string(words);
}

void SphinxRecognizer::deliverFinal() {
  const char* hypothesis = ps_get_hyp(decoder_.get(), nullptr);
  if (hypothesis && *hypothesis) sink_({RecognitionEvent::Kind::finalResult, written(hypothesis)});
  heardSpeech_ = false;
  lastPartial_.clear();
  limit_.restart();
  recent_.clear();
}

}  // namespace vozeraz
