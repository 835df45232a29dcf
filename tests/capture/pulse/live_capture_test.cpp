// vozeraz as a host runs it, capturing from a private PulseAudio server while flite voices play
// into its null sinks: the whole path from the server to the protocol lines.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>

#include "support/child_process.hpp"
#include "support/event_schema.hpp"
#include "support/pulse_server.hpp"

namespace vozeraz::testing {
namespace {

bool isPrompt(const std::string& line) { return line.rfind("PROMPT ", 0) == 0; }
bool isHeard(const std::string& line) { return line.rfind("HEARD ", 0) == 0; }
// The last line read, or "" when the wait for it failed (and said so).
std::string last(const std::vector<std::string>& lines) { return lines.empty() ? "" : lines.back(); }

const std::string mine = "Good morning everyone, thank you for joining the call.";
const std::string remoteOne = "The quick brown fox jumps over the lazy dog.";
const std::string remoteTwo = "Please send the report to the finance team by Friday.";

using Kind = PulseServer::Kind;
using Devices = PulseServer::Devices;

std::string serverName(Kind kind) { return kind == Kind::pipeWire ? "PipeWire" : "PulseAudio"; }

// The three voices of a call, spoken into a temporary folder of the test's.
std::unique_ptr<TemporaryFolder> callVoices() {
  auto folder = std::make_unique<TemporaryFolder>();
  speak("awb", mine, *folder / "mine.wav");
  speak("rms", remoteOne, *folder / "one.wav");
  speak("slt", remoteTwo, *folder / "two.wav");
  return folder;
}

// A session on a private server with the devices of a call.
class LiveSession {
 protected:
  explicit LiveSession(Kind kind) : voices(callVoices()), server(Devices::call, false, kind) {}

  // READY comes once every capture stream records: what plays after it is heard. With
  // VOZERAZ_DEBUG on, standard error says which device each stream records.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments) {
    auto environment = server.clientEnvironment();
    environment["VOZERAZ_DEBUG"] = "1";
    auto vozeraz = std::make_unique<ChildProcess>(vozerazBinary(), arguments, environment);
    vozeraz->readUntil("READY", isReady);
    return vozeraz;
  }

  std::unique_ptr<TemporaryFolder> voices;
  PulseServer server;
};

// On PulseAudio.
class LiveCaptureTest : public LiveSession, public ::testing::Test {
 protected:
  LiveCaptureTest() : LiveSession(Kind::pulseAudio) {}
};

// On each server that desktops run: PulseAudio, and PipeWire with its PulseAudio server.
class LiveServerTest : public LiveSession, public ::testing::TestWithParam<Kind> {
 protected:
  LiveServerTest() : LiveSession(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Servers, LiveServerTest, ::testing::Values(Kind::pulseAudio, Kind::pipeWire),
                         [](const auto& info) { return serverName(info.param); });

TEST_P(LiveServerTest, BothModeLabelsYouAndTwoRemoteSpeakers) {
  auto vozeraz = start({"en-US", "1", "both"});
  server.play(*voices / "mine.wav", "mic_in");
  const auto you = vozeraz->readUntil("the SEGMENT line of the microphone", isSegment, 30s);
  server.play(*voices / "one.wav", "speakers");
  const auto one = vozeraz->readUntil("the SEGMENT line of the first remote voice", isSegment, 30s);
  server.play(*voices / "two.wav", "speakers");
  const auto two = vozeraz->readUntil("the SEGMENT line of the second remote voice", isSegment, 30s);
  vozeraz->write("stop\n");
  const auto rest = vozeraz->readAll();
  EXPECT_EQ(vozeraz->wait(), 0);

  ASSERT_FALSE(you.empty() || one.empty() || two.empty() || rest.empty());
  EXPECT_TRUE(std::any_of(you.begin(), you.end(), [](auto& l) { return l.rfind("PARTIAL you: ", 0) == 0; }));
  EXPECT_TRUE(std::any_of(one.begin(), one.end(), [](auto& l) { return l.rfind("PARTIAL them: ", 0) == 0; }));
  EXPECT_EQ(you.back().rfind("SEGMENT you: ", 0), 0u) << you.back();
  EXPECT_EQ(one.back().rfind("SEGMENT speaker 1: ", 0), 0u) << one.back();
  EXPECT_EQ(two.back().rfind("SEGMENT speaker 2: ", 0), 0u) << two.back();
  EXPECT_GE(recall(mine, you.back()), 0.6) << you.back();
  EXPECT_GE(recall(remoteOne, one.back()), 0.6) << one.back();
  EXPECT_GE(recall(remoteTwo, two.back()), 0.6) << two.back();
  EXPECT_EQ(rest.back(), "FINAL ");
}

// Without the debug variable, standard error stays empty through a whole call: the decoders
// load, hear speech and close their utterances, and none of their own logging reaches it.
TEST_F(LiveCaptureTest, StandardErrorStaysEmptyWithoutTheDebugVariable) {
  auto environment = server.clientEnvironment();
  environment["VOZERAZ_DEBUG"] = std::nullopt;
  environment["TAVROSEN_VOZERAZ_DEBUG"] = std::nullopt;
  ChildProcess vozeraz(vozerazBinary(), {"en-US", "1", "both"}, environment);
  vozeraz.readUntil("READY", isReady);
  server.play(*voices / "one.wav", "speakers");
  vozeraz.readUntil("the SEGMENT line of the remote voice", isSegment, 30s);
  vozeraz.write("stop\n");
  vozeraz.readAll();
  EXPECT_EQ(vozeraz.wait(), 0);
  EXPECT_EQ(vozeraz.standardError(), "");
}

// What a muted source hears reaches no line and no state: the remote voice played while "them"
// was muted never becomes a speaker, so the next remote voice is still speaker 1.
TEST_F(LiveCaptureTest, MutedSourcesReachNoLineAndNoSpeaker) {
  auto vozeraz = start({"en-US", "1", "both"});
  vozeraz->write("mute them\n");
  vozeraz->waitForError("the remote side's mute", "mute system audio");
  server.play(*voices / "one.wav", "speakers");
  server.play(*voices / "mine.wav", "mic_in");
  const auto first = vozeraz->readUntil("the user's SEGMENT line", isSegment, 30s);
  vozeraz->write("unmute them\nmute you\n");
  vozeraz->waitForError("the microphone's mute", "mute microphone");
  server.play(*voices / "mine.wav", "mic_in");
  server.play(*voices / "two.wav", "speakers");
  const auto second = vozeraz->readUntil("the remote SEGMENT line", isSegment, 30s);
  vozeraz->write("stop\n");
  const auto rest = vozeraz->readAll();
  EXPECT_EQ(vozeraz->wait(), 0);

  std::string transcript;
  for (const auto& line : first) transcript += line + "\n";
  transcript += "--- unmute them, mute you\n";
  for (const auto& line : second) transcript += line + "\n";
  ASSERT_FALSE(first.empty() || second.empty() || rest.empty()) << transcript;
  for (const auto& line : first) EXPECT_EQ(line.find("them: "), std::string::npos) << transcript;
  for (const auto& line : second) EXPECT_EQ(line.find("you: "), std::string::npos) << transcript;
  EXPECT_EQ(first.back().rfind("SEGMENT you: ", 0), 0u) << transcript;
  EXPECT_EQ(second.back().rfind("SEGMENT speaker 1: ", 0), 0u) << transcript;
  EXPECT_GE(recall(remoteTwo, second.back()), 0.6) << transcript;
  EXPECT_EQ(rest.back(), "FINAL ") << transcript;
}

// Two remote men whose pitches lie 7 % apart (flite's rms, espeak-ng's m1) take turns: each
// keeps a label of his own through the server, the capture and the recogniser's audio path.
// By pitch alone both would be speaker 1.
TEST_F(LiveCaptureTest, RemoteVoicesOfClosePitchKeepTheirOwnLabels) {
  const std::vector<std::string> turns{remoteOne, remoteTwo, "The museum opens early on weekends during the summer.",
                                       "Could you check whether the printer on the second floor works."};
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const auto path = *voices / ("turn" + std::to_string(i) + ".wav");
    if (i % 2 == 0) speak("rms", turns[i], path);
    else speakWithEspeak("en+m1", turns[i], path);
  }
  auto vozeraz = start({"en-US", "1", "system"});
  std::vector<std::string> segments;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    server.play(*voices / ("turn" + std::to_string(i) + ".wav"), "speakers");
    segments.push_back(last(vozeraz->readUntil("the SEGMENT line of turn " + std::to_string(i + 1), isSegment, 30s)));
  }
  vozeraz->write("stop\n");
  vozeraz->readAll();
  EXPECT_EQ(vozeraz->wait(), 0);
  const std::vector<std::string> labels{"speaker 1", "speaker 2", "speaker 1", "speaker 2"};
  for (std::size_t i = 0; i < turns.size(); ++i)
    EXPECT_EQ(segments[i].rfind("SEGMENT " + labels[i] + ": ", 0), 0u) << ::testing::PrintToString(segments);
}

