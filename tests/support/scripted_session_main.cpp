// Runs the real session driver on a scripted recogniser and a fake audio system, so that tests
// can drive whole sessions as a host does, with exact results at exact times.
//
// usage: scripted_session SCRIPT [vozeraz arguments…]
// SCRIPT lines (# starts a comment; "\n" in a text stands for a line feed):
//   result RECOGNIZER SECONDS|end partial|final|fail [@START-END] TEXT…
//       @START-END: the result's audio in seconds of the recogniser's audio; a final result's
//       words are then the text's words, sharing that span evenly, each of confidence 0.9
//   fault permission|no-input|no-output|stop-at-start
//   fault mic-start|connect|stream-start|interrupt-at-start DESCRIPTION…
//   stop-after SECONDS       the capture stops by itself after that much audio
//   wav mic|system PATH      played in real time into the microphone or the output
//   fast                     play the WAV files as fast as possible
//   no-locales               the recogniser supports no locale at all
//   start-fails DESCRIPTION… every recogniser start fails
//   ends-together            end-of-input results wait until every recogniser's input has ended
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "fakes/fake_audio_system.hpp"
#include "fakes/scripted_speech_service.hpp"
#include "app/command_line.hpp"
#include "app/process_entry.hpp"

using namespace vozeraz;
using namespace vozeraz::testing;

namespace {
std::string restOf(std::istringstream& in) {
  std::string rest;
  std::getline(in >> std::ws, rest);
  std::string text;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == 'n') {
      text += '\n';
      ++i;
    } else {
      text += rest[i];
    }
  }
  return text;
}
// Takes "@START-END " off the front of the event's text and times the event (see above).
void timeResult(RecognitionEvent& event) {
  std::istringstream in(event.text.substr(1));
  char dash = 0;
  in >> event.start >> dash >> event.end;
  event.text = restOf(in);
  if (event.kind != RecognitionEvent::Kind::finalResult) return;
  std::istringstream words(event.text);
  std::vector<std::string> spoken{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  const double each = (event.end - event.start) / static_cast<double>(std::max<std::size_t>(1, spoken.size()));
  for (std::size_t i = 0; i < spoken.size(); ++i)
    event.words.push_back({spoken[i], event.start + each * i, event.start + each * (i + 1), 0.9});
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  ScriptedSpeechService speech;
  FakeAudioConfig audio;
  std::ifstream script(argv[1]);
  for (std::string line; std::getline(script, line);) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word[0] == '#') continue;
    if (word == "result") {
      ScriptedEvent e{};
      std::string when, kind;
      in >> e.recognizer >> when >> kind;
      if (when != "end") e.atSeconds = std::stod(when);
      e.event.kind = kind == "partial" ? RecognitionEvent::Kind::partialResult
                     : kind == "final" ? RecognitionEvent::Kind::finalResult
                                       : RecognitionEvent::Kind::failed;
      e.event.text = restOf(in);
      if (e.event.text.starts_with("@")) timeResult(e.event);
      speech.script.push_back(e);
    } else if (word == "fault") {
      in >> word;
      if (word == "permission") audio.permissionDenied = true;
      if (word == "no-input") audio.noInputDevice = true;
      if (word == "stop-at-start") {
        audio.stopAtStart = true;
        audio.stopDescription = "the audio server went away\nfor good";
      }
      if (word == "no-output") audio.noOutput = true;
      if (word == "mic-start") audio.microphoneFault = restOf(in);
      if (word == "connect") audio.connectFault = restOf(in);
      if (word == "stream-start") audio.streamFault = restOf(in);
      if (word == "interrupt-at-start") audio.interruptAtStart = restOf(in);
    } else if (word == "stop-after") {
      double seconds = 0;
      in >> seconds;
      audio.stopAfterSeconds = seconds;
      audio.stopDescription = "the audio server went away\nfor good";
    } else if (word == "wav") {
      in >> word;
      (word == "mic" ? audio.microphoneWav : audio.systemWav) = restOf(in);
    } else if (word == "fast") {
      audio.realTime = false;
    } else if (word == "no-locales") {
      speech.supported.clear();
    } else if (word == "start-fails") {
      speech.startFailure = restOf(in);
    } else if (word == "ends-together") {
      speech.endsTogether = true;
    }
  }
  const CommandLine commandLine = parseCommandLine(std::vector<std::string>(argv + 2, argv + argc));
  FakeAudioSystem audioSystem(audio);
  runOnMainExecutor(std::get<SessionOptions>(commandLine), SessionServices{speech, audioSystem});
  return 0;
}
