#include "speech/sphinx/sphinx_recognizer.hpp"

#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <cstdio>

#include "platform/failure.hpp"
#include "platform/text/join.hpp"
#include "protocol/line_output.hpp"
#include "speech/sphinx/non_speech.hpp"
#include "speech/sphinx/utterance_cut.hpp"

namespace vozeraz {
namespace {

// The decoder's running cepstral mean as its features keep it from one utterance to the next: the
// mean, the sum of the frames it was made of and their count.
struct CepstralMean {
  std::vector<mfcc_t> mean, sum;
  int32 frames = 0;
};

cmn_t* runningMean(ps_decoder_t* ps) {
  feat_t* features = ps_get_feat(ps);
  return features && features->cmn != CMN_NONE ? features->cmn_struct : nullptr;
}

CepstralMean copyOf(const cmn_t& cmn) {
  return {{cmn.cmn_mean, cmn.cmn_mean + cmn.veclen}, {cmn.sum, cmn.sum + cmn.veclen}, cmn.nframe};
}

void restore(cmn_t& cmn, const CepstralMean& kept) {
  std::copy(kept.mean.begin(), kept.mean.end(), cmn.cmn_mean);
  std::copy(kept.sum.begin(), kept.sum.end(), cmn.sum);
  cmn.nframe = kept.frames;
}

}  // namespace

SphinxRecognizer::SphinxRecognizer(DecoderHandle decoder, AudioFormat format, RecognitionSink sink,
                                   std::unique_ptr<TextWriter> writer, std::shared_ptr<const Vocabulary> vocabulary,
                                   RecognizerHabits habits, std::unique_ptr<SessionAdaptation> adaptation)
    : decoder_(std::move(decoder)),
      format_(format),
      sink_(std::move(sink)),
      writer_(std::move(writer)),
      vocabulary_(std::move(vocabulary)),
      habits_(habits),
      limit_(format.sampleRateHz),
      adaptation_(std::move(adaptation)),
      // The longest utterance and its end: the first ones are decoded again, and learning takes each.
      heard_(static_cast<std::size_t>(format.sampleRateHz * (UtteranceLimit::hardLimitSeconds + 2 * endOfSpeechSeconds))) {
  if (adaptation_) {
    try {
      if (TransformHandle kept = adaptation_->keptTransform()) applyVoiceTransform(decoder_.get(), std::move(kept));
    } catch (const Failure& e) {
      problems_.push_back("what was learned of your voice in " + adaptation_->keptTransformFile().string() +
                          " cannot be used (" + e.description() + "): learning it anew");
    }
  }
  if (!startUtterance()) throw Failure("the decoder could not start an utterance");
  thread_ = std::thread([this] { run(); });
}

SphinxRecognizer::~SphinxRecognizer() { finish(); }

void SphinxRecognizer::enqueue(PcmBuffer buffer) { queue_.push(std::move(buffer)); }

void SphinxRecognizer::endInput() { queue_.end(); }

void SphinxRecognizer::finish() {
  endInput();
  if (thread_.joinable()) thread_.join();
}

// Decoder thread: analyses buffers in order until the input has ended and the queue is empty.
void SphinxRecognizer::run() {
  const auto fail = [this] { sink_({RecognitionEvent::Kind::failed, "the speech decoder failed on its audio"}); };
  reportProblems();
  bool failed = false;
  while (std::optional<AudioQueue::Taken> taken = queue_.take()) {
    if (!failed && !process(taken->buffer, taken->behind)) {
      failed = true;
      fail();
    }
    if (!failed) reportProblems();
  }
  if (failed) return;
  // The end of input ends the session now: the utterance under way is not decoded a second time
  // (see endUtterance), which kept a stop during a channel's first utterance waiting 1.3 s.
  if (ps_end_utt(decoder_.get()) < 0) return fail();
  deliverFinal("the end of input cut it");
  if (adaptation_) {  // a run under way ends first, so that all that went wrong is told
    adaptation_->stop();
    for (std::string& problem : adaptation_->takeProblems()) problems_.push_back(std::move(problem));
    reportProblems();
  }
  sink_({RecognitionEvent::Kind::ended, {}});
}

// Starts the next utterance; first, where the recogniser learns the user's voice, swaps in a new
// transform and takes what went wrong in the learning, for reportProblems(). False when the
// decoder fails.
bool SphinxRecognizer::startUtterance() {
  ps_decoder_t* ps = decoder_.get();
  if (adaptation_) {
    if (std::optional<SessionAdaptation::Learned> learned = adaptation_->takeTransform()) {
      applyVoiceTransform(ps, std::move(learned->transform));
      char line[96];
      std::snprintf(line, sizeof line, "learned from %.0f s of your speech in %.1f s, in use from now",
                    learned->speechSeconds, learned->runSeconds);
      debugLine("voice", line);
    }
    for (std::string& problem : adaptation_->takeProblems()) problems_.push_back(std::move(problem));
  }
  const cmn_t* mean = runningMean(ps);
  meanFramesAtStart_ = mean ? mean->nframe : settledMeanFrames;
  return ps_start_utt(ps) >= 0;
}

// Reports what went wrong in learning the user's voice, as problems: the recogniser runs on.
// Decoder thread.
void SphinxRecognizer::reportProblems() {
  for (std::string& problem : problems_) sink_({RecognitionEvent::Kind::problem, std::move(problem)});
  problems_.clear();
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
  fedSamples_ += samples.size();
  heard_.append(samples);
  const bool inSpeech = ps_get_in_speech(ps) != 0;
  if (inSpeech) heardSpeech_ = true;
  if (!heardSpeech_) return true;
  // The utterance ends where the speech detector saw the speech end, or where a long one is cut.
  const bool cut = inSpeech && habits_.cutsLongUtterances && limit_.closeAfter(samples);
  if (inSpeech && !cut) {
    const bool ask =
        !behind && fedSamples_ - askedAt_ >= static_cast<std::uint64_t>(format_.sampleRateHz * partialIntervalSeconds);
    if (ask) askedAt_ = fedSamples_;
    const char* hypothesis = ask ? ps_get_hyp(ps, nullptr) : nullptr;
    if (hypothesis && *hypothesis && lastPartial_ != hypothesis) {
      lastPartial_ = hypothesis;
      sink_({RecognitionEvent::Kind::partialResult, written(lastPartial_),
             utteranceStart(ps_get_n_frames(ps)), seconds(fedSamples_)});
    }
    return true;
  }
  if (!inSpeech) {
    if (!endUtterance(samples.size())) return false;
    deliverFinal(nullptr);
    return startUtterance();
  }
  return closeLongUtterance();
}

// Ends the utterance under way. The decoder takes a channel's first utterances with a running
// cepstral mean made of too little of its audio: the model's own at first, far from this channel's
// (telephone-band speech came out as nothing, or as noise words, for its first seconds, and
// flite's voices lost a third of their words), then the mean of the first utterances alone (a
// click). Each utterance's end moves the mean towards its own audio, so an utterance that started
// while the mean rested on fewer than settledMeanFrames frames is decoded once more, from the same
// audio, for the words it would have had in mid-session; the mean is then put back as the first
// decoding left it, so that the utterance counts in it once. `pastTheEnd`: the samples fed after
// the utterance's last frame (the rest of the buffer in which the speech detector closed it).
// The second decoding ends with the audio fed last, as the first did, and starts where the
// speech detector opens on it again. False when the decoder fails.
bool SphinxRecognizer::endUtterance(std::size_t pastTheEnd) {
  ps_decoder_t* ps = decoder_.get();
  if (ps_end_utt(ps) < 0) return false;
  cmn_t* mean = runningMean(ps);
  const std::size_t samples = samplesIn(ps_get_n_frames(ps)) + pastTheEnd;
  // Longer than the audio kept only in a recogniser that leaves long utterances whole.
  if (!mean || meanFramesAtStart_ >= settledMeanFrames || heard_.size() < samples) return true;
  const std::span<const std::int16_t> spoken = heard_.last(samples);
  const CepstralMean settled = copyOf(*mean);
  if (ps_start_utt(ps) < 0 || ps_process_raw(ps, spoken.data(), spoken.size(), FALSE, FALSE) < 0 ||
      ps_end_utt(ps) < 0)
    return false;
  restore(*mean, settled);
  return true;
}

// Closes a long utterance that is still speaking: its words up to where the cut goes back to
// (see UtteranceCut) are final, and the audio from there on is decoded again as the start of the
// next utterance.
bool SphinxRecognizer::closeLongUtterance() {
  ps_decoder_t* ps = decoder_.get();
  if (!endUtterance(0)) return false;
  const int frames = ps_get_n_frames(ps);
  std::vector<DecodedSegment> segments = endedSegments();
  const UtteranceCut cut = cutUtterance(segments, frames, limit_.inPause());
  // Closed in a pause that the decoder heard too, to its end, the utterance keeps all its words,
  // each decoded with what followed it: they are as sure as those of one the speech detector
  // ended. Most sentences of 6 s or more end so, in the speech detector's wait for their end.
  const bool allWords = cut.keep + 1 == segments.size() && !segments.back().isWord();
  segments.resize(cut.keep);
  deliverWords(segments, frames, allWords ? nullptr : "it ran long and was cut inside speech");
  lastPartial_.clear();
  limit_.restart();
  if (!startUtterance()) return false;
  heard_.keepLast(samplesIn(frames - cut.redoFrom + 1));
  const std::span<const std::int16_t> again = heard_.all();
  if (again.empty()) {
    heardSpeech_ = false;
    return true;
  }
  if (ps_process_raw(ps, again.data(), again.size(), FALSE, FALSE) < 0) return false;
  heardSpeech_ = ps_get_in_speech(ps) != 0;
  limit_.closeAfter(again);
  return true;
}

// A dictionary word as the user reads it: a listed word as listed.
std::string SphinxRecognizer::spelled(const std::string& word) const {
  if (!vocabulary_) return word;
  const auto found = vocabulary_->spellings.find(word);
  return found == vocabulary_->spellings.end() ? word : found->second;
}

// The decoder's words as the user reads them: listed words as listed, then written text.
std::string SphinxRecognizer::written(std::string_view words) {
  std::string listed;
  if (vocabulary_ && !vocabulary_->spellings.empty()) {
    while (!words.empty()) {
      const std::size_t space = words.find(' ');
      appendJoined(listed, spelled(std::string(words.substr(0, space))));
      words = space == std::string_view::npos ? std::string_view{} : words.substr(space + 1);
    }
    words = listed;
  }
  return writer_ ? writer_->write(words) : std::string(words);
}

// The samples of `frames` 10 ms frames of the decoder's.
std::size_t SphinxRecognizer::samplesIn(int frames) const {
  return static_cast<std::size_t>(std::max(0, frames)) * static_cast<std::size_t>(format_.sampleRateHz / 100);
}

double SphinxRecognizer::seconds(std::uint64_t samples) const {
  return static_cast<double>(samples) / format_.sampleRateHz;
}

// The phones of a dictionary word's pronunciation ("to(3)" is the third of "to"); 0 for a filler.
int SphinxRecognizer::phonesOf(const char* word) const {
  char* pronunciation = ps_lookup_word(decoder_.get(), word);
  if (!pronunciation) return 0;
  int phones = 0;
  for (const char* p = pronunciation; *p;) {
    while (*p == ' ') ++p;
    if (!*p) break;
    ++phones;
    while (*p && *p != ' ') ++p;
  }
  ckd_free(pronunciation);
  return phones;
}

// The segmentation of the utterance just ended, with each segment's posterior and phones: frames
// count from the utterance's start.
std::vector<DecodedSegment> SphinxRecognizer::endedSegments() {
  ps_decoder_t* ps = decoder_.get();
  const int frames = ps_get_n_frames(ps);
  ps_get_prob(ps);  // computes the posteriors of the utterance's lattice, which ps_seg_prob reads
  logmath_t* logmath = ps_get_logmath(ps);
  std::vector<DecodedSegment> segments;
  for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
    int start = 0, end = 0;
    ps_seg_frames(seg, &start, &end);
    int32 acoustic = 0, language = 0, backoff = 0;
    const double posterior = logmath_exp(logmath, ps_seg_prob(seg, &acoustic, &language, &backoff));
    const char* word = ps_seg_word(seg);
    const DecodedSegment segment{word, start, end, std::clamp(posterior, 0.0, 1.0), 0};
    segments.push_back(segment);
    if (segment.isWord()) segments.back().phones = phonesOf(word);
  }
  // Segment frames count from the decoder's first utterance; this one ends after its last.
  if (!segments.empty()) {
    const int offset = segments.back().end + 1 - frames;
    for (DecodedSegment& s : segments) {
      s.start -= offset;
      s.end -= offset;
    }
  }
  return segments;
}

