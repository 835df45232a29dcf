/*
 * Checks how the recognition results of one channel turn into output lines and transcript text,
 * and how idle text then leaves the transcript as SEGMENT lines. Each test puts its coroutine on
 * an io_context that it runs on the test's own thread, and captures standard output around the
 * run. The result-task cases go through a scripted recogniser, while the idle-task cases append to
 * the transcripts directly.
 */
#include "dictation/result_task.hpp"

#include "dictation/idle_task.hpp"

#include <cmath>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "fakes/scripted_speech_service.hpp"

namespace vozeraz {
namespace {

using Kind = RecognitionEvent::Kind;

// Runs one channel's result task over the given events and returns the lines written.
std::string runResultTask(ChannelRole role, std::vector<RecognitionEvent> events, std::string* text = nullptr) {
  asio::io_context io;
  testing::ScriptedSpeechService speech;
  for (auto& e : events) speech.script.push_back({0, std::nullopt, e});
  Channel channel(role, Locale("en-US"), AudioFormat{16000, 1, SampleType::int16, true}, speech, io.get_executor());
  ::testing::internal::CaptureStdout();
  UtteranceNumbers numbers;
  asio::co_spawn(io, resultTask(channel, numbers), asio::detached);
  // The task has not started yet, since nothing runs io before the next line. Ending the input
  // first lets the events come to an end, so that io.run() runs out of work and returns.
  channel.finish();
  io.run();
  if (text) *text = channel.transcript.text();
  return ::testing::internal::GetCapturedStdout();
}

struct PartialCase {
  ChannelRole role;
  std::vector<RecognitionEvent> events;
  std::string lines;
  std::string transcript;
};

class ResultTaskTest : public ::testing::TestWithParam<PartialCase> {};

TEST_P(ResultTaskTest, WritesPartialLinesAndCollectsFinalText) {
  std::string text;
  EXPECT_EQ(runResultTask(GetParam().role, GetParam().events, &text), GetParam().lines);
  EXPECT_EQ(text, GetParam().transcript);
}

// Partial text keeps its blanks and only a line feed becomes a space, so " a " is written with
// both blanks; final text is trimmed, " hi there " becoming "hi there". A repeated partial result
// is written again. After a failure later results are dropped, hence no "lost".
INSTANTIATE_TEST_SUITE_P(
    Table, ResultTaskTest,
    ::testing::Values(
        PartialCase{ChannelRole::them, {{Kind::partialResult, "two\nwords"}}, "PARTIAL them: two words\n", ""},
        PartialCase{ChannelRole::dictation, {{Kind::partialResult, "two\nwords"}}, "PARTIAL two words\n", ""},
        PartialCase{ChannelRole::you, {{Kind::partialResult, ""}, {Kind::partialResult, " a "}}, "PARTIAL you:  a \n", ""},
        PartialCase{ChannelRole::you,
                    {{Kind::partialResult, "hi"}, {Kind::partialResult, "hi"}, {Kind::finalResult, " hi there "}},
                    "PARTIAL you: hi\nPARTIAL you: hi\n", "hi there"},
        // An utterance that came to nothing withdraws its partial result; one that showed none
        // writes nothing.
        PartialCase{ChannelRole::them,
                    {{Kind::finalResult, ""}, {Kind::partialResult, "that"}, {Kind::finalResult, ""},
                     {Kind::partialResult, "yes"}, {Kind::finalResult, "yes"}},
                    "PARTIAL them: that\nPARTIAL them: \nPARTIAL them: yes\n", "yes"},
        PartialCase{ChannelRole::them,
                    {{Kind::finalResult, "kept"}, {Kind::failed, "decoder broke\nbadly"}, {Kind::finalResult, "lost"}},
                    "ERROR decoder broke badly\n", "kept"},
        // A problem is told, and the results go on.
        PartialCase{ChannelRole::you,
                    {{Kind::finalResult, "before"}, {Kind::problem, "cannot learn\nyour voice"}, {Kind::finalResult, "after"}},
                    "ERROR cannot learn your voice\n", "before after"}));

// A channel fed by a script on the main executor, for idle-task tests.
class IdleTaskTest : public ::testing::Test {
 protected:
  // On the heap so that the address stays the same: the idle task gets raw pointers, and the test
  // keeps ownership.
  std::unique_ptr<Channel> channel(ChannelRole role) {
    return std::make_unique<Channel>(role, Locale("en-US"), AudioFormat{16000, 1, SampleType::int16, true}, speech,
                                     io.get_executor());
  }
  asio::io_context io;
  testing::ScriptedSpeechService speech;
};

TEST_F(IdleTaskTest, OffWhenIdleSecondsIsNotPositive) {
  auto you = channel(ChannelRole::you);
  you->transcript.append({.text = "hello"});
  SpeakerBook book;
  // NaN compares false with every number, so a check for idle <= 0 would let it through.
  for (double idle : {0.0, -1.0, std::nan("")}) {
    IdleTask task(idle, {you.get()}, book);
    ::testing::internal::CaptureStdout();
    asio::co_spawn(io, task.run(), asio::detached);
    io.run_for(std::chrono::milliseconds(600));
    // run_for leaves the context stopped once it runs out of work; without the restart the next
    // round would return at once and prove nothing.
    io.restart();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << idle;
  }
}

TEST_F(IdleTaskTest, OnePassWritesYouBeforeThemWithSpeakerLabels) {
  auto you = channel(ChannelRole::you);
  auto them = channel(ChannelRole::them);
  auto mic = channel(ChannelRole::dictation);
  you->transcript.append({.text = "from me"});
  them->transcript.append({.text = "from them"});
  mic->transcript.append({.text = "plain"});
  SpeakerBook book;
  IdleTask task(0.01, {you.get(), them.get(), mic.get()}, book);
  ::testing::internal::CaptureStdout();
  asio::co_spawn(io, task.run(), asio::detached);
  // Long enough for one poll of 0.25 s. The segments come in the order of the pointers, and the
  // remote side is speaker 1 in a new book even without audio.
  io.run_for(std::chrono::milliseconds(400));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "SEGMENT you: from me\nSEGMENT speaker 1: from them\nSEGMENT plain\n");
}

TEST_F(IdleTaskTest, CancelledTaskMakesOneLastPass) {
  auto you = channel(ChannelRole::you);
  you->transcript.append({.text = "last words"});
  SpeakerBook book;
  IdleTask task(0.01, {you.get()}, book);
  ::testing::internal::CaptureStdout();
  asio::co_spawn(io, task.run(), asio::detached);
  io.run_for(std::chrono::milliseconds(50));  // asleep in its first poll, the text already idle
  // The second run below gives the cancelled task the chance to wake, write the text and finish,
  // which leaves io without work.
  task.cancel();
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(io.stopped());  // the task ended
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "SEGMENT you: last words\n");
}

}  // namespace
}  // namespace vozeraz
