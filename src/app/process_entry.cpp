#include "app/process_entry.hpp"

#include <cstdio>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "app/command_line.hpp"
#include "app/pitch_report.hpp"
#include "app/voice_report.hpp"
#include "app/process_end.hpp"
#include "capture/pulse/pulse_audio_system.hpp"
#include "enrolment/enrolment.hpp"
#include "platform/memory/heap_growth.hpp"
#include "protocol/events.hpp"
#include "protocol/line_output.hpp"
#include "speech/sphinx/sphinx_speech_service.hpp"

namespace vozeraz {
namespace {

constexpr const char* versionText = "vozeraz " VOZERAZ_VERSION;
constexpr const char* usageText =
    "usage: vozeraz [--json] [--raw] [--no-echo-cancel] [--no-adapt] [--words FILE]... [LOCALE [IDLE_SECONDS [MODE]]]\n"
    "       vozeraz --pitch FILE\n"
    "       vozeraz --voice FILE...\n"
    "       vozeraz --enroll DIR [LOCALE]\n"
    "       vozeraz --help | --version\n";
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
    "  --json        every event as a JSON object on one line, with times, words and confidence\n"
    "  --raw         the recogniser's bare words: no capitals, digits or sentence marks\n"
    "  --no-echo-cancel  in mode both, leave the microphone as it is: by default the echo\n"
    "                of the computer's audio (a call on speakers) is cancelled from it\n"
    "  --no-adapt    neither learn your voice during the session nor use what earlier\n"
    "                sessions learned of it (kept in the voice profile)\n"
    "  --words FILE  names and terms to recognise, one per line, written as they should\n"
    "                appear; optionally a tab and their phones (also read: the user's\n"
    "                $XDG_CONFIG_HOME/vozeraz/words, by default ~/.config/vozeraz/words)\n"
    "  --pitch FILE  print the median voice pitch of an audio file as a PITCH line\n"
    "  --voice FILE...  label recordings as the remote speakers of one call would be\n"
    "                labelled, one VOICE line each\n"
    "  --enroll DIR  adapt the speech model to your voice from the recordings in DIR\n"
    "                (NAME.wav with NAME.txt holding what was said); the voice profile goes\n"
    "                to $XDG_DATA_HOME/vozeraz/voices and serves the microphone\n"
    "\n"
    "Models are looked up in $VOZERAZ_MODEL_DIRS when set, else in\n"
    "$XDG_DATA_HOME/vozeraz/models, vozeraz/models under $XDG_DATA_DIRS, and\n"
    "/usr/share/pocketsphinx/model. VOZERAZ_DEBUG set: locale, format and voice\n"
    "profile on stderr.\n";

}  // namespace

void runOnMainExecutor(SessionOptions options, SessionServices services) {
  endProcessWhenOutputIsLost();
  if (options.jsonEvents) setEventFormat(EventFormat::json);
  asio::io_context mainExecutor;
  asio::co_spawn(mainExecutor, runSession(std::move(options), services), [](std::exception_ptr error) {
    if (!error) exitProcess(0);
    try {
      std::rethrow_exception(error);
    } catch (const SessionFailure& failure) {
      emitError(failure.description(), true);
    } catch (const std::exception& e) {
      emitError(std::string("internal failure: ") + e.what(), true);
    }
    exitProcess(1);
  });
  mainExecutor.run();
  exitProcess(1);  // the session's task ended without completing: nothing is left to run it
}

int runProcess(const std::vector<std::string>& arguments) {
  endProcessWhenOutputIsLost();
  const CommandLine commandLine = parseCommandLine(arguments);
  if (const auto* info = std::get_if<InfoRequest>(&commandLine)) {
    if (info->version) emit(versionText);
    else std::printf("%s%s", usageText, helpText);
    return 0;
  }
  if (const auto* usage = std::get_if<UsageError>(&commandLine)) {
    std::fprintf(stderr, "%s\n%s", usage->message.c_str(), usageText);
    return 2;
  }
  if (const auto* pitch = std::get_if<PitchEntry>(&commandLine)) return reportPitch(pitch->path);
  if (const auto* voice = std::get_if<VoiceEntry>(&commandLine)) return reportVoices(voice->paths);
  // Before the first thread: a session's decoders load on several at once, and it restores the
  // growth when they have.
  if (std::holds_alternative<SessionOptions>(commandLine)) widenHeapGrowth();
  SphinxSpeechService speech{ModelCatalog(ModelCatalog::defaultRoots()), transcriptionFailureHeading};
  PulseAudioSystem audio;
  if (const auto* enrolment = std::get_if<EnrolmentOptions>(&commandLine)) {
    // A prompt's reading is speech whatever the decoder makes of it: a slow, careful reader the
    // stock model doubts is who enrolment is for, so nothing heard is judged no speech.
    speech.setRecognizerHabits({.dropsNonSpeech = false});
    return runEnrolment(*enrolment, ModelCatalog(ModelCatalog::defaultRoots()), speech, audio);
  }
  runOnMainExecutor(std::get<SessionOptions>(commandLine), SessionServices{speech, audio});
}

}  // namespace vozeraz
