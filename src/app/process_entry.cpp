/*
 * Turns the command line into one run of the program: help, a report on files, a device list,
 * enrolment or a dictation session. runProcess parses the arguments into a variant and tries its
 * alternatives in turn, with help and the file reports first, so these return before the audio
 * system is made. A session gets its speech service according to the model's name and the engines
 * built in, then goes to runOnMainExecutor, which ends the process itself. Output loss and stop
 * signals must be taken care of before threads start, and the event format set before the first
 * event it is to shape.
 */
#include "app/process_entry.hpp"

#include <csignal>
#include <cstdio>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "app/command_line.hpp"
#include "app/pitch_report.hpp"
#include "app/voice_report.hpp"
#include "app/process_end.hpp"
#if VOZERAZ_WITH_WHISPER
#include "app/transcribe_report.hpp"
#endif
#include "capture/pulse/pulse_audio_system.hpp"
#include "enrolment/enrolment.hpp"
#include "platform/failure.hpp"
#include "platform/memory/heap_growth.hpp"
#include "platform/process/stop_signals.hpp"
#include "protocol/events.hpp"
#include "protocol/line_output.hpp"
#include "app/model_choice.hpp"
#include "speech/fallback_speech_service.hpp"
#if VOZERAZ_WITH_POCKETSPHINX
#include "speech/sphinx/sphinx_speech_service.hpp"
#endif
#if VOZERAZ_WITH_WHISPER
#include "speech/whisper/whisper_speech_service.hpp"
#endif