// A predicate on --json lines: the event is `name` (and, when given, of `source`).
std::function<bool(const std::string&)> isEvent(std::string name, std::string source = "") {
  return [name, source](const std::string& line) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    return event.is_object() && event.value("event", "") == name && (source.empty() || event.value("source", "") == source);
  };
}

// --json on a live call: each segment's times lie within 0.6 s of when its speech played,
// counted on the session's clock from READY, and its words lie inside it, in order.
TEST_F(LiveCaptureTest, JsonSegmentsAreTimedByTheirAudio) {
  using Clock = std::chrono::steady_clock;
  auto vozeraz = std::make_unique<ChildProcess>(vozerazBinary(), std::vector<std::string>{"--json", "en-US", "1", "both"},
                                                server.clientEnvironment());
  auto lines = vozeraz->readUntil("the ready event", isEvent("ready"));
  const auto ready = Clock::now();
  const auto sinceReady = [&ready] { return std::chrono::duration<double>(Clock::now() - ready).count(); };
  struct Turn {
    std::string file, sink, source;
  };
  for (const Turn& turn : {Turn{"mine.wav", "mic_in", "mic"}, Turn{"one.wav", "speakers", "system"}}) {
    const SpeechSpan span = speechSpan(*voices / turn.file);
    server.play(*voices / turn.file, turn.sink);
    const double after = sinceReady();
    auto heard = vozeraz->readUntil("the " + turn.source + " segment", isEvent("segment", turn.source), 30s);
    lines.insert(lines.end(), heard.begin(), heard.end());
    ASSERT_FALSE(heard.empty());
    const auto segment = nlohmann::json::parse(heard.back());
    // paplay returns once the last sample has played, which dates the speech (when it started
    // playing is less sure: the player and its stream take their time).
    const double end = after - (span.length - span.end), start = end - (span.end - span.start);
    EXPECT_NEAR(segment["start"].get<double>(), start, 0.6) << heard.back();
    EXPECT_NEAR(segment["end"].get<double>(), end, 0.6) << heard.back();
    ASSERT_FALSE(segment["words"].empty()) << heard.back();
    double previous = segment["start"].get<double>();
    for (const auto& word : segment["words"]) {
      EXPECT_GE(word["start"].get<double>(), previous) << heard.back();
      EXPECT_GT(word["end"].get<double>(), word["start"].get<double>()) << heard.back();
      previous = word["end"].get<double>();
    }
    EXPECT_LE(previous, segment["end"].get<double>()) << heard.back();
  }
  vozeraz->write("stop\n");
  const auto rest = vozeraz->readAll();
  lines.insert(lines.end(), rest.begin(), rest.end());
  EXPECT_EQ(vozeraz->wait(), 0);
  EXPECT_EQ(invalidEvents(lines), "");
}

// The text of the SEGMENT and FINAL entries headed "you: ".
std::string youText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    for (std::size_t at = line.find("you: "); at != std::string::npos; at = line.find("you: ", at + 1)) {
      const std::size_t end = std::min(line.find(" speaker ", at), line.find(" them: ", at));
      text += " " + line.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
    }
  }
  return text;
}

