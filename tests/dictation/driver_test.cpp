// Whole sessions on a scripted recogniser and a fake audio system, driven as a host drives them.
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/event_schema.hpp"

namespace vozeraz::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the real driver with `script` (see scripted_session_main.cpp) and the vozeraz arguments.
class ScriptedSession {
 public:
  ScriptedSession(const std::string& script, const std::vector<std::string>& arguments,
                  ChildOptions options = {}, std::map<std::string, std::optional<std::string>> environment = {}) {
    static int count = 0;
    // The process id keeps apart test programs running side by side, and the counter keeps apart
    // the sessions of one program.
    path_ = std::filesystem::temp_directory_path() /
            ("vozeraz-script-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file. The child started below therefore finds the whole script.
    std::ofstream(path_) << script;
    std::vector<std::string> all{path_.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    process_.emplace(scriptedSessionBinary(), all, environment, options);
  }
  ~ScriptedSession() { std::filesystem::remove(path_); }
  ChildProcess& operator*() { return *process_; }
  ChildProcess* operator->() { return &*process_; }

 private:
  std::filesystem::path path_;
  // Optional because the child may start only once the script is on disk, and that happens in the
  // constructor's body, after the members are initialised.
  std::optional<ChildProcess> process_;
};

// One row of the outcome table: the whole of standard output and the exit status that a script and
// its arguments must lead to. Despite the name, rows with status 0 are sessions that reach their
// normal end.
struct FatalCase {
  std::string name;
  std::string script;
  std::vector<std::string> arguments;
  std::vector<std::string> lines;
  int status;

  friend void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }
};

class DriverOutcomeTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(DriverOutcomeTest, WritesItsLinesAndExits) {
  ScriptedSession session(GetParam().script, GetParam().arguments);
  // End of input counts as a stop, so a session that gets past its start still ends by itself with
  // a FINAL line. Results scripted for "end" come out then.
  session->closeInput();
  EXPECT_EQ(session->readAll(), GetParam().lines);
  EXPECT_EQ(session->wait(), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriverOutcomeTest,
    ::testing::Values(
        FatalCase{"permissionDenied", "fault permission", {"en-US", "0", "mic"}, {"ERROR microphone permission denied"}, 1},
        FatalCase{"permissionNotAskedForSystem", "fault permission", {"en-US", "0", "system"}, {"READY", "FINAL "}, 0},
        FatalCase{"noInputDevice", "fault no-input", {"en-US", "0", "mic"}, {"ERROR no audio input device"}, 1},
        FatalCase{"microphoneStartFails",
                  "fault mic-start first\\nsecond",
                  {"en-US", "0", "MIC"},
                  {"ERROR could not start the microphone: first second"},
                  1},
        FatalCase{"serverUnreachable",
                  "fault connect Connection refused",
                  {"en-US", "0", "system"},
                  {"ERROR could not start the system audio: Connection refused"},
                  1},
        FatalCase{"nothingToCapture", "fault no-output", {"en-US", "0", "both"}, {"ERROR no audio output device"}, 1},
        FatalCase{"streamStartFails",
                  "fault stream-start busy",
                  {"en-US", "0", "both"},
                  {"ERROR could not start the system audio: busy"},
                  1},
        FatalCase{"recognizerFails",
                  "start-fails no decoder",
                  {"en-US", "0", "both"},
                  {"ERROR could not start transcription: no decoder"},
                  1},
        FatalCase{"unknownModeBuildsNothing", "start-fails no decoder\nfault connect x", {"en-US", "0", "b0th"},
                  {"READY", "FINAL "}, 0},
        FatalCase{"finalTextLabelled",
                  "result 0 end final from me\nresult 1 end final  from them \nresult 1 end final again",
                  {"en-US", "0", "both"},
                  {"READY", "FINAL you: from me speaker 1: from them again"},
                  0},
        FatalCase{"finalTextUnlabelledInMicMode", "result 0 end final just text", {"", "0"}, {"READY", "FINAL just text"}, 0},
        FatalCase{"noMicrophoneInBothTranscribesTheRemoteSideOnce", "fault no-input\nresult 1 end final remote words",
                  {"en-US", "0", "both"},
                  {"READY", "ERROR no audio input device: transcribing the system audio only", "FINAL speaker 1: remote words"},
                  0},
        FatalCase{"streamStoppingBeforeReadyIsReportedAfterIt", "fault stop-at-start", {"en-US", "0", "both"},
                  {"READY", "ERROR capture stopped: the audio server went away for good", "FINAL "}, 0},
        FatalCase{"microphoneStoppingBeforeReadyIsReportedAfterIt", "fault stop-at-start", {"en-US", "0", "mic"},
                  {"READY", "ERROR capture stopped: the audio server went away for good", "FINAL "}, 0},
        // A locale without a model is said after READY; one of the same language is no fault.
        FatalCase{"localeWithoutAModelIsNamed", "", {"fr-FR", "0", "mic"},
                  {"READY", "ERROR no speech model for fr-FR: transcribing as en-US", "FINAL "}, 0},
        FatalCase{"localeOfTheSameLanguageServes", "", {"en-GB", "0", "mic"}, {"READY", "FINAL "}, 0},
        // A source that waits for a device is said after READY, and the session goes on.
        FatalCase{"microphoneInterruptedBeforeReadyIsReportedAfterIt",
                  "fault interrupt-at-start no audio input device\nresult 0 end final later words",
                  {"en-US", "0", "mic"},
                  {"READY",
                   "ERROR capture of the microphone interrupted: no audio input device; it resumes when a usable "
                   "device comes back",
                   "FINAL later words"},
                  0},
        FatalCase{"bothSourcesInterruptedAreNamed", "fault interrupt-at-start gone", {"en-US", "0", "both"},
                  {"READY",
                   "ERROR capture of the system audio interrupted: gone; it resumes when a usable device comes back",
                   "ERROR capture of the microphone interrupted: gone; it resumes when a usable device comes back",
                   "FINAL "},
                  0},
        FatalCase{"emptyChannelAddsNoSeparator", "result 1 end final only them", {"en-US", "0", "both"},
                  {"READY", "FINAL speaker 1: only them"}, 0},
        // Stop ends every channel's input before it waits for the first: the decoders close their
        // last utterances at once, not one after the other.
        FatalCase{"channelsCloseTheirLastUtterancesAtOnce",
                  "ends-together\nresult 0 end final last of mine\nresult 1 end final last of theirs",
                  {"en-US", "0", "both"},
                  {"READY", "FINAL you: last of mine speaker 1: last of theirs"},
                  0}),
    [](const auto& info) { return info.param.name; });


TEST(DriverTest, SegmentsFollowTheIdleTimeYouFirst) {
  // "you" falls silent 0.2 s before "them", less than one poll: its segment goes out first, in
  // the pass before or in the same one, also when the two recognisers start a little apart.
  ScriptedSession session(
      "result 0 0.3 partial hel\\nlo\n"
      "result 0 0.3 final hello\n"
      "result 1 0.5 partial hi\n"
      "result 1 0.5 final hi there\n"
      "result 0 end final bye\n",
      {"en-US", "1", "both"});
  session->readUntil("READY", isReady);
  auto lines = session->readUntil("a PARTIAL line", isPartial);
  const auto partialAt = Clock::now();
  // The two channels' recognisers run independently: the other one's partial comes in either order.
  const auto other = session->readUntil("the other channel's PARTIAL line", isPartial);
  lines.insert(lines.end(), other.begin(), other.end());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"PARTIAL them: hi", "PARTIAL you: hel lo"}));
  auto segments = session->readUntil("the first SEGMENT line", isSegment);
  const double waited = std::chrono::duration<double>(Clock::now() - partialAt).count();
  const auto second = session->readUntil("the second SEGMENT line", isSegment);
  segments.insert(segments.end(), second.begin(), second.end());
  EXPECT_EQ(segments, (std::vector<std::string>{"SEGMENT you: hello", "SEGMENT speaker 1: hi there"}));
  EXPECT_GE(waited, 0.95) << "the segment came before the channel was silent for idleSeconds";
  EXPECT_LE(waited, 1.25 + 1.0) << "the segment came long after idleSeconds + one poll";
  session->write("stop\n");
  EXPECT_EQ(session->readAll(), (std::vector<std::string>{"FINAL you: bye"}));
  EXPECT_EQ(session->wait(), 0);
}