namespace vozeraz {
namespace {

// VOZERAZ_VERSION has to be a string literal, since the two are joined at compile time.
constexpr const char* versionText = "vozeraz " VOZERAZ_VERSION;
constexpr const char* usageText =
    "usage: vozeraz [OPTION]... [LOCALE [IDLE_SECONDS [MODE]]]\n"
    "       vozeraz --pitch FILE\n"
    "       vozeraz --voice FILE...\n"
    "       vozeraz --enroll DIR [LOCALE]\n"
    "       vozeraz --transcribe FILE [--model MODEL] [--json] [LOCALE]\n"
    "       vozeraz --devices [--json]\n"
    "       vozeraz --help | --version\n";
// Printed straight after usageText, hence the blank line it opens with. An option added to the
// parser needs its text here as well as in the usage.
constexpr const char* helpText =
    "\n"
    "Dictates live audio and writes one event per line on standard output:\n"
    "READY, PARTIAL <text>, SEGMENT <text>, FINAL <text>, ERROR <message>.\n"
    "Options may stand anywhere; -- ends them; --NAME=VALUE is --NAME VALUE.\n"
    "\n"
    "  LOCALE        preferred recognition locale, such as en-US (default: the current locale)\n"
    "  IDLE_SECONDS  silence after which a source's text is written as a SEGMENT line;\n"
    "                0, a negative number or absent writes everything in the FINAL line\n"
    "  MODE          mic (default), system (the computer's audio output, labelled \"them\")\n"
    "                or both (the microphone then labelled \"you\"); none captures nothing\n"
    "  --json        every event as a JSON object on one line, with times, words and confidence\n"
    "  --raw         the recogniser's bare words: no capitals, digits or sentence marks\n"
    "  --no-echo-cancel  in mode both, leave the microphone as it is: by default the echo\n"
    "                of the computer's audio (a call on speakers) is cancelled from it\n"
    "  --no-adapt    neither learn your voice during the session nor use what earlier\n"
    "                sessions learned of it (kept in the voice profile)\n"
    "  --words FILE  names and terms to recognise, one per line, written as they should\n"
    "                appear; optionally a tab and their phones (also read: the user's\n"
    "                $XDG_CONFIG_HOME/vozeraz/words, by default ~/.config/vozeraz/words)\n"
    "  --mic DEVICE  the microphone to record, by its audio server name (default:\n"
    "                $PULSE_SOURCE, else the default input, followed as it changes)\n"
    "  --system DEVICE  the output whose sound is recorded (default: $PULSE_SINK, else\n"
    "                the default output, followed as it changes)\n"
    "  --devices     list the microphones and outputs: DEVICE mic|system NAME DESCRIPTION\n"
    "  --model MODEL the recogniser: a Whisper model by its Hugging Face name, found in\n"
    "                its cache ($HF_HUB_CACHE, $HF_HOME/hub or ~/.cache/huggingface/hub)\n"
    "                or downloaded into it, or a folder of its files; or pocketsphinx,\n"
    "                which needs no download (default: $VOZERAZ_MODEL, else\n"
    "                openai/whisper-base); a session whose Whisper model cannot be had\n"
    "                runs on pocketsphinx, with an ERROR line after READY\n"
    "  --transcribe FILE  transcribe a recording with a Whisper model, one SEGMENT line\n"
    "                per segment of speech (with --json, its times and words)\n"
    "  --pitch FILE  print the median voice pitch of an audio file as a PITCH line\n"
    "  --voice FILE...  label recordings as the remote speakers of one call would be\n"
    "                labelled, one VOICE line each\n"
    "  --enroll DIR  adapt the speech model to your voice from the recordings in DIR\n"
    "                (NAME.wav with NAME.txt holding what was said); the voice profile goes\n"
    "                to $XDG_DATA_HOME/vozeraz/voices and serves the microphone\n"
    "\n"
    "Standard input, one command a line: stop (or the end of input) ends the session;\n"
    "mute SOURCE and unmute SOURCE (you or them, or mic or system) stop and resume a\n"
    "source's recognition. SIGTERM, SIGINT and SIGHUP end the session as stop does;\n"
    "a second signal ends it at once.\n"
    "\n"
    "Exit status: 0 after the FINAL line (and after --pitch, --voice, --transcribe,\n"
    "--devices, --help, --version); 1 after an ERROR line that ends the process; 2 for\n"
    "arguments that cannot be run.\n"
    "\n"
    "Files: the session learns your voice into $XDG_DATA_HOME/vozeraz/voices (see\n"
    "--no-adapt). Models are looked up in $VOZERAZ_MODEL_DIRS when set, else in\n"
    "$XDG_DATA_HOME/vozeraz/models, vozeraz/models under $XDG_DATA_DIRS, and\n"
    "/usr/share/pocketsphinx/model (PocketSphinx), and in the Hugging Face cache\n"
    "(Whisper; HF_ENDPOINT, HF_HUB_OFFLINE). VOZERAZ_DEBUG set: locale, format, devices,\n"
    "learning and voice profile on stderr.\n";

// `vozeraz --devices`: one DEVICE line each, status 0; an audio system that cannot be asked is
// one ERROR line, status 1.
int listDevices(AudioSystem& audio) {
  std::vector<CaptureDevice> devices;
  try {
    devices = audio.devices();
  } catch (const Failure& error) {
    emitError(ErrorCode::microphoneFailed, "cannot list the audio devices: " + error.description(), true);
    return 1;
  }
  // No devices means no lines and still status 0: only a query that fails is an error.
  for (const CaptureDevice& device : devices)
    emitDevice(device.isMicrophone, device.name, device.description, device.isDefault);
  return 0;
}

// The devices the session records: those named on the command line, else PULSE_SOURCE and
// PULSE_SINK.
PulseDevices chosenDevices(const CommandLine& commandLine) {
  // The environment is read first and then overwritten field by field, so --mic alone leaves
  // PULSE_SINK in force for the output. For --devices and enrolment the variant holds no
  // SessionOptions, and the environment's devices stand.
  PulseDevices devices = PulseDevices::fromEnvironment();
  if (const auto* options = std::get_if<SessionOptions>(&commandLine)) {
    if (!options->microphoneDevice.empty()) devices.microphone = options->microphoneDevice;
    if (!options->systemDevice.empty()) devices.output = options->systemDevice;
  }
  return devices;
}

}  // namespace

// The session's coroutine runs inside mainExecutor.run(). When it ends, the completion handler
// gets either a null pointer or the exception that ended it, and exits the process from there.
// Because this function never returns, the audio system and speech service in runProcess's frame
// stay alive for as long as the session uses them.
void runOnMainExecutor(SessionOptions options, SessionServices services) {
  // runProcess has already made these two calls; making them again covers a caller that comes here
  // directly.
  endProcessWhenOutputIsLost();
  takeStopSignals();
  // Set before the session is spawned, so that its first event and an ERROR from the handler below
  // are already JSON.
  if (options.jsonEvents) setEventFormat(EventFormat::json);
  asio::io_context mainExecutor;
  asio::co_spawn(mainExecutor, runSession(std::move(options), services), [](std::exception_ptr error) {
    if (!error) exitProcess(0);
    try {
      // Rethrowing is how the type of a stored exception is found. A SessionFailure keeps its own
      // error code, while other standard exceptions are reported as internal.
      std::rethrow_exception(error);
    } catch (const SessionFailure& failure) {
      emitError(failure.code(), failure.description(), true);
    } catch (const std::exception& e) {
      emitError(ErrorCode::internal, std::string("internal failure: ") + e.what(), true);
    }
    exitProcess(1);
  });
  mainExecutor.run();
  exitProcess(1);  // the session's task ended without completing: nothing is left to run it
}

int runProcess(const std::vector<std::string>& arguments) {
  endProcessWhenOutputIsLost();
  // A file-size limit reached (ulimit -f) fails the write, which is then reported as a full disk
  // is, instead of killing the process mid-download.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> warnings;
  const CommandLine commandLine = parseCommandLine(arguments, &warnings);
  if (const auto* info = std::get_if<InfoRequest>(&commandLine)) {
    if (info->version) emit(versionText);
    else std::printf("%s%s", usageText, helpText);
    return 0;
  }
  if (const auto* usage = std::get_if<UsageError>(&commandLine)) {
    std::fprintf(stderr, "%s\n%s", usage->message.c_str(), usageText);
    return 2;
  }
  // Reached only by a run whose arguments were accepted. Warnings go to standard error, so that a
  // program reading events on standard output does not meet them.
  for (const std::string& warning : warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  // The pitch and voice reports leave before takeStopSignals is called, so a stop signal ends them
  // by its ordinary action, with no ERROR line.
  if (const auto* pitch = std::get_if<PitchEntry>(&commandLine)) return reportPitch(pitch->path);
  if (const auto* voice = std::get_if<VoiceEntry>(&commandLine)) return reportVoices(voice->paths);
  if (const auto* transcription = std::get_if<TranscribeEntry>(&commandLine)) {
#if VOZERAZ_WITH_WHISPER
    // Has to come before the model is fetched: reportTranscription hands the stop token to both
    // the download and the decoding, and names the signal in its ERROR line.
    takeStopSignals();
    if (transcription->jsonEvents) setEventFormat(EventFormat::json);
    return reportTranscription(*transcription);
#else
    if (transcription->jsonEvents) setEventFormat(EventFormat::json);
    emitError(ErrorCode::modelUnavailable, "this vozeraz is built without the Whisper engine, which --transcribe runs on", true);
    return 1;
#endif
  }
  PulseAudioSystem audio{chosenDevices(commandLine)};
  if (const auto* devices = std::get_if<DevicesEntry>(&commandLine)) {
    if (devices->jsonEvents) setEventFormat(EventFormat::json);
    return listDevices(audio);
  }
  // Before the first thread: a session ends on a signal as on "stop", enrolment stops where it
  // is; and a session's decoders load on several threads at once, restoring the heap's growth
  // when they have.
  takeStopSignals();
  if (std::holds_alternative<SessionOptions>(commandLine)) widenHeapGrowth();
#if VOZERAZ_WITH_POCKETSPHINX
  // One PocketSphinx service covers several uses: enrolment just below, a session that names
  // pocketsphinx, and, where Whisper is built in too, the fallback that takes ownership of it.
  auto sphinx = std::make_unique<SphinxSpeechService>(ModelCatalog(ModelCatalog::defaultRoots()), transcriptionFailureHeading);
  if (const auto* enrolment = std::get_if<EnrolmentOptions>(&commandLine)) {
    // A prompt's reading is speech whatever the decoder makes of it: a slow, careful reader the
    // stock model doubts is who enrolment is for, so nothing heard is judged no speech.
    sphinx->setRecognizerHabits({.dropsNonSpeech = false});
    return runEnrolment(*enrolment, *sphinx, audio);
  }
#else
  if (std::holds_alternative<EnrolmentOptions>(commandLine)) {
    emit("ERROR this vozeraz is built without PocketSphinx, the engine enrolment learns voices on");
    return 1;
  }
#endif
  // The other alternatives have returned by now, so std::get finds SessionOptions. A new kind of
  // command line needs its branch above this line, or std::get throws std::bad_variant_access.
  const SessionOptions& options = std::get<SessionOptions>(commandLine);
  const std::string model = chosenModel(options.model);
#if VOZERAZ_WITH_POCKETSPHINX
  // The name is compared before it can reach whisperModelFolder, which would take pocketsphinx,
  // having no slash, for a folder. No return follows, because runOnMainExecutor does not come
  // back.
  if (model == embeddedModel) runOnMainExecutor(options, SessionServices{*sphinx, audio});
#endif
#if VOZERAZ_WITH_WHISPER
  // The Whisper model, fetched and loaded when the session first asks for its locales. A signal
  // that stops its download ends the process there: the session it was for was never ready.
  const auto openWhisper = [model]() -> std::unique_ptr<SpeechService> {
    std::filesystem::path folder;
    try {
      folder = whisperModelFolder(model, stopSignalToken());
    } catch (const Failure&) {
      // A stopped download and a model that cannot be had both arrive as Failure. Without a signal
      // the failure is rethrown unchanged, for the fallback or the ERROR line to describe. With
      // one, the process ends here, since rethrowing would let the fallback start a session the
      // user has asked to stop.
      if (!stopSignalArrived()) throw;
      emitError(ErrorCode::stopped, std::string("stopped by ") + stopSignalName() + " while downloading " + model +
                                        ": the next run goes on from there", true);
      exitProcess(1);
    }
    // A separate try, so that a model that was found but does not load reads differently from one
    // that could not be fetched. chosenWeightForm throws in here too: VOZERAZ_WEIGHTS=int4 gives
    // "it cannot be used: VOZERAZ_WEIGHTS is "int4": it takes int8 or f32".
    try {
      auto transcriber = std::make_shared<const WhisperTranscriber>(folder, chosenWeightForm());
      // Has to precede the return, where std::move leaves transcriber empty.
      reportWeightStore(transcriber->model());
      return std::make_unique<WhisperSpeechService>(std::move(transcriber));
    } catch (const Failure& failure) {
      throw Failure("it cannot be used: " + failure.description());
    }
  };
#if VOZERAZ_WITH_POCKETSPHINX
  // Where it cannot be had, PocketSphinx serves the session, which says so after READY.
  FallbackSpeechService speech(openWhisper, std::move(sphinx), [model](const Failure& failure) {
    return "the model " + model + " is not available (" + failure.description() + "): PocketSphinx transcribes instead";
  });
  // By now sphinx has been moved from and is null, so the session can reach PocketSphinx only
  // through speech.
  runOnMainExecutor(options, SessionServices{speech, audio});
#else
  // Errors can be written below before runOnMainExecutor sets the format. Without this line a
  // --json reader would get them as plain ERROR lines.
  if (options.jsonEvents) setEventFormat(EventFormat::json);
  if (model == embeddedModel) {
    emitError(ErrorCode::modelUnavailable, "this vozeraz is built without PocketSphinx: name a Whisper model", true);
    return 1;
  }
  std::unique_ptr<SpeechService> whisper;
  try {
    // With no other engine to turn to, the model is opened now rather than on the session's first
    // request, so a failure gives status 1 before a session starts.
    whisper = openWhisper();
  } catch (const Failure& failure) {
    emitError(ErrorCode::modelUnavailable, "the model " + model + " is not available: " + failure.description(), true);
    return 1;
  }
  runOnMainExecutor(options, SessionServices{*whisper, audio});
#endif
#else
  // In this build defaultModel is pocketsphinx itself, so a run that names no model passes.
  // Another name, whether from --model or VOZERAZ_MODEL, is refused rather than replaced.
  if (model != embeddedModel) {
    if (options.jsonEvents) setEventFormat(EventFormat::json);
    emitError(ErrorCode::modelUnavailable, "this vozeraz is built without the Whisper engine: only --model pocketsphinx", true);
    return 1;
  }
  runOnMainExecutor(options, SessionServices{*sphinx, audio});
#endif
}

}  // namespace vozeraz
