/*
 * Turns the command line into one kind of run and drives a dictation session to its FINAL line.
 * runProcess() answers information, usage errors and pitch requests before it builds the speech
 * service and audio system, then enrols or calls runOnMainExecutor(), whose io_context runs
 * session() as a coroutine. The session prepares locale, model, words and channels, starts capture
 * and waits for a stop. Teardown stops capture first, then finishes the channels, then waits for
 * their result tasks, so that the transcripts are complete before they are joined. Code after a
 * fail() relies on that call not returning.
 */
#include "session/vozeraz.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include "capture/pulse/pulse_audio_system.hpp"
#include "platform/platform_error.hpp"
#include "protocol/line_output.hpp"
#include "session/pitch_report.hpp"
#include "session/capture_stop_report.hpp"
#include "session/enrolment.hpp"
#include "session/process_end.hpp"
#include "session/stop_control.hpp"
#include "session/stream_audio.hpp"
#include "speakers/speaker_book.hpp"
#include "speech/channel.hpp"
#include "speech/listed_words.hpp"
#include "speech/locale_resolution.hpp"
#include "speech/result_streaming.hpp"
#include "speech/sphinx/sphinx_speech_service.hpp"

namespace vozeraz {
namespace {

// Frames the microphone is asked to deliver per buffer.
constexpr std::uint32_t microphoneBufferFrames = 4096;

constexpr const char* versionText = "vozeraz " VOZERAZ_VERSION;
constexpr const char* usageText =
    "usage: vozeraz [--raw] [--words FILE]... [LOCALE [IDLE_SECONDS [MODE]]]\n"
    "       vozeraz --pitch FILE\n"
    "       vozeraz --enroll DIR [LOCALE]\n"
    "       vozeraz --help | --version\n";
// Begins with an empty line because --help prints it straight after usageText.
constexpr const char* helpText =
    "\n"
    "Dictates live audio and writes one event per line on standard output:\n"
    "READY, PARTIAL <text>, SEGMENT <text>, FINAL <text>, ERROR <message>.\n"
    "Write the line \"stop\" to standard input (or close it) to end the session.\n"
    "\n"
    "  LOCALE        preferred recognition locale, such as en-US (default: the current locale)\n"
    "  IDLE_SECONDS  silence after which a source's text is written as a SEGMENT line;\n"
    "                0 or absent writes everything in the FINAL line\n"
    "  MODE          mic (default), system (the computer's audio output, labelled \"them\")\n"
    "                or both (the microphone then labelled \"you\")\n"
    "  --raw         the recogniser's bare words: no capitals, digits or sentence marks\n"
    "  --words FILE  names and terms to recognise, one per line, written as they should\n"
    "                appear; optionally a tab and their phones (also read: the user's\n"
    "                $XDG_CONFIG_HOME/vozeraz/words, by default ~/.config/vozeraz/words)\n"
    "  --pitch FILE  print the median voice pitch of an audio file as a PITCH line\n"
    "  --enroll DIR  adapt the speech model to your voice from the recordings in DIR\n"
    "                (NAME.wav with NAME.txt holding what was said); the voice profile goes\n"
    "                to $XDG_DATA_HOME/vozeraz/voices and serves the microphone\n"
    "\n"
    "Models are looked up in $VOZERAZ_MODEL_DIRS when set, else in\n"
    "$XDG_DATA_HOME/vozeraz/models, vozeraz/models under $XDG_DATA_DIRS, and\n"
    "/usr/share/pocketsphinx/model. VOZERAZ_DEBUG set: locale, format and voice\n"
    "profile on stderr.\n";

// The words of the host's lists, in order, then of the user's own; a fatal ERROR for a list that
// cannot be used or for more words than a session takes.
std::vector<ListedWord> listedWords(const std::vector<std::string>& hostLists) {
  std::vector<std::filesystem::path> files(hostLists.begin(), hostLists.end());
  if (const auto own = userWordList()) files.push_back(*own);
  std::vector<ListedWord> words;
  for (const auto& file : files) {
    try {
      for (ListedWord& word : readListedWords(file)) {
        // Tested before the push: exactly maxListedWords words pass, counted over all lists
        // together, and the next one ends the session with its file and line.
        if (words.size() == maxListedWords)
          fail(word.file + " line " + std::to_string(word.line) + ": more than " + std::to_string(maxListedWords) +
               " listed words");
        words.push_back(std::move(word));
      }
    } catch (const WordListError& error) {
      fail(error.description());
    }
  }
  return words;
}

}  // namespace

asio::awaitable<void> Vozeraz::session(SessionOptions options, SessionServices services) {
  SpeechService& speech = services.speech;
  const bool useMic = capturesMicrophone(options.mode);
  const bool useSystem = capturesSystemAudio(options.mode);
  // Channels, result tasks and the idle task all get this executor; under runOnMainExecutor() a
  // single thread serves it, so their handlers there never run at the same time.
  const asio::any_io_executor mainExecutor = co_await asio::this_coro::executor;

  const Locale locale = resolveLocale(options.preferredLocale, speech);
  debugLine("locale", locale.identifier());

  // Asked before the model install, so a refusal ends the session without a download; mode
  // "system" skips the question.
  if (useMic && !services.audio.microphoneAccessGranted()) fail("microphone permission denied");

  std::unique_ptr<AssetInstallation> request;
  try {
    request = speech.installationRequest(locale);
  } catch (const PlatformError& error) {
    fail("model install failed: " + error.description());
  }
  // A null request is taken as nothing to install. The download runs synchronously and holds the
  // main executor, on which this session has spawned nothing yet.
  if (request) {
    emit("PARTIAL downloading language model\u2026");
    try {
      request->downloadAndInstall();
    } catch (const PlatformError& error) {
      fail("model install failed: " + error.description());
    }
  }
  try {
    speech.reserve(locale);
  } catch (const PlatformError&) {
    // The reservation only keeps assets in use; the session runs without it.
  }
  const std::optional<AudioFormat> format = speech.bestAudioFormat(locale);
  if (!format) fail("no compatible audio format");
  debugLine("format", format->description());

  std::vector<ListedWord> words = listedWords(options.wordLists);
  // Handed over before the channels are built, because building a channel can also throw
  // WordListError, which buildChannel turns into a fatal ERROR.
  if (!words.empty()) speech.useWords(std::move(words));

  // Channels in creation order: the order of the result tasks, the teardown and the "FINAL " line.
  std::vector<std::unique_ptr<Channel>> channels;
  // Borrowed from `channels`: the vector may move its unique_ptrs as it grows, but the Channel
  // objects stay where they are.
  Channel* microphoneChannel = nullptr;
  Channel* systemChannel = nullptr;
  auto buildChannel = [&](ChannelRole role) {
    try {
      channels.push_back(std::make_unique<Channel>(role, locale, *format, speech, mainExecutor, options.rawText));
    } catch (const WordListError& error) {
      fail(error.description());
    } catch (const PlatformError& error) {
      fail("could not start transcription: " + error.description());
    }
    return channels.back().get();
  };
  if (useMic) microphoneChannel = buildChannel(useSystem ? ChannelRole::you : ChannelRole::dictation);
  if (useSystem) systemChannel = buildChannel(ChannelRole::them);

  // Declared before the sources that call them, so that they outlive them.
  CaptureStopReport stopReport;
  std::unique_ptr<StreamAudio> streamAudio;  // the stream's output

  std::unique_ptr<MicrophoneSource> microphone;
  // Mode "both" opens no source here: its microphone audio comes through the system stream, which
  // start() is asked for below.
  if (useMic && !useSystem) {
    microphone = services.audio.microphone();
    AudioFormat inputFormat;
    try {
      inputFormat = microphone->inputFormat();
    } catch (const PlatformError& error) {
      fail("could not start the microphone: " + error.description());
    }
    // Negated so that a NaN rate is refused along with zero and negative ones.
    if (!(inputFormat.sampleRateHz > 0)) fail("no audio input device");
    try {
      microphone->start(
          microphoneBufferFrames, [microphoneChannel](const PcmBuffer& buffer) { microphoneChannel->feed(buffer); },
          [&stopReport](const std::string& description) { stopReport.stopped(description); });
    } catch (const PlatformError& error) {
      fail("could not start the microphone: " + error.description());
    }
  }
  std::unique_ptr<SystemAudioSource> stream;
  bool microphoneMissing = false;  // mode "both" on a system without a microphone
  if (useSystem) {
    stream = services.audio.systemAudio();
    try {
      stream->connect();
    } catch (const PlatformError& error) {
      fail("system audio unavailable: " + error.description());
    }
    if (!stream->hasOutput()) fail("no display to attach system audio to");
    streamAudio = std::make_unique<StreamAudio>(*systemChannel, useMic ? microphoneChannel : nullptr, stopReport);
    try {
      // start() has to stand before the &&: with useMic first, mode "system" would skip the call
      // and capture nothing. A false result counts as a missing microphone only when one was asked
      // for.
      microphoneMissing = !stream->start(*streamAudio, useMic) && useMic;
    } catch (const PlatformError& error) {
      fail("system audio unavailable: " + error.description());
    }
  }

  // A source that fails to start has ended the process before this point; the ERROR lines after it
  // are warnings, and the session runs on.
  stopReport.writeReady();
  if (microphoneMissing) emit("ERROR no audio input device: transcribing the system audio only");
  for (const std::string& word : speech.unpronounceableWords())
    emit("ERROR no pronunciation found for the listed word \"" + word + "\": left out");
  if (const auto problem = speech.voiceProfileProblem()) emit("ERROR " + *problem);

  std::vector<std::unique_ptr<Completion>> resultTasks;
  std::vector<Channel*> channelList;
  for (const auto& channel : channels) {
    channelList.push_back(channel.get());
    // Each Completion is held by pointer, so the reference in the handler survives growth of
    // resultTasks. The handler completes it whether the task returned or threw, so the teardown's
    // wait ends either way.
    auto& done = *resultTasks.emplace_back(std::make_unique<Completion>(mainExecutor));
    asio::co_spawn(mainExecutor, resultTask(*channel), [&done](std::exception_ptr) { done.complete(); });
  }
  SpeakerBook book;
  IdleTask idleTask(options.idleSeconds, channelList, book);
  asio::co_spawn(mainExecutor, idleTask.run(), asio::detached);

  co_await waitForStop();

  idleTask.cancel();  // not awaited: its last pass may still write "SEGMENT " lines
  // The next three calls block the main executor, on purpose and briefly: stopping capture waits
  // for a callback in progress, and finish() joins each decoder thread after it has analysed what
  // was queued. Nothing else is due on the main executor meanwhile: the results they post wait
  // in its queue, and the result tasks take them below.
  if (stream) stream->stop();
  if (microphone) microphone->stop();
  // Only after both sources have stopped, so that no callback feeds a channel that is finishing.
  for (const auto& channel : channels) channel->finish();
  // Waiting suspends this coroutine, which lets the result tasks run and take the queued results;
  // a transcript read earlier could lack them.
  for (const auto& done : resultTasks) co_await done->wait();

  std::string entries;
  for (const auto& channel : channels) {
    const std::string text = channel->transcript.text();
    // A channel without text adds neither label nor separator; if all are empty the line is "FINAL
    // " alone.
    if (text.empty()) continue;
    if (!entries.empty()) entries += ' ';
    entries += headed(channel->speakerLabel(book), text);
  }
  emit("FINAL " + entries);
  exitProcess(0);
}

void runOnMainExecutor(SessionOptions options, SessionServices services) {
  endProcessWhenOutputIsLost();
  asio::io_context mainExecutor;
  // The coroutine keeps its arguments by value, but SessionServices holds references, so the
  // objects behind them must outlive run(). A null exception pointer means the session returned
  // normally.
  asio::co_spawn(mainExecutor, Vozeraz::session(std::move(options), services), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      fail(std::string("internal failure: ") + e.what());
    }
  });
  mainExecutor.run();
}