TEST(DriverTest, PartialResultsPostponeTheSegment) {
  // The only final text comes at 0.3 s and would be due at 0.3 + 1.5 = 1.8 s. The partial results
  // at 1.3 and 2.3 s restart the idle time, which moves the segment to about 2.3 + 1.5 = 3.8 s.
  ScriptedSession session(
      "result 0 0.3 final settled\n"
      "result 0 0.3 partial more\n"
      "result 0 1.3 partial more still\n"
      "result 0 2.3 partial still more\n",
      {"en-US", "1.5", "mic"});
  session->readUntil("READY", isReady);
  session->readUntil("the first PARTIAL line", isPartial);
  const auto firstPartial = Clock::now();
  session->readUntil("the SEGMENT line", isSegment);
  const double waited = std::chrono::duration<double>(Clock::now() - firstPartial).count();
  // The last partial result comes 2.0 s after the first and 1.5 s of silence must follow it, less
  // 0.05 s for the delay in reading the first line.
  EXPECT_GE(waited, 2.0 + 1.5 - 0.05) << "the partial results did not postpone the segment";
  session->closeInput();
  EXPECT_EQ(session->readAll(), (std::vector<std::string>{"FINAL "}));
}

TEST(DriverTest, ResultFailureLeavesTheOtherChannelAndEarlierText) {
  // The failed channel's last result is due at 0.3 s, well before the other channel's partial
  // result at 0.6 s. Once that PARTIAL line is read, a result let through after the failure would
  // already be in the transcript and would turn up in FINAL.
  ScriptedSession session(
      "result 1 0.1 final said before\n"
      "result 1 0.2 fail the decoder broke\n"
      "result 1 0.3 final never seen\n"
      "result 0 0.6 partial still here\n"
      "result 0 end final mine\n",
      {"en-US", "0", "both"});
  const auto lines = session->readUntil("the you channel's PARTIAL line", isPartial);
  EXPECT_EQ(lines, (std::vector<std::string>{"READY", "ERROR the decoder broke", "PARTIAL you: still here"}));
  session->write("stop\n");
  EXPECT_EQ(session->readAll(), (std::vector<std::string>{"FINAL you: mine speaker 1: said before"}));
  EXPECT_EQ(session->wait(), 0);
}