// A call on laptop speakers: the server's own loopback takes what the speakers play into the
// microphone 150 ms later, on a clock of its own, as a room would; the monitor's volume puts the
// echo 6 dB below the user.
TEST_P(LiveServerTest, BothModeOnSpeakersWritesTheRemoteSideOnce) {
  server.pactl("load-module module-loopback source=speakers.monitor sink=mic_in latency_msec=150");
  server.pactl("set-source-volume speakers.monitor 80%");
  auto vozeraz = start({"en-US", "1", "both"});
  // The call's first sentence: its first second may reach "you" while the echo path is found.
  server.play(*voices / "one.wav", "speakers");
  server.play(*voices / "two.wav", "speakers");
  server.play(*voices / "mine.wav", "mic_in");
  const auto before = vozeraz->readUntil("the user's SEGMENT line", [](const std::string& line) {
    return line.rfind("SEGMENT you: ", 0) == 0 && recall(mine, line) >= 0.5;
  }, 30s);
  // The user speaks over the remote side.
  std::thread remote([&] { server.play(*voices / "two.wav", "speakers"); });
  server.play(*voices / "mine.wav", "mic_in");
  remote.join();
  auto after = vozeraz->readUntil("the SEGMENT line of the user's words over the remote side",
                                  [](const std::string& line) { return line.rfind("SEGMENT you: ", 0) == 0; }, 30s);
  vozeraz->write("stop\n");
  const auto rest = vozeraz->readAll();
  after.insert(after.end(), rest.begin(), rest.end());
  EXPECT_EQ(vozeraz->wait(), 0);

  std::vector<std::string> all = before;
  all.insert(all.end(), after.begin(), after.end());
  std::string transcript;
  for (const auto& line : all) transcript += line + "\n";
  // What the canceller said of the echo paths it took (VOZERAZ_DEBUG), for a failure's message.
  transcript += "standard error, its end:\n" + vozeraz->standardErrorEnd(3000);
  // The remote sentence's own words: "the" and "to" come in the user's too.
  EXPECT_LT(recall("please send report finance team Friday", youText(all)), 0.3)
      << "the remote side came out under \"you\":\n" << transcript;
  // Over the remote side, 6 dB above its echo, two thirds to all of the user's words came
  // through in six runs here (alone, all of them; deciding frame by frame on the residue, a
  // quarter to three quarters): how many is bench/echo_bench's to measure. This guards against
  // losing the user, as a gate that took the user's voice for residue would. A third came
  // through in one run of ThreadSanitizer and in one full run of the suite on two cores, where
  // PocketSphinx wrote "Good reporting everyone looked at your showing a goal.": the bar is a
  // quarter.
  EXPECT_GE(recall(mine, youText(after)), 0.25)
      << "the user's words over the remote side were lost:\n" << transcript;
  EXPECT_GE(recall(remoteTwo, transcript), 0.6) << transcript;
}

// The echo delay the server's stream latencies give starts the canceller before it has measured
// one. The loopback that stands for the room adds its own 150 ms, which no stream latency holds:
// the measured delay is that much later than the server's.
TEST_P(LiveServerTest, TheServersLatenciesGiveTheEchoDelay) {
  server.pactl("load-module module-loopback source=speakers.monitor sink=mic_in latency_msec=150");
  auto vozeraz = start({"en-US", "1", "both"});
  server.play(*voices / "one.wav", "speakers");
  server.play(*voices / "two.wav", "speakers");
  vozeraz->write("stop\n");
  vozeraz->readAll();
  EXPECT_EQ(vozeraz->wait(), 0);
  const std::string errors = vozeraz->standardError();
  // The delay the latencies give is reported whether or not the canceller can use it: on
  // PipeWire, whose loopback often runs short of its 150 ms, it can come out below zero, outside
  // the span the canceller searches ("out of range: not started on").
  const auto delayMs = [&errors](const std::string& source) -> std::optional<int> {
    const std::regex line("echo delay (-?[0-9]+) ms " + source + "(, out of range: not started on|, more than 2 s off: not used)?\n");
    std::smatch match;
    if (!std::regex_search(errors, match, line)) return std::nullopt;
    return std::stoi(match[1]);
  };
  const auto fromServer = delayMs("from the server's latencies"), measured = delayMs("measured");
  ASSERT_TRUE(fromServer) << errors;
  ASSERT_TRUE(measured) << errors;
  // The latencies hold the loopback's own latency or not, as the server's timing stood when the
  // stream read it: runs here were 132 to 180 ms apart, and once 55 (PulseAudio, the loopback's
  // latency in the microphone's). Either way the delay they give is the echo's, or the echo's
  // less the loopback's.
  const int apart = *measured - *fromServer;
  EXPECT_TRUE(std::abs(apart - 150) <= 60 || std::abs(apart) <= 60) << apart << " ms apart\n" << errors;
}

struct EchoCase {
  std::string name;
  std::vector<std::string> setUp;  // pactl commands
  std::vector<std::string> options;
  std::string line;                // what VOZERAZ_DEBUG says of the echo

  friend void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }
};

class LiveEchoChoiceTest : public ::testing::TestWithParam<EchoCase> {};

// Who cancels the echo in mode both: vozeraz, nobody when told so, or the desktop's own
// echo-cancel source when it is the default input.
TEST_P(LiveEchoChoiceTest, SaysWhoCancelsTheEcho) {
  PulseServer server(Devices::call);
  for (const std::string& command : GetParam().setUp) server.pactl(command);
  auto environment = server.clientEnvironment();
  environment["VOZERAZ_DEBUG"] = "1";
  std::vector<std::string> arguments = GetParam().options;
  arguments.insert(arguments.end(), {"en-US", "1", "both"});
  ChildProcess vozeraz(vozerazBinary(), arguments, environment);
  vozeraz.readUntil("READY", isReady);
  vozeraz.write("stop\n");
  vozeraz.readAll();
  EXPECT_EQ(vozeraz.wait(), 0);
  EXPECT_NE(vozeraz.standardError().find("\n" + GetParam().line + "\n"), std::string::npos) << vozeraz.standardError();
}

