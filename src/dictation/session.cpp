#include "dictation/session.hpp"

#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "dictation/capture_router.hpp"
#include "dictation/capture_stop_report.hpp"
#include "dictation/channel.hpp"
#include "dictation/completion.hpp"
#include "dictation/echo_settings.hpp"
#include "dictation/idle_task.hpp"
#include "dictation/result_task.hpp"
#include "platform/memory/heap_growth.hpp"
#include "platform/process/stop_signals.hpp"
#include "platform/text/join.hpp"
#include "platform/text/lower_case.hpp"
#include "platform/text/typed_text.hpp"
#include "protocol/events.hpp"
#include "protocol/line_output.hpp"
#include "protocol/stop_control.hpp"
#include "speakers/speaker_book.hpp"
#include "speech/locale_resolution.hpp"
#include "words/listed_words.hpp"
#include "words/pronunciations.hpp"

namespace vozeraz {
namespace {

// The heading of the ERROR line of system audio that cannot start, worded as the microphone's.
const std::string systemAudioFailure = "could not start the system audio: ";

// Frames the microphone is asked to deliver per buffer.
constexpr std::uint32_t microphoneBufferFrames = 4096;
// The system audio kept as the echo canceller's reference: the longest echo delay, the estimate's
// window and the microphone running late, with room to spare.
constexpr double farEndSeconds = 5;

// The words of the host's lists, in order, then of the user's own. Throws SessionFailure for a
// list that cannot be used or for more words than a session takes.
std::vector<ListedWord> listedWords(const std::vector<std::string>& hostLists) {
  std::vector<std::filesystem::path> files(hostLists.begin(), hostLists.end());
  if (const auto own = userWordList()) files.push_back(*own);
  std::vector<ListedWord> words;
  std::unordered_set<std::string> distinct;  // a word listed twice counts once, as it is used once
  for (const auto& file : files) {
    std::vector<ListedWord> read;
    try {
      read = readListedWords(file);
    } catch (const WordListError& error) {
      throw SessionFailure(ErrorCode::wordList, error.description());
    }
    for (ListedWord& word : read) {
      if (!distinct.insert(lowercase(plainPunctuation(word.spelling))).second) {
        words.push_back(std::move(word));
        continue;
      }
      if (distinct.size() > maxListedWords)
        throw SessionFailure(ErrorCode::wordList, word.file + " line " + std::to_string(word.line) + ": more than " +
                             std::to_string(maxListedWords) + " listed words");
      words.push_back(std::move(word));
    }
  }
  return words;
}

// Installs the locale's language assets when they are missing; where the service cannot, its
// description says what would provide them.
void installAssets(SpeechService& speech, const Locale& locale) {
  try {
    if (const std::unique_ptr<AssetInstallation> request = speech.installationRequest(locale))
      request->downloadAndInstall();
  } catch (const Failure& error) {
    throw SessionFailure(ErrorCode::modelInstallFailed, error.description());
  }
}

// The session's channels, in creation order: the order of the result tasks, the teardown and the
// "FINAL " line.
struct Channels {
  std::vector<std::unique_ptr<Channel>> all;
  Channel* microphone = nullptr;
  Channel* system = nullptr;
};

Channels startChannels(const SessionOptions& options, const Locale& locale, const AudioFormat& format,
                       SpeechService& speech, const asio::any_io_executor& mainExecutor) {
  Channels channels;
  const auto start = [&](ChannelRole role) {
    try {
      return channels.all.emplace_back(
          std::make_unique<Channel>(role, locale, format, speech, mainExecutor, options.rawText)).get();
    } catch (const WordListError& error) {
      throw SessionFailure(ErrorCode::wordList, error.description());
    } catch (const Failure& error) {
      throw SessionFailure(ErrorCode::recognizerFailed, std::string(transcriptionFailureHeading) + ": " + error.description());
    }
  };
  const bool useSystem = capturesSystemAudio(options.mode);
  // A call: the remote side's recogniser loads while the microphone's does.
  if (useSystem && capturesMicrophone(options.mode)) speech.prepareRecognizer(locale, format, Voice::anyone);
  if (capturesMicrophone(options.mode)) channels.microphone = start(useSystem ? ChannelRole::you : ChannelRole::dictation);
  if (useSystem) channels.system = start(ChannelRole::them);
  restoreHeapGrowth();  // every decoder has loaded, and the name book
  return channels;
}

// "mute SOURCE" or "unmute SOURCE" from the host: "you" and "them" name the sources of a call,
// as do the JSON events' "mic" and "system", and a session with one source takes the command
// unnamed too. A mute that took effect is confirmed in JSON; anything else is an ERROR line, and
// the session goes on. The stop control's thread.
void muteSource(const Channels& channels, const SourceCommand& command) {
  Channel* named = nullptr;
  if (command.source.empty() && channels.all.size() == 1) named = channels.all.front().get();
  for (const auto& channel : channels.all)
    if (!command.source.empty() &&
        (roleLabel(channel->role) == command.source || eventSource(channel->role) == command.source))
      named = channel.get();
  const std::string verb = command.mute ? "mute" : "unmute";
  if (named) {
    named->setMuted(command.mute);
    debugLine(verb, sourceName(named->role));
    emitMuted(command.mute, eventSource(named->role), roleLabel(named->role));
  } else if (channels.all.empty()) {
    emitError(ErrorCode::unknownSource, "cannot " + verb + ": this session has no audio source");
  } else if (command.source.empty()) {
    emitError(ErrorCode::unknownSource, "cannot " + verb + ": name the source (you or them, or mic or system)");
  } else {
    emitError(ErrorCode::unknownSource, "cannot " + verb + " \"" + command.source + "\": not a source of this session");
  }
}

// The ERROR lines of what the session runs without, written right after READY.
void reportDegradations(SpeechService& speech, const std::optional<Locale>& unserved, const Locale& locale,
                        bool microphoneMissing) {
  if (const auto problem = speech.engineProblem()) emitError(ErrorCode::modelUnavailable, *problem);
  if (unserved)
    emitError(ErrorCode::localeFallback, unservedLocaleMessage(unserved->bcp47(), locale.bcp47()));
  if (microphoneMissing) emitError(ErrorCode::noMicrophone, "no audio input device: transcribing the system audio only");
  if (const auto problem = speech.pronunciationRulesProblem()) emitError(ErrorCode::pronunciationRules, pronunciationRulesMessage(*problem));
  for (const std::string& word : speech.unpronounceableWords())
    emitError(ErrorCode::wordLeftOut, "no pronunciation found for the listed word \"" + word + "\": left out");
  if (const auto problem = speech.voiceProfileProblem())
    emitError(ErrorCode::voiceProfile, "the voice profile in " + problem->profile + " cannot be used (" + problem->cause +
         "): the stock model serves instead");
}

// Mode "both": the microphone's channel cancels the echo of what the system channel hears,
// unless told not to or the desktop's input cancels it already. The router tells the canceller
// when the two streams started.
void cancelEcho(const SessionOptions& options, SpeechService& speech, SystemAudioSource& stream, Channel& system,
                Channel& microphone, CaptureRouter& router) {
  if (!options.echoCancellation) {
    debugLine("echo", "not cancelled (--no-echo-cancel)");
    return;
  }
  if (stream.inputCancelsEcho()) {
    debugLine("echo", "cancelled by the desktop's echo-cancel input");
    return;
  }
  if (!(microphone.format == AudioFormat{microphone.format.sampleRateHz, 1, SampleType::int16, true})) {
    debugLine("echo", "not cancelled: the recogniser's format is not 16-bit mono");
    return;
  }
  auto farEnd = std::make_shared<FarEndHistory>(static_cast<std::size_t>(farEndSeconds * system.format.sampleRateHz));
  system.keepFarEnd(farEnd);
  auto clocks = std::make_shared<StreamClocks>();
  router.timeStreams(clocks);
  const double rate = microphone.format.sampleRateHz;
  // Microphone channel's thread.
  microphone.cancelEchoOf(farEnd, echoSettingsFor(speech), clocks,
                          [rate](int samples, EchoCanceller::PathSource source) {
                            const long ms = std::lround(samples * 1000 / rate);
                            using enum EchoCanceller::PathSource;
                            debugLine("echo", "delay " + std::to_string(ms) + " ms " +
                                                  (source == serverLatencies ? "from the server's latencies"
                                                   : source == serverLatenciesOutOfRange
                                                       ? "from the server's latencies, out of range: not started on"
                                                   : source == serverLatenciesTooFarOff
                                                       ? "from the server's latencies, more than 2 s off: not used"
                                                       : "measured"));
                          });
  debugLine("echo", "cancelled by vozeraz");
}

}  // namespace

asio::awaitable<void> runSession(SessionOptions options, SessionServices services) {
  SpeechService& speech = services.speech;
  const bool useMic = capturesMicrophone(options.mode);
  const bool useSystem = capturesSystemAudio(options.mode);
  const asio::any_io_executor mainExecutor = co_await asio::this_coro::executor;

  const Locale locale = resolveLocale(options.preferredLocale, speech);
  debugLine("locale", locale.identifier());

  if (useMic && !services.audio.microphoneAccessGranted()) throw SessionFailure(ErrorCode::permissionDenied, "microphone permission denied");
  installAssets(speech, locale);
  const std::optional<AudioFormat> format = speech.bestAudioFormat(locale);
  if (!format) throw SessionFailure(ErrorCode::noAudioFormat, "no compatible audio format");
  debugLine("format", format->description());

  std::vector<ListedWord> words = listedWords(options.wordLists);
  if (!words.empty()) speech.useWords(std::move(words));
  speech.adaptToUser(options.adaptation);
  // Declared before the channels and sources that call it, so that it outlives them.
  CaptureStopReport stopReport;
  Channels channels = startChannels(options, locale, *format, speech, mainExecutor);
  for (const auto& channel : channels.all)
    channel->onAudioDropped([&stopReport, source = sourceName(channel->role)](const std::string& description) {
      stopReport.dropped(source, description);
    });

  std::unique_ptr<CaptureRouter> router;  // the system audio stream's output, declared before its source

  std::unique_ptr<MicrophoneSource> microphone;
  if (useMic && !useSystem) {
    microphone = services.audio.microphone();
    Channel* channel = channels.microphone;
    try {
      if (!(microphone->inputFormat().sampleRateHz > 0)) throw SessionFailure(ErrorCode::noMicrophone, "no audio input device");
      microphone->start(
          microphoneBufferFrames, [channel](const PcmBuffer& buffer) { channel->feed(buffer); },
          [&stopReport](const std::string& description) { stopReport.stopped(description); },
          [&stopReport](const std::string& description) {
            stopReport.interrupted(sourceName(ChannelRole::dictation), description);
          });
    } catch (const SessionFailure&) {
      throw;
    } catch (const Failure& error) {
      throw SessionFailure(ErrorCode::microphoneFailed, "could not start the microphone: " + error.description());
    }
  }
  std::unique_ptr<SystemAudioSource> stream;
  bool microphoneMissing = false;  // mode "both" on a system without a microphone
  if (useSystem) {
    stream = services.audio.systemAudio();
    bool hasOutput = false;
    try {
      stream->connect();
      hasOutput = stream->hasOutput();
    } catch (const Failure& error) {
      throw SessionFailure(ErrorCode::systemAudioFailed, systemAudioFailure + error.description());
    }
    // No default sink, or one without a monitor.
    if (!hasOutput) throw SessionFailure(ErrorCode::noAudioOutput, "no audio output device");
    router = std::make_unique<CaptureRouter>(*channels.system, channels.microphone, stopReport);
    try {
      if (useMic) cancelEcho(options, speech, *stream, *channels.system, *channels.microphone, *router);
      microphoneMissing = !stream->start(*router, useMic) && useMic;
    } catch (const Failure& error) {
      throw SessionFailure(ErrorCode::systemAudioFailed, systemAudioFailure + error.description());
    }
  }

  stopReport.writeReady(modeName(options.mode), locale.bcp47());
  const double readyAt = monotonicSeconds();
  for (const auto& channel : channels.all) channel->startSessionClock(readyAt);
  reportDegradations(speech, unservedLocale(options.preferredLocale, locale, Locale::current()), locale,
                     microphoneMissing);

  UtteranceNumbers utteranceNumbers;
  std::vector<std::unique_ptr<Completion>> resultTasks;
  std::vector<Channel*> channelList;
  for (const auto& channel : channels.all) {
    channelList.push_back(channel.get());
    auto& done = *resultTasks.emplace_back(std::make_unique<Completion>(mainExecutor));
    asio::co_spawn(mainExecutor, resultTask(*channel, utteranceNumbers), [&done](std::exception_ptr) { done.complete(); });
  }
  SpeakerBook book;
  IdleTask idleTask(options.idleSeconds, channelList, book);
  asio::co_spawn(mainExecutor, idleTask.run(), asio::detached);

  co_await waitForStop([&channels](const SourceCommand& command) { muteSource(channels, command); });
  if (*stopSignalName()) debugLine("stop", stopSignalName());

  // Not awaited: its last pass may still write "SEGMENT " lines while the teardown below waits.
  // It is never resumed after this coroutine returns, since app/ ends the process in the
  // session's completion handler, which asio runs at once.
  idleTask.cancel();
  // The next calls block the main executor, on purpose and briefly: stopping capture waits for a
  // callback in progress, endInput() joins each channel's thread after it has handled what was
  // queued, and finish() each decoder's thread. Every channel's input ends before the first
  // decoder is waited for, so that the decoders close their last utterances at the same time:
  // that is most of the wait. Nothing
  // else is due on the main executor meanwhile: the results they post wait in its queue, and the
  // result tasks take them below.
  if (stream) stream->stop();
  if (microphone) microphone->stop();
  for (const auto& channel : channels.all) channel->endInput();
  for (const auto& channel : channels.all) channel->finish();
  for (const auto& done : resultTasks) co_await done->wait();

  std::vector<SpeechEvent> entries;
  for (const auto& channel : channels.all) {
    const std::vector<Utterance>& held = channel->transcript.utterances();
    if (!held.empty()) entries.push_back(channel->segmentEvent(book, held));
  }
  emitFinal(entries);
}

}  // namespace vozeraz