int runProcess(const std::vector<std::string>& arguments) {
  // Needed here as well, because the information and pitch paths print and return without reaching
  // runOnMainExecutor().
  endProcessWhenOutputIsLost();
  const CommandLine commandLine = parseCommandLine(arguments);
  if (const auto* info = std::get_if<InfoRequest>(&commandLine)) {
    if (info->version) emit(versionText);
    else std::printf("%s%s", usageText, helpText);
    return 0;
  }
  if (const auto* usage = std::get_if<UsageError>(&commandLine)) {
    std::fprintf(stderr, "%s\n%s", usage->message.c_str(), usageText);
    // Status 2 tells a usage error from a session's fatal ERROR, which ends with status 1.
    return 2;
  }
  if (const auto* pitch = std::get_if<PitchEntry>(&commandLine)) {
    reportPitch(pitch->path);
    return 0;
  }
  SphinxSpeechService speech{ModelCatalog(ModelCatalog::defaultRoots())};
  PulseAudioSystem audio;
  if (const auto* enrolment = std::get_if<EnrolmentEntry>(&commandLine))
    return runEnrolment(*enrolment, ModelCatalog(ModelCatalog::defaultRoots()), speech, audio);
  // The four alternatives tested above have returned, so SessionOptions is the one left; std::get
  // would throw for a new alternative that has no branch of its own.
  runOnMainExecutor(std::get<SessionOptions>(commandLine), SessionServices{speech, audio});
  return 0;
}

}  // namespace vozeraz