INSTANTIATE_TEST_SUITE_P(
    Table, LiveEchoChoiceTest,
    ::testing::Values(EchoCase{"vozeraz", {}, {}, "echo cancelled by vozeraz"},
                      EchoCase{"turnedOff", {}, {"--no-echo-cancel"}, "echo not cancelled (--no-echo-cancel)"},
                      EchoCase{"desktop",
                               {"load-module module-echo-cancel source_master=microphone sink_master=speakers "
                                "aec_method=webrtc source_name=echo-cancel-source sink_name=echo-cancel-sink",
                                "set-default-source echo-cancel-source"},
                               {},
                               "echo cancelled by the desktop's echo-cancel input"}),
    [](const auto& info) { return info.param.name; });

struct SourceCase {
  std::string name;
  std::string mode;
  std::string heardSink;  // the voice played here is transcribed
  std::string otherSink;  // and the one played here is not
  std::string partialHead, segmentHead;
  std::vector<std::string> absent;  // labels no line of the mode carries

  friend void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }
};

// A table of cases, each run on PulseAudio and on PipeWire.
template <class Case>
class LiveTableTest : public LiveSession, public ::testing::TestWithParam<std::tuple<Kind, Case>> {
 protected:
  LiveTableTest() : LiveSession(std::get<0>(this->GetParam())) {}
  const Case& tableCase() const { return std::get<1>(this->GetParam()); }
};

template <class Case>
std::string caseOnServer(const ::testing::TestParamInfo<std::tuple<Kind, Case>>& info) {
  return std::get<1>(info.param).name + serverName(std::get<0>(info.param));
}

class LiveSourceTest : public LiveTableTest<SourceCase> {};

// Mode mic transcribes the microphone alone, without a label; mode system the computer's output
// alone, as "them".
TEST_P(LiveSourceTest, TranscribesOnlyItsSource) {
  const SourceCase& c = tableCase();
  auto vozeraz = start({"en-US", "1", c.mode});
  server.play(*voices / "one.wav", c.heardSink);
  const auto heard = vozeraz->readUntil("the SEGMENT line of the voice the mode captures", isSegment, 30s);
  server.play(*voices / "mine.wav", c.otherSink);
  // A SEGMENT line comes within two seconds of the end of speech (the idle time is one second):
  // none in three shows the other voice was not transcribed.
  EXPECT_EQ(vozeraz->readLine(3s), std::nullopt) << "the mode transcribed " << c.otherSink;
  vozeraz->write("stop\n");
  EXPECT_EQ(vozeraz->readAll(), std::vector<std::string>{"FINAL "});
  EXPECT_EQ(vozeraz->wait(), 0);
  ASSERT_FALSE(heard.empty());
  for (const auto& line : heard) {
    EXPECT_EQ(line.rfind(isSegment(line) ? c.segmentHead : c.partialHead, 0), 0u) << line;
    for (const auto& label : c.absent) EXPECT_EQ(line.find(label), std::string::npos) << line;
  }
  EXPECT_GE(recall(remoteOne, heard.back()), 0.6) << heard.back();
}

INSTANTIATE_TEST_SUITE_P(
    Table, LiveSourceTest,
    ::testing::Combine(::testing::Values(Kind::pulseAudio, Kind::pipeWire),
                       ::testing::Values(SourceCase{"mic", "mic", "mic_in", "speakers", "PARTIAL ", "SEGMENT ",
                                                    {"you: ", "them: ", "speaker"}},
                                         SourceCase{"system", "system", "speakers", "mic_in", "PARTIAL them: ",
                                                    "SEGMENT speaker 1: ", {"you: "}})),
    caseOnServer<SourceCase>);

struct FollowCase {
  std::string name;
  std::string mode;
  std::string firstSink;                  // where the first voice plays, before the change
  std::vector<std::string> change;        // pactl commands: a headset's devices become the defaults
  std::vector<std::string> defaults;      // what `pactl info` says once the server took them
  std::vector<std::string> followed;      // what VOZERAZ_DEBUG says once capture follows
  std::vector<std::pair<std::string, std::string>> after;     // voice file and sink, after the change
  std::vector<std::pair<std::string, std::string>> expected;  // SEGMENT head, the words its lines hold

  friend void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name; }
};

class LiveFollowTest : public LiveTableTest<FollowCase> {};

