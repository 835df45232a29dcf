#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_format.hpp"
#include "platform/audio/pcm_buffer.hpp"
#include "platform/locale/locale.hpp"
#include "protocol/events.hpp"
#include "speech/voice_learning.hpp"
#include "words/listed_words.hpp"
#include "writing/written_text.hpp"

namespace vozeraz {

// One event of a recogniser's result sequence. A sequence is any number of partial and final
// results and problems, closed by exactly one `ended` or one `failed` (which carries the
// description). A problem is a fault the recogniser runs on after, with less than it had (it
// cannot learn the user's voice): its text says what. A
// partial result is the recogniser's current guess at the utterance under way; the final one
// replaces it when the utterance ends. Times are seconds of the recogniser's audio, counted from
// the first sample queued: a result's `start` and `end` bound the audio it was heard in, and a
// final result's `words` are the words heard, as the dictionary spells them, with their times.
struct RecognitionEvent {
  enum class Kind { partialResult, finalResult, problem, ended, failed };
  Kind kind;
  std::string text;  // the recognised text, or the problem's or failure's description
  double start = 0;
  double end = 0;
  std::vector<TimedWord> words = {};

  bool operator==(const RecognitionEvent&) const = default;
};

// The quiet that ends an utterance: a final result ends speech that stopped at least this long
// before (by the recogniser's audio).
constexpr double endOfSpeechSeconds = 0.6;

// Receives a recogniser's events in order, on the recogniser's own thread. Must not block.
using RecognitionSink = std::function<void(RecognitionEvent)>;

// One channel's running recogniser: it analyses queued audio on a thread of its own and reports
// partial results while an utterance runs and a final result when it ends.
class Recognizer {
 public:
  virtual ~Recognizer() = default;

  // Queues one buffer in the recogniser's audio format. Any thread; never blocks and never
  // drops: the queue is unbounded. Buffers queued after endInput() or finish() are
  // discarded.
  virtual void enqueue(PcmBuffer buffer) = 0;

  // Ends the input and returns at once: what is queued is still analysed, on the recogniser's
  // own thread, and its last results follow. So a session ends all its recognisers' input
  // first, and their last utterances are closed at the same time. Session's main thread.
  virtual void endInput() = 0;

  // Ends the input if endInput() has not, and blocks until everything queued before it has been
  // analysed, the last final result delivered and the sequence closed. Session's main thread.
  virtual void finish() = 0;
};

// Language assets that are missing for a locale.
class AssetInstallation {
 public:
  virtual ~AssetInstallation() = default;
  // Installs them, or throws Failure with a description the user can act on.
  virtual void downloadAndInstall() = 0;
};

// A voice profile that could not be used: its folder, and why.
struct VoiceProfileProblem {
  std::string profile;
  std::string cause;

  bool operator==(const VoiceProfileProblem&) const = default;
};

// Whose voice a recogniser hears: the user's own (the microphone), which a voice profile made
// by enrolment serves where there is one, or anyone's (the remote side of a call).
enum class Voice { user, anyone };

// The on-device speech recogniser as a session uses it: which locales it has, its language
// assets, its audio format, and one recogniser per channel. Called from the main thread.
class SpeechService {
 public:
  virtual ~SpeechService() = default;

  // The locales a recogniser can be started for, in the service's own order.
  virtual std::vector<Locale> supportedLocales() = 0;
  // Nothing when the assets for the locale are present; may throw Failure.
  virtual std::unique_ptr<AssetInstallation> installationRequest(const Locale& locale) = 0;
  // The audio format the recogniser takes for the locale; nothing when it cannot say.
  virtual std::optional<AudioFormat> bestAudioFormat(const Locale& locale) = 0;
  // A recogniser running and waiting for audio for `voice`, its results written as `writing`
  // says; throws Failure when it cannot start.
  virtual std::unique_ptr<Recognizer> startRecognizer(const Locale& locale, const AudioFormat& format,
                                                      RecognitionSink sink, const WritingOptions& writing,
                                                      Voice voice) = 0;
  // Starts getting ready, on a thread of its own, what the next startRecognizer() for `voice`
  // needs, so that a session with two recognisers loads them at once; that call waits for it and
  // throws what it failed with. Call after useWords(). Does nothing unless the service can.
  virtual void prepareRecognizer(const Locale& /*locale*/, const AudioFormat& /*format*/, Voice /*voice*/) {}
  // Whether the recognisers of the user's voice started after this call start from what earlier
  // sessions learned of it, and learn more from the utterances they are sure of, kept in the
  // voice profile. Off until a session turns it on.
  virtual void adaptToUser(bool /*learns*/) {}
  // Whether its recognisers write words they hear in what an echo canceller leaves of the remote
  // side where a model of today takes it for no speech: the canceller then lets less through.
  virtual bool hearsWordsInEchoResidue() { return false; }
  // Why the user's voice profile could not be used (the recognisers then use the stock model);
  // known once a recogniser for the user's voice has started.
  virtual std::optional<VoiceProfileProblem> voiceProfileProblem() { return std::nullopt; }

  // Learning one user's voice from recordings (enrolment), where the engine can; nothing where it
  // cannot. Owned by the service.
  virtual VoiceLearning* voiceLearning() { return nullptr; }

  // Why the recogniser the user chose does not serve this session, and what serves instead;
  // known once supportedLocales() has been called.
  virtual std::optional<std::string> engineProblem() { return std::nullopt; }

  // Words the user or the host listed (names, jargon): every recogniser started after this call
  // can recognise them and writes them as listed. A starting recogniser throws WordListError for
  // a listed pronunciation its model cannot use.
  virtual void useWords(std::vector<ListedWord> words) = 0;
  // The listed words that no pronunciation could be found for, and that are left out; known once
  // a recogniser has started.
  virtual std::vector<std::string> unpronounceableWords() = 0;
  // Why the letter-to-sound rules made no readings for listed words the dictionary lacks (they
  // could not start); known once a recogniser has started.
  virtual std::optional<std::string> pronunciationRulesProblem() { return std::nullopt; }
};

}  // namespace vozeraz