// Delivers the words among `segments` (of an utterance of `frames` frames that ends with the
// audio fed last) as one final result; without words, or with words that only guess at a sound
// that is no speech (see soundsLikeNoSpeech), an empty one where partial results went out, so that
// every utterance a host saw begin is closed. `cut`: why the utterance's end is a guess, so that
// the voice is not learned from it; null when its audio and words are whole (the speech detector
// ended it, or a long one was closed in a pause after its last word).
void SphinxRecognizer::deliverWords(const std::vector<DecodedSegment>& segments, int frames, const char* cut) {
  const double start = utteranceStart(frames);
  std::vector<TimedWord> words;
  std::string text;
  const bool noSpeech = habits_.dropsNonSpeech && soundsLikeNoSpeech(segments);
  const std::span<const DecodedSegment> heard = noSpeech ? std::span<const DecodedSegment>{} : segments;
  for (const DecodedSegment& segment : heard) {
    if (!segment.isWord()) continue;
    // As a dictionary word: "to(3)" is the third pronunciation of "to".
    const std::string word = segment.word.substr(0, segment.word.find('('));
    appendJoined(text, word);
    words.push_back({spelled(word), start + segment.start / 100.0, start + (segment.end + 1) / 100.0,
                     segment.posterior});
  }
  if (words.empty()) {
    if (adaptation_ && noSpeech) debugLine("voice", "not learned from: a sound that is no speech");
    // An utterance whose partial results went out is closed all the same, with no text.
    if (!lastPartial_.empty()) sink_({RecognitionEvent::Kind::finalResult, {}});
    return;
  }
  sink_({RecognitionEvent::Kind::finalResult, written(text), words.front().start, words.back().end, std::move(words)});
  if (!adaptation_) return;
  const std::optional<std::string> notLearned = cut ? std::optional<std::string>(cut) : whyNotSureEnough(segments);
  if (notLearned) debugLine("voice", "not learned from: " + *notLearned);
  else learnFrom(segments, frames);
}