// A headset plugged in mid-call becomes the default output and input: capture follows, and what
// was said before the change is kept.
TEST_P(LiveFollowTest, FollowsTheNewDefaultDevices) {
  const FollowCase& c = tableCase();
  auto vozeraz = start({"en-US", "1", c.mode});
  server.play(*voices / "one.wav", c.firstSink);
  auto lines = vozeraz->readUntil("the SEGMENT line of the first voice", isSegment, 30s);
  for (const std::string& command : c.change) server.pactl(command);
  for (const std::string& line : c.defaults) server.waitForInfo(line);
  for (const std::string& debug : c.followed) vozeraz->waitForError("capture to follow the new default", debug);
  for (const auto& [voice, sink] : c.after) {
    server.play(*voices / voice, sink);
    const auto more = vozeraz->readUntil("the SEGMENT line of " + voice + " from " + sink, isSegment, 30s);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  vozeraz->write("stop\n");
  const auto rest = vozeraz->readAll();
  EXPECT_EQ(vozeraz->wait(), 0);
  lines.insert(lines.end(), rest.begin(), rest.end());
  std::string transcript;
  for (const auto& line : lines) transcript += line + "\n";
  for (const auto& line : lines) EXPECT_FALSE(isError(line)) << "a headset plugged in is no fault\n" << transcript;
  for (const auto& [head, words] : c.expected) {
    std::string text;
    for (const auto& line : lines)
      if (line.rfind(head, 0) == 0) text += line.substr(head.size()) + " ";
    EXPECT_GE(recall(words, text), 0.6) << head << "\n" << transcript;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LiveFollowTest,
    ::testing::Combine(
        ::testing::Values(Kind::pulseAudio, Kind::pipeWire),
        ::testing::Values(
            FollowCase{"both",
                       "both",
                       "speakers",
                       {"load-module module-null-sink sink_name=headset rate=44100",
                        "load-module module-null-sink sink_name=headset_in rate=44100",
                        "load-module module-remap-source source_name=headset_mic master=headset_in.monitor",
                        "set-default-sink headset", "set-default-source headset_mic"},
                       {"Default Sink: headset", "Default Source: headset_mic"},
                       {"capture system from headset.monitor\n", "capture microphone from headset_mic\n"},
                       {{"two.wav", "headset"}, {"mine.wav", "headset_in"}},
                       {{"SEGMENT you: ", mine}, {"SEGMENT speaker ", remoteOne + " " + remoteTwo}}},
            FollowCase{"mic",
                       "mic",
                       "mic_in",
                       {"load-module module-null-sink sink_name=headset_in rate=16000",
                        "load-module module-remap-source source_name=headset_mic master=headset_in.monitor",
                        "set-default-source headset_mic"},
                       {"Default Source: headset_mic"},
                       {"capture microphone from headset_mic\n"},
                       {{"two.wav", "headset_in"}},
                       {{"SEGMENT ", remoteOne + " " + remoteTwo}}})),
    caseOnServer<FollowCase>);

// The microphone unplugged mid-session: an ERROR line says capture waits, and it resumes on the
// headset plugged in after.
TEST_P(LiveServerTest, AnUnpluggedMicrophoneIsReportedAndCaptureResumesOnTheNext) {
  auto vozeraz = start({"en-US", "1", "mic"});
  server.play(*voices / "one.wav", "mic_in");
  auto lines = vozeraz->readUntil("the SEGMENT line of the first voice", isSegment, 30s);
  server.pactl("unload-module module-remap-source");
  EXPECT_EQ(last(vozeraz->readUntil("the ERROR line of the unplugged microphone", isError, 30s)),
            "ERROR capture of the microphone interrupted: no audio input device; it resumes when a usable device "
            "comes back");
  server.pactl("load-module module-null-sink sink_name=headset_in rate=16000");
  server.pactl("load-module module-remap-source source_name=headset_mic master=headset_in.monitor");
  server.pactl("set-default-source headset_mic");
  server.waitForInfo("Default Source: headset_mic");
  vozeraz->waitForError("capture to resume on the headset", "capture microphone from headset_mic\n");
  server.play(*voices / "two.wav", "headset_in");
  const auto more = vozeraz->readUntil("the SEGMENT line of the headset", isSegment, 30s);
  vozeraz->write("stop\n");
  const auto rest = vozeraz->readAll();
  EXPECT_EQ(vozeraz->wait(), 0);
  ASSERT_FALSE(lines.empty() || more.empty());
  EXPECT_GE(recall(remoteOne, lines.back()), 0.6) << lines.back();
  EXPECT_GE(recall(remoteTwo, more.back()), 0.6) << more.back();
  EXPECT_EQ(rest, std::vector<std::string>{"FINAL "}) << "the segments took every word";
}

// Names and tools from a host's word list, said into the microphone, come out as listed; a word
// without a pronunciation is reported right after READY.
TEST_F(LiveCaptureTest, ListedWordsComeOutAsListed) {
  TemporaryFolder folder;
  const std::vector<std::string> listed{"Priyanka", "Kubernetes", "Terraform", "Datadog"};
  {
    std::ofstream list(folder / "meeting.txt");
    for (const auto& word : listed) list << word << "\n";
    list << "\u266a\n";
  }
  const std::vector<std::string> sentences{"Please ask Priyanka to join the call.", "We deploy it with Kubernetes every week.",
                                           "We deploy it with Terraform every week.", "We deploy it with Datadog every week."};
  for (std::size_t i = 0; i < sentences.size(); ++i) speak("slt", sentences[i], folder / ("s" + std::to_string(i) + ".wav"));
  auto vozeraz = start({"--words", (folder / "meeting.txt").string(), "en-US", "1", "mic"});
  EXPECT_EQ(vozeraz->readLine(), "ERROR no pronunciation found for the listed word \"\u266a\": left out");
  std::string final;  // every sentence's SEGMENT line
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    server.play(folder / ("s" + std::to_string(i) + ".wav"), "mic_in");
    final += last(vozeraz->readUntil("the sentence's SEGMENT line", isSegment, 30s)) + "\n";
  }
  vozeraz->write("stop\n");
  vozeraz->readAll();
  EXPECT_EQ(vozeraz->wait(), 0);
  int found = 0;
  for (const auto& word : listed) {
    const auto at = final.find(word);
    if (at == std::string::npos) continue;
    ++found;
    EXPECT_EQ(final.find(word, at + 1), std::string::npos) << word << " twice: " << final;
  }
  EXPECT_GE(found, 3) << final;
}

// espeak-ng unable to start (no data where it looks): one ERROR line says why, and a listed
// word the dictionary lacks still gets CMU's reading.
TEST_F(LiveCaptureTest, ListedWordsSayWhyEspeakGaveNoReadings) {
  TemporaryFolder folder;
  std::filesystem::create_directories(folder / "no espeak data");
  std::ofstream(folder / "meeting.txt") << "Priyanka\n";
  auto environment = server.clientEnvironment();
  environment["ESPEAK_DATA_PATH"] = (folder / "no espeak data").string();
  ChildProcess vozeraz(vozerazBinary(), {"--words", (folder / "meeting.txt").string(), "en-US", "1", "mic"}, environment);
  vozeraz.readUntil("READY", isReady, 60s);
  EXPECT_EQ(vozeraz.readLine(), "ERROR listed words outside the dictionary get no readings from espeak-ng: espeak-ng could not start");
  vozeraz.write("stop\n");
  EXPECT_EQ(vozeraz.readAll(), std::vector<std::string>{"FINAL "}) << "Priyanka has CMU's reading";
  EXPECT_EQ(vozeraz.wait(), 0);
}

// Enrolment into an empty folder prompts for each sentence, records the microphone until the
// speech ends and says what the stock model heard; "stop" ends it early, keeping the recordings
// but not the sentence it cut, and the next enrolment goes on from there.
TEST_F(LiveCaptureTest, EnrolmentRecordsEachPromptUntilStop) {
  TemporaryFolder folder;
  const std::filesystem::path recordings = folder / "my voice";
  auto environment = server.clientEnvironment();
  environment["XDG_DATA_HOME"] = (folder / "data").string();
  const mode_t umaskBefore = ::umask(022);  // one that lets others read what is not made private
  ChildProcess vozeraz(vozerazBinary(), {"--enroll", recordings.string(), "en-US"}, environment);
  ::umask(umaskBefore);
  std::vector<std::string> said;
  for (int i = 1; i <= 2; ++i) {
    const std::string prompt = last(vozeraz.readUntil("a PROMPT line", isPrompt, 30s));
    const std::string counted = std::to_string(i) + "/";
    ASSERT_EQ(prompt.rfind("PROMPT " + counted, 0), 0u) << prompt;
    said.push_back(prompt.substr(prompt.find(' ', 7) + 1));
    speak("slt", said.back(), folder / "prompt.wav");
    server.play(folder / "prompt.wav", "mic_in");
    const std::string heard = last(vozeraz.readUntil("the HEARD line", isHeard, 60s));
    EXPECT_GE(recall(said.back(), heard), 0.6) << heard;
  }
  // "stop" in the middle of the third sentence: a part of it is not kept as the whole.
  const std::string third = last(vozeraz.readUntil("the third PROMPT line", isPrompt, 30s));
  speak("slt", third.substr(third.find(' ', 7) + 1), folder / "prompt.wav");
  std::thread speaking([&] { server.play(folder / "prompt.wav", "mic_in"); });
  std::this_thread::sleep_for(1500ms);  // well into the sentence, which takes about three seconds
  vozeraz.write("stop\n");
  const auto rest = vozeraz.readAll();
  speaking.join();
  EXPECT_EQ(vozeraz.wait(), 1) << "two sentences are too little to adapt from";
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back().rfind("ERROR too little speech: ", 0), 0u) << rest.back();
  for (int i = 1; i <= 2; ++i) {
    const std::string name = "p0" + std::to_string(i);
    EXPECT_TRUE(std::filesystem::exists(recordings / (name + ".wav"))) << name;
    for (const char* extension : {".wav", ".txt"})  // the user's voice and words are theirs alone
      EXPECT_EQ(std::filesystem::status(recordings / (name + extension)).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
          << name << extension;
    std::ifstream text(recordings / (name + ".txt"));
    std::string line;
    std::getline(text, line);
    EXPECT_EQ(line, said[static_cast<std::size_t>(i - 1)]);
  }
  EXPECT_FALSE(std::filesystem::exists(recordings / "p03.wav")) << "the stopped prompt is not kept";

  // The next enrolment goes on where this one stopped.
  ChildProcess again(vozerazBinary(), {"--enroll", recordings.string(), "en-US"}, environment);
  EXPECT_EQ(last(again.readUntil("the first PROMPT line", isPrompt, 30s)).rfind("PROMPT 3/", 0), 0u);
  again.write("stop\n");
  again.readAll();
  EXPECT_EQ(again.wait(), 1);
  EXPECT_EQ(std::filesystem::status(recordings).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// Speech that runs past what a sentence takes is not kept, and the next prompt waits until the
// speaker has finished: a prompt shown mid-speech would be read over the end of the last.
TEST_F(LiveCaptureTest, EnrolmentWaitsForLongSpeechToEndBeforeTheNextPrompt) {
  TemporaryFolder folder;
  const std::filesystem::path recordings = folder / "my voice";
  auto environment = server.clientEnvironment();
  environment["XDG_DATA_HOME"] = (folder / "data").string();
  ChildProcess vozeraz(vozerazBinary(), {"--enroll", recordings.string(), "en-US"}, environment);
  vozeraz.readUntil("the first PROMPT line", isPrompt, 30s);
  // About 28 s of talk without a pause long enough to end it, past the 20 s a take may last.
  speak("slt",
        "Good afternoon, and thank you for coming to this short talk about the history of the river that runs "
        "through our city. Long before the first bridge was built, farmers carried their grain across the water in "
        "small wooden boats. In the spring the snow melted in the hills, and the river rose so quickly that whole "
        "fields were lost in a single night. The town council decided to build a stone wall along the bank, but the "
        "money ran out after the first mile.",
        folder / "talk.wav");
  std::atomic<bool> played{false};
  std::thread speaking([&] {
    server.play(folder / "talk.wav", "mic_in");
    played = true;
  });
  const auto lines = vozeraz.readUntil("the second PROMPT line", isPrompt, 90s);
  const bool afterTheTalk = played;
  speaking.join();
  EXPECT_TRUE(afterTheTalk) << "the next prompt came while the talk still played";
  const std::vector<std::string> wanted{"ERROR the recording of prompt 1 ran past 20 s: not kept"};
  EXPECT_EQ(std::vector<std::string>(lines.end() - std::min<std::ptrdiff_t>(2, std::ssize(lines)), lines.end() - 1),
            wanted);
  EXPECT_EQ(last(lines).rfind("PROMPT 2/", 0), 0u) << last(lines);
  EXPECT_FALSE(std::filesystem::exists(recordings / "p01.wav")) << "the long take is not kept";
  vozeraz.write("stop\n");
  vozeraz.readAll();
  vozeraz.wait();
}

// Ctrl-C during enrolment ends it where it is, saying so; the profile is left as it was.
TEST_F(LiveCaptureTest, EnrolmentStoppedByASignalSaysSo) {
  TemporaryFolder folder;
  const std::filesystem::path recordings = folder / "my voice";
  auto environment = server.clientEnvironment();
  environment["XDG_DATA_HOME"] = (folder / "data").string();
  ChildProcess vozeraz(vozerazBinary(), {"--enroll", recordings.string(), "en-US"}, environment);
  vozeraz.readUntil("the first PROMPT line", isPrompt, 30s);
  ASSERT_EQ(::kill(vozeraz.pid(), SIGINT), 0);
  const auto rest = vozeraz.readAll();
  EXPECT_EQ(vozeraz.wait(), 1);
  EXPECT_EQ(last(rest), "ERROR enrolment stopped by SIGINT: the voice profile is unchanged and the recordings in " +
                            recordings.string() + " are kept");
  EXPECT_FALSE(std::filesystem::exists(folder / "data/vozeraz/voices/en-us")) << "a profile was written";
}

// The audio server gone during a prompt: enrolment says why it ends, rather than just ending.
TEST_F(LiveCaptureTest, EnrolmentSaysWhenCaptureStops) {
  TemporaryFolder folder;
  ChildProcess vozeraz(vozerazBinary(), {"--enroll", (folder / "my voice").string(), "en-US"}, server.clientEnvironment());
  vozeraz.readUntil("the first PROMPT line", isPrompt, 30s);
  server.kill();
  EXPECT_EQ(last(vozeraz.readUntil("the ERROR line of the lost capture", isError, 30s)).rfind("ERROR capture stopped: ", 0), 0u);
  vozeraz.readAll();
  EXPECT_EQ(vozeraz.wait(), 1) << "nothing was recorded";
}

TEST_P(LiveServerTest, ServerKilledMidSessionKeepsWhatWasHeard) {
  auto vozeraz = start({"en-US", "0", "both"});
  server.play(*voices / "one.wav", "speakers");
  vozeraz->readUntil("a PARTIAL line with most of the sentence", [](const std::string& line) {
    return line.rfind("PARTIAL them: ", 0) == 0 && recall(remoteOne, line) >= 0.6;
  }, 30s);
  server.kill();
  const auto lines = vozeraz->readUntil(
      "the capture stopped line", [](const std::string& l) { return l.rfind("ERROR capture stopped: ", 0) == 0; });
  // Both streams lose the server at once; a second stop line, or a FINAL of a session that ended
  // by itself, would follow the first within milliseconds: 700 ms of nothing shows neither came.
  EXPECT_EQ(vozeraz->readLine(700ms), std::nullopt) << "a second stop line, or the session ended by itself";
  vozeraz->write("stop\n");
  const auto rest = vozeraz->readAll();
  EXPECT_EQ(vozeraz->wait(), 0);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].rfind("FINAL speaker 1: ", 0), 0u) << rest[0];
  EXPECT_GE(recall(remoteOne, rest[0]), 0.6) << rest[0];
}

// A machine without a microphone: its default source is the speakers' monitor, which must not
// pass for the user's voice.
class LiveNoMicrophoneTest : public ::testing::TestWithParam<Kind> {};

TEST_P(LiveNoMicrophoneTest, BothModeTranscribesTheRemoteSideOnce) {
  TemporaryFolder voices;
  speak("rms", remoteOne, voices / "one.wav");
  PulseServer server(Devices::speakersOnly, false, GetParam());
  ChildProcess vozeraz(vozerazBinary(), {"en-US", "0", "both"}, server.clientEnvironment());
  EXPECT_EQ(vozeraz.readLine(), "READY");
  EXPECT_EQ(vozeraz.readLine(), "ERROR no audio input device: transcribing the system audio only");
  server.play(voices / "one.wav", "speakers");
  vozeraz.readUntil("a PARTIAL line with most of the sentence", [](const std::string& line) {
    return line.rfind("PARTIAL them: ", 0) == 0 && recall(remoteOne, line) >= 0.6;
  }, 30s);
  vozeraz.write("stop\n");
  const auto rest = vozeraz.readAll();
  EXPECT_EQ(vozeraz.wait(), 0);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back().rfind("FINAL speaker 1: ", 0), 0u) << rest.back();
  EXPECT_EQ(rest.back().find("you: "), std::string::npos) << rest.back();
  EXPECT_GE(recall(remoteOne, rest.back()), 0.6) << rest.back();
}