TEST(DriverTest, CaptureStoppingByItselfIsReportedAndTheSessionRunsOn) {
  // With an idle time of 0 no SEGMENT line can break the quiet checked below, and the scripted
  // words stay back until the stop.
  ScriptedSession session("stop-after 0.2\nresult 0 end final heard before", {"en-US", "0", "both"});
  EXPECT_EQ(session->readLine(), "READY");
  // The description's line feed goes out as a space: every event is one line.
  EXPECT_EQ(session->readLine(), "ERROR capture stopped: the audio server went away for good");
  // A session that ended with its capture would write FINAL right after the ERROR line: 700 ms
  // of nothing (the scripted session runs on no real audio) shows it runs on.
  EXPECT_EQ(session->readLine(700ms), std::nullopt) << "the session ended without a stop";
  session->write("stop\n");
  EXPECT_EQ(session->readAll(), (std::vector<std::string>{"FINAL you: heard before"}));
  EXPECT_EQ(session->wait(), 0);
}

// Mute commands that name no source of the session are ERROR lines; the session goes on and
// stops as asked. The commands that are right produce no line at all.
struct MuteCase {
  std::string mode;
  std::string commands;
  std::vector<std::string> errors;

  friend void PrintTo(const MuteCase& c, std::ostream* os) { *os << c.mode << " " << ::testing::PrintToString(c.commands); }
};

class MuteCommandTest : public ::testing::TestWithParam<MuteCase> {};