// Hands the utterance just ended (its last `frames` frames of audio) to the session's learning:
// its words and pauses as the decoder segmented them, and how the decoder read each word.
void SphinxRecognizer::learnFrom(const std::vector<DecodedSegment>& segments, int frames) {
  LearnedUtterance utterance;
  const std::span<const std::int16_t> spoken = heard_.last(samplesIn(frames));
  utterance.samples.assign(spoken.begin(), spoken.end());
  for (const DecodedSegment& segment : segments) {
    if (segment.isWord()) {
      char* phones = ps_lookup_word(decoder_.get(), segment.word.c_str());
      if (!phones) return;  // cannot happen: the decoder read it
      utterance.readings.push_back(segment.word + " " + phones);
      ckd_free(phones);
    } else if (segment.word == "<s>" || segment.word == "</s>") {
      continue;  // the tools put them at the ends themselves
    }
    utterance.words.push_back(segment.word);
  }
  adaptation_->learnFrom(std::move(utterance));
}

// The decoder's `frames` of the utterance under way (or just ended) are the audio fed last: the
// speech detector drops the quiet before an utterance, never inside it.
double SphinxRecognizer::utteranceStart(int frames) const {
  const std::uint64_t samples = samplesIn(frames);
  return seconds(fedSamples_ - std::min<std::uint64_t>(fedSamples_, samples));
}

void SphinxRecognizer::deliverFinal(const char* cut) {
  const char* hypothesis = ps_get_hyp(decoder_.get(), nullptr);
  deliverWords(hypothesis && *hypothesis ? endedSegments() : std::vector<DecodedSegment>{},
               ps_get_n_frames(decoder_.get()), cut);
  heardSpeech_ = false;
  lastPartial_.clear();
  limit_.restart();
  heard_.clear();
}

}  // namespace vozeraz