INSTANTIATE_TEST_SUITE_P(Servers, LiveNoMicrophoneTest, ::testing::Values(Kind::pulseAudio, Kind::pipeWire),
                         [](const auto& info) { return serverName(info.param); });

struct NamedDeviceCase {
  std::string name;
  std::string mode;
  std::vector<std::string> options;                         // --mic or --system
  std::map<std::string, std::optional<std::string>> environment;  // or PULSE_SOURCE, PULSE_SINK
  std::string heardSink;    // the named device's sink: played here, heard
  std::string defaultSink;  // the default device's: played here, not heard
  std::string recorded;     // what VOZERAZ_DEBUG says is recorded
  friend void PrintTo(const NamedDeviceCase& c, std::ostream* os) { *os << c.name; }
};

class LiveNamedDeviceTest : public LiveCaptureTest, public ::testing::WithParamInterface<NamedDeviceCase> {};

// A device chosen by name is recorded where the default is another; one that goes away is an
// outage that ends when it is back.
TEST_P(LiveNamedDeviceTest, RecordsTheNamedDeviceNotTheDefault) {
  const NamedDeviceCase& c = GetParam();
  server.pactl("load-module module-null-sink sink_name=headset rate=44100");
  server.pactl("load-module module-null-sink sink_name=headset_in rate=16000");
  server.pactl("load-module module-remap-source source_name=headset_mic master=headset_in.monitor");
  auto environment = server.clientEnvironment();
  environment["VOZERAZ_DEBUG"] = "1";
  for (const auto& [name, value] : c.environment) environment[name] = value;
  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(), {"en-US", "1", c.mode});
  ChildProcess vozeraz(vozerazBinary(), arguments, environment);
  vozeraz.readUntil("READY", isReady);
  vozeraz.waitForError("capture of the named device", c.recorded);
  server.play(*voices / "one.wav", c.heardSink);
  const auto heard = vozeraz.readUntil("the SEGMENT line of the named device", isSegment, 30s);
  server.play(*voices / "mine.wav", c.defaultSink);
  EXPECT_EQ(vozeraz.readLine(3s), std::nullopt) << "the default device was transcribed";
  vozeraz.write("stop\n");
  EXPECT_EQ(vozeraz.readAll(), std::vector<std::string>{"FINAL "});
  EXPECT_EQ(vozeraz.wait(), 0);
  ASSERT_FALSE(heard.empty());
  EXPECT_GE(recall(remoteOne, heard.back()), 0.6) << heard.back();
}