TEST_P(MuteCommandTest, WrongSourcesAreErrorsAndTheSessionGoesOn) {
  ScriptedSession session("result 0 end final kept", {"en-US", "0", GetParam().mode});
  session->readUntil("READY", isReady);
  // "hello host" is no command and must pass without an answer. The commands need their own line
  // ends, as these lines are appended straight after them, and they are handled before the stop.
  session->write(GetParam().commands + "hello host\nstop\n");
  std::vector<std::string> expected = GetParam().errors;
  expected.push_back(GetParam().mode == "mic" ? "FINAL kept" : "FINAL you: kept");
  EXPECT_EQ(session->readAll(), expected);
  EXPECT_EQ(session->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MuteCommandTest,
    ::testing::Values(MuteCase{"mic", "mute\nunmute\n", {}},
                      MuteCase{"mic", "mute them\n", {"ERROR cannot mute \"them\": not a source of this session"}},
                      MuteCase{"both", "mute you\nmute THEM\nunmute them\n", {}},
                      MuteCase{"both", "mute mic\nunmute MIC\nmute system\n", {}},
                      MuteCase{"mic", "mute mic\nmute system\n",
                               {"ERROR cannot mute \"system\": not a source of this session"}},
                      MuteCase{"both", "mute\n", {"ERROR cannot mute: name the source (you or them, or mic or system)"}},
                      MuteCase{"both", "unmute me\n", {"ERROR cannot unmute \"me\": not a source of this session"}}));

// A service manager's stop, Ctrl-C in a terminal and a closed terminal end the session as "stop"
// does: what was dictated comes in the FINAL line, and the status is 0.
class StopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalTest, EndsTheSessionWithItsFinalText) {
  ScriptedSession session("result 0 0.2 partial dictated\nresult 0 end final dictated words", {"en-US", "0", "mic"});
  session->readUntil("the PARTIAL line", isPartial);
  ASSERT_EQ(::kill(session->pid(), GetParam()), 0);
  EXPECT_EQ(session->readAll(), (std::vector<std::string>{"FINAL dictated words"}));
  EXPECT_EQ(session->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// --json: the events of a session with their data. Utterances are numbered across both channels
// as their first result comes; a segment takes up every utterance its channel said before it fell
// silent; times and words are the recogniser's.
TEST(DriverTest, JsonEventsCarrySourcesTimesWordsAndUtterances) {
  ScriptedSession session(
      "result 0 0.2 partial @0.5-0.9 hello\n"
      "result 0 0.4 final @0.5-1.5 hello there\n"
      "result 1 0.6 partial @0.2-0.6 hi\n"
      "result 0 0.7 final @2.0-2.5 again\n"
      "result 1 end final @0.2-1.0 hi all\n",
      {"--json", "en-US", "0.5", "both"});
  auto lines = session->readUntil("the segment event", [](const std::string& line) {
    return line.find("\"event\":\"segment\"") != std::string::npos;
  });
  session->write("mute mic\nmute me\nunmute you\nstop\n");
  const auto rest = session->readAll();
  lines.insert(lines.end(), rest.begin(), rest.end());
  EXPECT_EQ(session->wait(), 0);

  using nlohmann::json;
  const json you = {{"event", "segment"}, {"source", "mic"}, {"label", "you"}, {"utterance", 1},
                    {"utterances", {1, 3}}, {"text", "hello there again"}, {"start", 0.5}, {"end", 2.5},
                    {"words", {{{"word", "hello"}, {"start", 0.5}, {"end", 1.0}, {"confidence", 0.9}},
                               {{"word", "there"}, {"start", 1.0}, {"end", 1.5}, {"confidence", 0.9}},
                               {{"word", "again"}, {"start", 2.0}, {"end", 2.5}, {"confidence", 0.9}}}}};
  json them = {{"event", "segment"}, {"source", "system"}, {"label", "speaker 1"}, {"utterance", 2},
               {"utterances", {2}}, {"text", "hi all"}, {"start", 0.2}, {"end", 1.0},
               {"words", {{{"word", "hi"}, {"start", 0.2}, {"end", 0.6}, {"confidence", 0.9}},
                          {{"word", "all"}, {"start", 0.6}, {"end", 1.0}, {"confidence", 0.9}}}}};
  const std::vector<json> expected = {
      {{"event", "ready"}, {"version", 1}, {"mode", "both"}, {"locale", "en-US"}},
      {{"event", "partial"}, {"source", "mic"}, {"label", "you"}, {"utterance", 1}, {"text", "hello"},
       {"start", 0.5}, {"end", 0.9}},
      {{"event", "partial"}, {"source", "system"}, {"label", "them"}, {"utterance", 2}, {"text", "hi"},
       {"start", 0.2}, {"end", 0.6}},
      you,
      {{"event", "muted"}, {"source", "mic"}, {"label", "you"}},
      {{"event", "error"},
       {"code", "unknown_source"},
       {"message", "cannot mute \"me\": not a source of this session"},
       {"ends_session", false}},
      {{"event", "unmuted"}, {"source", "mic"}, {"label", "you"}},
      {{"event", "final"}, {"segments", {them}}}};
  std::vector<json> events;
  for (const std::string& line : lines) events.push_back(json::parse(line, nullptr, false));
  EXPECT_EQ(events, expected);
  EXPECT_EQ(invalidEvents(lines), "");
}

// An error that ends the session says so.
TEST(DriverTest, JsonErrorThatEndsTheSessionSaysSo) {
  ScriptedSession session("fault permission", {"--json", "en-US", "0", "mic"});
  session->closeInput();
  const auto lines = session->readAll();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"event":"error","code":"permission_denied","message":"microphone permission denied","ends_session":true})"}));
  EXPECT_EQ(session->wait(), 1);
  EXPECT_EQ(invalidEvents(lines), "");
}

// The wall clock steps (an NTP correction, a resume from sleep) while a channel waits for its
// SEGMENT line: the line still comes after the idle time, neither never nor at once.
class ClockStepTest : public ::testing::TestWithParam<int> {};

TEST_P(ClockStepTest, SegmentComesAfterTheIdleTimeAllTheSame) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
  // The results come at 0.3 s and the segment is due a second later, so a step at 0.6 s falls
  // within the wait. The step is an hour, far more than the idle time: a wait on the wall clock
  // would end at once after a step ahead and last about an hour after a step back.
  ScriptedSession session("result 0 0.3 partial hello\nresult 0 0.3 final hello", {"en-US", "1", "mic"}, {},
                          {{"LD_PRELOAD", CLOCK_STEP_LIBRARY},
                           {"VOZERAZ_TEST_CLOCK_STEP", "0.6 " + std::to_string(GetParam())}});
  session->readUntil("the PARTIAL line", isPartial);
  const auto partialAt = Clock::now();
  session->readUntil("the SEGMENT line after the clock step", isSegment, 10s);
  // Measured in the test's own process, since the preloaded library is set in the child's
  // environment only.
  const double waited = std::chrono::duration<double>(Clock::now() - partialAt).count();
  EXPECT_GE(waited, 0.95) << "the segment came before the channel was silent for idleSeconds";
  EXPECT_LE(waited, 1.25 + 1.0) << "the segment came long after idleSeconds + one poll";
  session->closeInput();
  EXPECT_EQ(session->readAll(), (std::vector<std::string>{"FINAL "}));
}

// Test names may hold only letters, digits and underscores, so the minus sign of -3600 cannot go
// into one.
INSTANTIATE_TEST_SUITE_P(Steps, ClockStepTest, ::testing::Values(-3600, 3600),
                         [](const auto& info) { return info.param < 0 ? std::string("back") : std::string("ahead"); });

// A host that stops reading standard output: the session must not run on with the microphone
// open, whether it has something to write or not, and whatever the host did with SIGPIPE.
struct LostOutputCase {
  std::string name;
  std::string script;
  // A child inherits an ignored SIGPIPE, and a write to the closed pipe then fails with EPIPE.
  // Under the default action the signal would kill the process, and its status would not be 1.
  bool pipeSignalIgnored;

  friend void PrintTo(const LostOutputCase& c, std::ostream* os) { *os << c.name; }
};

class LostOutputTest : public ::testing::TestWithParam<LostOutputCase> {};

TEST_P(LostOutputTest, EndsTheSessionWithStatusOne) {
  ScriptedSession session(GetParam().script, {"en-US", "0", "mic"}, {.pipeSignalIgnored = GetParam().pipeSignalIgnored});
  EXPECT_EQ(session->readLine(), "READY");
  // Only the output is closed. The input stays open and no stop is sent, so the lost reader must
  // be what ends the session.
  session->closeOutput();
  EXPECT_EQ(session->wait(10s), 1) << "the session ran on (or died of a signal) after its host closed its output";
}

// The later results give the session something to write after its output is gone; the quiet cases
// have an empty script and must notice the loss without one.
const std::string talking = "result 0 0.3 partial one\nresult 0 0.6 partial one two\nresult 0 0.9 partial one two three";

INSTANTIATE_TEST_SUITE_P(Table, LostOutputTest,
                         ::testing::Values(LostOutputCase{"quiet", "", false},
                                           LostOutputCase{"quietPipeSignalIgnored", "", true},
                                           LostOutputCase{"talking", talking, false},
                                           LostOutputCase{"talkingPipeSignalIgnored", talking, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vozeraz::testing