INSTANTIATE_TEST_SUITE_P(
    Table, LiveNamedDeviceTest,
    ::testing::Values(
        NamedDeviceCase{"micOption", "mic", {"--mic", "headset_mic"}, {}, "headset_in", "mic_in",
                        "capture microphone from headset_mic\n"},
        NamedDeviceCase{"pulseSource", "mic", {}, {{"PULSE_SOURCE", "headset_mic"}}, "headset_in", "mic_in",
                        "capture microphone from headset_mic\n"},
        NamedDeviceCase{"systemOption", "system", {"--system=headset"}, {{"PULSE_SINK", "speakers"}}, "headset",
                        "speakers", "capture system from headset.monitor\n"},
        NamedDeviceCase{"pulseSink", "system", {}, {{"PULSE_SINK", "headset"}}, "headset", "speakers",
                        "capture system from headset.monitor\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(LiveCaptureTest, ANamedMicrophoneThatGoesIsAnOutageUntilItIsBack) {
  server.pactl("load-module module-null-sink sink_name=headset_in rate=16000");
  server.pactl("load-module module-remap-source source_name=headset_mic master=headset_in.monitor");
  auto vozeraz = start({"--mic", "headset_mic", "en-US", "1", "mic"});
  server.pactl("unload-module module-remap-source");
  EXPECT_EQ(last(vozeraz->readUntil("the ERROR line of the unplugged headset", isError, 30s)),
            "ERROR capture of the microphone interrupted: the audio input device headset_mic is not there; it "
            "resumes when a usable device comes back");
  server.pactl("load-module module-remap-source source_name=headset_mic master=headset_in.monitor");
  vozeraz->waitForError("capture to resume on the headset", "capture microphone from headset_mic\n");
  server.play(*voices / "two.wav", "headset_in");
  const auto more = vozeraz->readUntil("the SEGMENT line of the headset", isSegment, 30s);
  vozeraz->write("stop\n");
  EXPECT_EQ(vozeraz->readAll(), std::vector<std::string>{"FINAL "});
  EXPECT_EQ(vozeraz->wait(), 0);
  ASSERT_FALSE(more.empty());
  EXPECT_GE(recall(remoteTwo, more.back()), 0.6) << more.back();
}

// `vozeraz --devices` lists the microphones (no monitor among them) and the outputs, the defaults
// marked; --json gives the same as events.
TEST(LiveDevicesTest, ListsMicrophonesAndOutputs) {
  PulseServer server(Devices::call);
  ChildProcess text(vozerazBinary(), {"--devices"}, server.clientEnvironment());
  auto lines = text.readAll();
  EXPECT_EQ(text.wait(), 0);
  std::vector<std::string> named;
  for (const std::string& line : lines) {
    ASSERT_EQ(line.rfind("DEVICE ", 0), 0u) << line;
    std::istringstream words(line.substr(7));
    std::string kind, name;
    words >> kind >> name;
    const bool isDefault = line.size() > 10 && line.substr(line.size() - 10) == " (default)";
    named.push_back(kind + " " + name + (isDefault ? " default" : ""));
  }
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<std::string>{"mic microphone default", "system mic_in", "system speakers default"}));

  ChildProcess json(vozerazBinary(), {"--devices", "--json"}, server.clientEnvironment());
  lines = json.readAll();
  EXPECT_EQ(json.wait(), 0);
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(invalidEvents(lines), "");

  ChildProcess none(vozerazBinary(), {"--devices"}, {{"PULSE_SERVER", "unix:/nonexistent/vozeraz/native"}});
  lines = none.readAll();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ERROR cannot list the audio devices: no audio server answered at", 0), 0u) << lines[0];
  EXPECT_EQ(none.wait(), 1);
}

struct FaultCase {
  std::string name;
  bool serverRuns;
  Devices devices;
  bool refusing;
  std::string mode;
  std::string line;  // the ERROR line, or its start
  std::vector<std::string> options = {};
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class LiveFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LiveFaultTest, FailsBeforeReadyWithOneLine) {
  std::optional<PulseServer> server;
  std::map<std::string, std::optional<std::string>> environment{{"PULSE_SERVER", "unix:/nonexistent/vozeraz/native"}};
  if (GetParam().serverRuns) {
    server.emplace(GetParam().devices, GetParam().refusing);
    environment = server->clientEnvironment();
  }
  std::vector<std::string> arguments = GetParam().options;
  arguments.insert(arguments.end(), {"en-US", "1", GetParam().mode});
  ChildProcess vozeraz(vozerazBinary(), arguments, environment);
  const auto lines = vozeraz.readAll();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(GetParam().line, 0), 0u) << lines[0];
  EXPECT_EQ(vozeraz.wait(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LiveFaultTest,
    ::testing::Values(FaultCase{"noServerMic", false, Devices::none, false, "mic",
                                "ERROR could not start the microphone: no audio server answered at "
                                "PULSE_SERVER=unix:/nonexistent/vozeraz/native (Connection refused): start PulseAudio "
                                "or PipeWire's pulse server, or set PULSE_SERVER to the one to use"},
                      FaultCase{"noServerSystem", false, Devices::none, false, "system",
                                "ERROR could not start the system audio: no audio server answered at "
                                "PULSE_SERVER=unix:/nonexistent/vozeraz/native (Connection refused): start"},
                      FaultCase{"noServerBoth", false, Devices::none, false, "both",
                                "ERROR could not start the system audio: no audio server answered at "
                                "PULSE_SERVER=unix:/nonexistent/vozeraz/native (Connection refused): start"},
                      FaultCase{"namedMicrophoneMissing", true, Devices::call, false, "mic",
                                "ERROR could not start the microphone: there is no audio input device named nosuch "
                                "(vozeraz --devices lists them)", {"--mic", "nosuch"}},
                      FaultCase{"namedOutputMissing", true, Devices::call, false, "system",
                                "ERROR could not start the system audio: there is no audio output named nosuch "
                                "(vozeraz --devices lists them)", {"--system=nosuch"}},
                      FaultCase{"noSinkSystem", true, Devices::none, false, "system", "ERROR no audio output device"},
                      FaultCase{"noSourceMic", true, Devices::none, false, "mic", "ERROR no audio input device"},
                      FaultCase{"onlyAMonitorMic", true, Devices::speakersOnly, false, "mic", "ERROR no audio input device"},
                      FaultCase{"refusedMic", true, Devices::call, true, "mic", "ERROR microphone permission denied"},
                      FaultCase{"refusedBoth", true, Devices::call, true, "both", "ERROR microphone permission denied"},
                      FaultCase{"refusedSystem", true, Devices::call, true, "system", "ERROR could not start the system audio: Access denied"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vozeraz::testing
