#include "echo/echo_canceller.hpp"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

constexpr double rate = 16000;

// Speech-like audio: noise in syllables of random length and loudness, with random pauses, so that
// two talkers (two seeds) follow no common rhythm.
std::vector<std::int16_t> talk(double seconds, unsigned seed = 1) {
  std::minstd_rand random(seed);
  std::normal_distribution<double> noise(0, 1);
  std::uniform_real_distribution<double> between(0, 1);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * rate), 0);
  for (std::size_t at = 0; at < samples.size();) {
    const auto syllable = static_cast<std::size_t>((0.08 + 0.25 * between(random)) * rate);
    const double loudness = 1000 + 4000 * between(random);
    for (std::size_t i = 0; i < syllable && at + i < samples.size(); ++i) {
      const double shape = std::sin(M_PI * static_cast<double>(i) / static_cast<double>(syllable));
      samples[at + i] = static_cast<std::int16_t>(std::clamp(loudness * shape * noise(random), -32000.0, 32000.0));
    }
    at += syllable + static_cast<std::size_t>((0.03 + 0.3 * between(random) * between(random)) * rate);
  }
  return samples;
}

// The far end as the microphone hears it: `delaySamples` late, `decibels` quieter, with a short
// decaying tail of reflections, on a clock `ppm` faster than the far end's.
using EchoPaths = std::vector<std::pair<int, double>>;  // lag in samples, weight
std::vector<std::int16_t> echoOf(const std::vector<std::int16_t>& far, int delaySamples, double decibels,
                                 double ppm = 0,
                                 const EchoPaths& paths = {{0, 1.0}, {37, 0.4}, {90, -0.25}, {211, 0.12}, {530, 0.06}}) {
  const double gain = std::pow(10.0, decibels / 20);
  std::vector<std::int16_t> echo(far.size(), 0);
  for (std::size_t n = 0; n < far.size(); ++n) {
    const double t = static_cast<double>(n) * (1 + ppm * 1e-6) - delaySamples;
    double sum = 0;
    for (const auto& [lag, weight] : paths) {
      const double at = t - lag;
      if (at < 0 || at + 1 >= static_cast<double>(far.size())) continue;
      const auto i = static_cast<std::size_t>(at);
      const double fraction = at - static_cast<double>(i);
      sum += weight * (far[i] * (1 - fraction) + far[i + 1] * fraction);
    }
    echo[n] = static_cast<std::int16_t>(std::clamp(gain * sum, -32000.0, 32000.0));
  }
  return echo;
}

double decibels(std::span<const std::int16_t> samples) {
  double sum = 1e-9;
  for (const std::int16_t s : samples) sum += static_cast<double>(s) * s;
  return 10 * std::log10(sum / static_cast<double>(samples.size()));
}

class EchoDelayTest : public ::testing::TestWithParam<int> {};

TEST_P(EchoDelayTest, FindsTheDelayWithinTwoMilliseconds) {
  const int delay = GetParam() * 16;
  const auto far = talk(4);
  const auto near = echoOf(far, delay, -6);
  // Two seconds of the microphone against the far end from 400 ms before to 50 ms after them.
  const int minLag = -800, maxLag = 6400;
  const std::size_t nearStart = 16000, nearLength = 32000;
  const auto found = estimateEchoDelay(std::span(near).subspan(nearStart, nearLength),
                                       std::span(far).subspan(nearStart - maxLag, nearLength + maxLag - minLag), rate,
                                       minLag, maxLag);
  ASSERT_TRUE(found);
  EXPECT_NEAR(found->samples, delay, 32);
  EXPECT_GT(found->correlation, 0.8);
}

INSTANTIATE_TEST_SUITE_P(Delays, EchoDelayTest, ::testing::Values(0, 25, 120, 220, 300));

// Runs the microphone through a canceller while the far end comes beside it, 10 ms at a time;
// the most samples it held at once, before the flush, go to `longestWait` when given.
std::vector<std::int16_t> cancel(EchoCanceller& canceller, FarEndHistory& history, const std::vector<std::int16_t>& near,
                                 const std::vector<std::int16_t>& far, std::size_t* longestWait = nullptr) {
  std::vector<std::int16_t> out;
  const auto keep = [&out](std::span<const std::int16_t> s) { out.insert(out.end(), s.begin(), s.end()); };
  for (std::size_t pos = 0; pos + 160 <= near.size(); pos += 160) {
    history.append(std::span(far).subspan(pos, 160));
    canceller.process(std::span(near).subspan(pos, 160), keep);
    if (longestWait) *longestWait = std::max(*longestWait, pos + 160 - out.size());
  }
  canceller.flush(keep);
  return out;
}

TEST(EchoCancellerTest, WithoutAnEchoPathTheMicrophonePassesUnchanged) {
  // A headset: the far end talks, the microphone hears only its own talker.
  const auto far = talk(8, 1), near = talk(8, 2);
  auto history = std::make_shared<FarEndHistory>(static_cast<std::size_t>(rate * 5));
  EchoCanceller canceller(rate, history);
  std::size_t longestWait = 0;
  EXPECT_EQ(cancel(canceller, *history, near, far, &longestWait), near);
  // The call's start waited for an echo path, at most 2 s, and then nothing more.
  EXPECT_GE(longestWait, 16000u * 19 / 10);
  EXPECT_LE(longestWait, 2 * 16000u + 160) << "the wait outlasted its bound";
  EXPECT_EQ(canceller.delay(), std::nullopt);
  EXPECT_EQ(canceller.cancelledFrames(), 0u);
}

TEST(EchoCancellerTest, RemovesTheEchoOfTheFarEnd) {
  const auto far = talk(8);
  const auto near = echoOf(far, 150 * 16, -3);
  auto history = std::make_shared<FarEndHistory>(static_cast<std::size_t>(rate * 5));
  EchoCanceller canceller(rate, history);
  std::vector<std::int16_t> out;
  for (std::size_t pos = 0; pos < near.size(); pos += 160) {
    history->append(std::span(far).subspan(pos, 160));
    canceller.process(std::span(near).subspan(pos, 160), [&out](std::span<const std::int16_t> s) { out.insert(out.end(), s.begin(), s.end()); });
  }
  canceller.flush([&out](std::span<const std::int16_t> s) { out.insert(out.end(), s.begin(), s.end()); });
  ASSERT_EQ(out.size(), near.size());
  ASSERT_TRUE(canceller.delay());
  EXPECT_NEAR(canceller.delay()->samples, 150 * 16, 32);
  const std::size_t lastSeconds = out.size() - 48000;
  const double before = decibels(std::span(near).subspan(lastSeconds));
  const double after = decibels(std::span(out).subspan(lastSeconds));
  EXPECT_LT(after, before - 20) << "echo at " << before << " dB, after cancelling " << after << " dB; "
                                << canceller.cancelledFrames() << " frames cancelled, " << canceller.gatedFrames()
                                << " gated";
}

// The microphone's clock `ppm` faster or slower than the speakers'.
class DriftTest : public ::testing::TestWithParam<double> {};

TEST_P(DriftTest, FollowsTwoSoundCardsThatDrift) {
  const auto far = talk(40);
  const auto near = echoOf(far, 220 * 16, -1, GetParam());  // 4 ms every 40 s at 100 ppm
  auto history = std::make_shared<FarEndHistory>(static_cast<std::size_t>(rate * 5));
  EchoCanceller canceller(rate, history);
  const auto out = cancel(canceller, *history, near, far);
  const std::size_t last = out.size() - 48000;
  EXPECT_LT(decibels(std::span(out).subspan(last)), decibels(std::span(near).subspan(last)) - 30)
      << "the filter lost the echo as the two clocks drifted apart";
}

INSTANTIATE_TEST_SUITE_P(Ppm, DriftTest, ::testing::Values(100.0, -100.0),
                         [](const auto& info) { return info.param > 0 ? "faster" : "slower"; });

TEST(EchoCancellerTest, TheUserSpeakingOverTheFarEndKeepsTheirVoice) {
  const auto far = talk(10, 1), user = talk(3, 2);
  auto near = echoOf(far, 120 * 16, -3);
  const std::size_t userStart = near.size() - user.size();
  for (std::size_t i = 0; i < user.size(); ++i)
    near[userStart + i] = static_cast<std::int16_t>(std::clamp(near[userStart + i] + 1.0 * user[i], -32000.0, 32000.0));
  auto history = std::make_shared<FarEndHistory>(static_cast<std::size_t>(rate * 5));
  EchoCanceller canceller(rate, history);
  const auto out = cancel(canceller, *history, near, far);
  // What is left of the user's voice: the output less the user's own samples is the residue.
  double kept = 0, residue = 0;
  for (std::size_t i = 0; i < user.size(); ++i) {
    kept += static_cast<double>(out[userStart + i]) * user[i];
    const double left = out[userStart + i] - user[i];
    residue += left * left;
  }
  double userEnergy = 0;
  for (const std::int16_t s : user) userEnergy += static_cast<double>(s) * s;
  EXPECT_GT(kept / userEnergy, 0.7) << "the user's voice was taken with the echo";
  EXPECT_LT(10 * std::log10(residue / userEnergy), -6) << "the echo stayed under the user's voice";
}

// The user's quieter sounds over a loud remote side, 10 dB under the echo, `early` and `late`
// into the call (3 s and 22 s; 5 s and 22 s after the echo path moves, when it does); and the
// echo alone before the first, to show what the gate leaves of the echo.
struct QuietUserCall {
  std::size_t early, late;
  std::vector<std::int16_t> far, user = talk(2.5, 2), near, out;
  double gain = std::pow(10.0, -10.0 / 20);

  // `clipped`: the speakers clip the loud echo softly, which leaves residue no linear filter
  // takes. `pathMovesAt`: from this sample on, the echo comes 250 ms late rather than 120 ms.
  // `ppm`: the microphone's clock that much faster than the speakers'.
  explicit QuietUserCall(const EchoCanceller::Settings& settings, bool clipped = false, std::size_t pathMovesAt = 0,
                         double ppm = 0)
      : early(pathMovesAt + (pathMovesAt > 0 ? 5 : 3) * 16000), late(pathMovesAt + 22 * 16000), far(talk(26 + pathMovesAt / rate, 1)) {
    near = echoOf(far, 120 * 16, 0, ppm);
    if (pathMovesAt > 0) {
      const auto moved = echoOf(far, 250 * 16, 0);
      std::copy(moved.begin() + static_cast<std::ptrdiff_t>(pathMovesAt), moved.end(),
                near.begin() + static_cast<std::ptrdiff_t>(pathMovesAt));
    }
    if (clipped)
      for (std::int16_t& s : near) s = static_cast<std::int16_t>(std::lround(6000 * std::tanh(s / 6000.0)));
    for (const std::size_t start : {early, late})
      for (std::size_t i = 0; i < user.size(); ++i)
        near[start + i] = static_cast<std::int16_t>(std::clamp(near[start + i] + gain * user[i], -32000.0, 32000.0));
    auto history = std::make_shared<FarEndHistory>(static_cast<std::size_t>(rate * 5));
    EchoCanceller canceller(rate, history, settings);
    out = cancel(canceller, *history, near, far);
  }
  // The share of the user's voice in the output from `start`.
  double kept(std::size_t start) const {
    double along = 0, energy = 0;
    for (std::size_t i = 0; i < user.size(); ++i) {
      along += static_cast<double>(out[start + i]) * gain * user[i];
      energy += gain * user[i] * gain * user[i];
    }
    return along / energy;
  }
  // How much quieter the output is than the microphone over the echo alone, the 1.5 s before
  // `early`.
  double echoTakenOff() const { return echoTakenOff(early - 24000, 24000); }
  double echoTakenOff(std::size_t from, std::size_t length) const {
    return decibels(std::span(near).subspan(from, length)) - decibels(std::span(out).subspan(from, length));
  }
};

// At a call's start the filter has learnt the echo from the frames held, and leaves little of it
// below 1 kHz, where the user's voice lies: the user's quieter sounds come through there, while
// what the filter leaves of a clipped echo (which follows the echo) is still quieted. Once the
// filter has cancelled 10 s of the call, the gate quiets only what lies 14 dB under the echo.
// Where two sound cards' clocks drift, the echo moves away from where the filter learnt it, and
// what it leaves in the low band grows with each second (on bench/echo_bench's calls with 100 ppm
// of drift, remote words then came through under "you"): once the filter's main tap has moved,
// the low band no longer judges. Measured: 0.75 of the user kept 3 s into the call (0.41 without
// the low band) and 0.93 at 22 s; of the clipped echo alone after the user's words, 32.9 dB
// taken off (17.6 dB when the low band let through what follows the echo too); with 20 ppm of
// drift, 0.68 of the user kept 3 s in (0.80 with the low band judging on).
TEST(EchoCancellerTest, TheUsersQuietSoundsComeThroughAtACallsStartAndOnceTheFilterHasLearntTheCall) {
  const QuietUserCall call{EchoCanceller::Settings{}};
  ASSERT_EQ(call.out.size(), call.near.size());
  EXPECT_GT(call.kept(call.early), 0.65) << "the gate quieted the user's sounds at the call's start";
  EXPECT_GT(call.kept(call.late), 0.7) << "the gate quieted the user's sounds over a call the filter had learnt";
  const QuietUserCall clipped(EchoCanceller::Settings{}, /*clipped=*/true);
  EXPECT_GT(clipped.echoTakenOff(6 * 16000, 3 * 16000), 25) << "the residue of a clipped echo came through at the call's start";
  const QuietUserCall drifting(EchoCanceller::Settings{}, /*clipped=*/false, /*pathMovesAt=*/0, /*ppm=*/20);
  EXPECT_LT(drifting.kept(drifting.early), 0.74) << "the low band judged on an echo that had moved";
}

// 12 s into a call the echo path moves, and the filter learns it afresh. Telling the user's voice
// from residue, the gate lets the user's quieter sounds through 5 s after the move, while it
// learns, and the residue of the echo alone, which rises and falls with the echo, is still
// quieted. (The speakers clip, so that the filter leaves residue.) Measured: 0.97 of the user kept
// and 24.5 dB of the echo alone taken off; without telling them apart 0.74 and 24.5 dB; with the
// gate's lower threshold throughout 0.98 and 12.3 dB.
TEST(EchoCancellerTest, WhileTheFilterLearnsAMovedEchoTheUsersQuietSoundsComeThrough) {
  const QuietUserCall call(EchoCanceller::Settings{}, /*clipped=*/true, /*pathMovesAt=*/12 * 16000);
  ASSERT_EQ(call.out.size(), call.near.size());
  EXPECT_GT(call.kept(call.early), 0.9) << "the gate quieted the user's sounds while the filter learnt";
  EXPECT_GT(call.echoTakenOff(), 20) << "the gate let the residue of the echo alone through";
}

// At a call's start the microphone waits, once the far end plays, for the first measured echo
// path (a second of the far end), and is then cancelled from its first echo; until the far end
// plays, and after the wait, nothing waits.
TEST(EchoCancellerTest, ACallsFirstEchoWaitsForItsPathAndIsCancelled) {
  // A second of the user alone, then the far end talks with its echo 250 ms late.
  const auto user = talk(1, 2), remote = talk(7, 1);
  std::vector<std::int16_t> far(user.size(), 0);
  far.insert(far.end(), remote.begin(), remote.end());
  auto near = echoOf(far, 250 * 16, -3);
  for (std::size_t i = 0; i < user.size(); ++i) near[i] = user[i];
  auto history = std::make_shared<FarEndHistory>(static_cast<std::size_t>(rate * 5));
  EchoCanceller canceller(rate, history);
  std::vector<std::int16_t> out;
  const auto keep = [&out](std::span<const std::int16_t> s) { out.insert(out.end(), s.begin(), s.end()); };
  std::size_t longestWait = 0, waitBeforeTheFarEnd = 0;
  for (std::size_t pos = 0; pos < near.size(); pos += 160) {
    history->append(std::span(far).subspan(pos, 160));
    canceller.process(std::span(near).subspan(pos, 160), keep);
    const std::size_t waiting = pos + 160 - out.size();
    longestWait = std::max(longestWait, waiting);
    if (pos + 160 <= user.size()) waitBeforeTheFarEnd = std::max(waitBeforeTheFarEnd, waiting);
  }
  canceller.flush(keep);
  ASSERT_EQ(out.size(), near.size());
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 16000, near.begin())) << "the user alone was changed";
  EXPECT_LE(waitBeforeTheFarEnd, 160u) << "the user alone waited";
  // (A first measurement needs a second of the far end: the wait is at least half of that.)
  EXPECT_GE(longestWait, 8000u) << "the microphone did not wait for the echo path";
  EXPECT_LE(longestWait, 2 * 16000u + 160) << "the wait outlasted its bound";
  // The echo's first second, from when it begins at 1.25 s.
  const auto first = [](const std::vector<std::int16_t>& samples) { return decibels(std::span(samples).subspan(20000, 16000)); };
  EXPECT_LT(first(out), first(near) - 20) << "the call's first echo: " << first(near) << " dB, " << first(out) << " dB left";
}

// The server's latencies say the echo comes `seedMs` late; it comes `delayMs` late.
std::shared_ptr<StreamClocks> clocksSaying(double seedMs) {
  auto clocks = std::make_shared<StreamClocks>();
  clocks->microphoneStarted(100.0);
  clocks->farEndStarted(100.0 + seedMs / 1000);
  return clocks;
}

using PathReports = std::vector<std::pair<int, EchoCanceller::PathSource>>;

// The canceller's output for a call whose server latencies `clocks` give (none: nullptr); the
// echo paths it takes up go to `reports` when given.
std::vector<std::int16_t> cancelCall(const std::vector<std::int16_t>& near, const std::vector<std::int16_t>& far,
                                     std::shared_ptr<StreamClocks> clocks, PathReports* reports = nullptr) {
  auto history = std::make_shared<FarEndHistory>(static_cast<std::size_t>(rate * 5));
  EchoCanceller::PathReport report;
  if (reports)
    report = [reports](int samples, EchoCanceller::PathSource source) { reports->emplace_back(samples, source); };
  EchoCanceller canceller(rate, history, EchoCanceller::Settings{}, std::move(clocks), std::move(report));
  return cancel(canceller, *history, near, far);
}

// Speakers that face away from the microphone: the echo's direct path comes 12 ms before its
// loudest reflection (a voice's pitch period does the same to the delay measured on a voice), and
// the measured delay is the reflection's. The filter starts early enough to hold the direct path
// too, from the call's first echo to its last.
TEST(EchoCancellerTest, AnEchoWhoseLoudestPathIsAReflectionIsCancelledWhole) {
  const auto far = talk(8);
  const auto near = echoOf(far, 50 * 16, -3, 0, {{0, 0.5}, {192, 1.0}, {420, 0.2}});
  PathReports reports;
  const auto out = cancelCall(near, far, nullptr, &reports);
  ASSERT_EQ(out.size(), near.size());
  ASSERT_FALSE(reports.empty());
  EXPECT_GT(reports[0].first, 50 * 16 + 96) << "the delay measured was not the reflection's: the case is not shown";
  const auto level = [](const std::vector<std::int16_t>& samples, std::size_t from, std::size_t length) {
    return decibels(std::span(samples).subspan(from, length));
  };
  EXPECT_LT(level(out, 0, 16000), level(near, 0, 16000) - 20) << "the call's first second";
  EXPECT_LT(level(out, out.size() - 48000, 48000), level(near, near.size() - 48000, 48000) - 20) << "the call's last 3 s";
}

TEST(EchoCancellerTest, TheServersDelayIsConfirmedByTheMeasurement) {
  const auto far = talk(8);
  const auto near = echoOf(far, 150 * 16, -3);
  PathReports reports;
  const auto seeded = cancelCall(near, far, clocksSaying(143), &reports);
  const auto measuredOnly = cancelCall(near, far, nullptr);
  // The call's first second, from 0.7 s, is cancelled either way: the microphone waited for the
  // measured delay, and the filter learnt the echo from what it held.
  const auto early = [](const std::vector<std::int16_t>& samples) { return decibels(std::span(samples).subspan(11200, 4800)); };
  EXPECT_LT(early(seeded), early(near) - 20) << "the call's start: " << early(near) << " dB of echo, " << early(seeded)
                                             << " dB left with the server's delay, " << early(measuredOnly)
                                             << " dB without";
  EXPECT_LT(early(measuredOnly), early(near) - 20) << "the call's start: " << early(near) << " dB of echo, "
                                                   << early(measuredOnly) << " dB left without the server's delay";
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0].second, EchoCanceller::PathSource::serverLatencies);
  EXPECT_EQ(reports[0].first, 143 * 16);
  EXPECT_EQ(reports[1].second, EchoCanceller::PathSource::measured);
  EXPECT_NEAR(reports[1].first, 150 * 16, 32);
  EXPECT_EQ(reports.size(), 2u) << "the filter moved although the server's delay put it on the echo";
}

TEST(EchoCancellerTest, AWrongServerDelayGivesWayToTheMeasuredOne) {
  const auto far = talk(8);
  const auto near = echoOf(far, 250 * 16, -3);
  auto history = std::make_shared<FarEndHistory>(static_cast<std::size_t>(rate * 5));
  EchoCanceller canceller(rate, history, EchoCanceller::Settings{}, clocksSaying(20));
  const auto out = cancel(canceller, *history, near, far);
  ASSERT_EQ(out.size(), near.size());
  // The filter found nothing to take on the wrong one: the microphone waited for the measured
  // delay, on which its first second is cancelled too.
  EXPECT_LT(decibels(std::span(out).first(16000)), decibels(std::span(near).first(16000)) - 20);
  ASSERT_TRUE(canceller.delay());
  EXPECT_NEAR(canceller.delay()->samples, 250 * 16, 32);
  const std::size_t last = out.size() - 48000;
  EXPECT_LT(decibels(std::span(out).subspan(last)), decibels(std::span(near).subspan(last)) - 20);
}

// A delay from the server's latencies a little outside the delays searched (PipeWire's monitor
// reads short) is reported, and the filter does not start on it: the canceller finds the echo as
// it does without the server's latencies.
TEST(EchoCancellerTest, AServerDelayOutOfRangeIsReportedAndNotStartedOn) {
  const auto far = talk(8);
  const auto near = echoOf(far, 100 * 16, -3);
  PathReports reports;
  EXPECT_EQ(cancelCall(near, far, clocksSaying(-70), &reports), cancelCall(near, far, nullptr));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], std::make_pair(-70 * 16, EchoCanceller::PathSource::serverLatenciesOutOfRange));
  EXPECT_EQ(reports[1].second, EchoCanceller::PathSource::measured);
  EXPECT_NEAR(reports[1].first, 100 * 16, 32);
}

// On a loaded machine one stream started 1.25 s before the other: a far-end sample n sounds in the
// microphone's n + (the far end's start − the microphone's) + the room's 150 ms, far outside the
// span the delay is looked for in when the streams start together. The server's latencies tell
// how far apart they started, each once its stream has settled (half a second in), and the call
// is cancelled from its first echo as any other.
// How far apart the two streams started (the far end's start less the microphone's), and what the
// server's latencies said of it.
struct StreamStarts {
  int apartMs;
  int toldMs;
};

class StreamsApartTest : public ::testing::TestWithParam<StreamStarts> {};

TEST_P(StreamsApartTest, TheCallIsCancelled) {
  const int apart = GetParam().apartMs * 16, told = GetParam().toldMs * 16, room = 150 * 16;
  const auto far = talk(9);
  auto near = echoOf(far, apart + room, -3);
  if (apart < 0) near.resize(far.size() + static_cast<std::size_t>(apart));
  auto history = std::make_shared<FarEndHistory>(static_cast<std::size_t>(rate * 5));
  auto clocks = std::make_shared<StreamClocks>();
  constexpr std::size_t settled = 8000;
  PathReports reports;
  EchoCanceller canceller(rate, history, EchoCanceller::Settings{}, clocks,
                          [&reports](int samples, EchoCanceller::PathSource source) { reports.emplace_back(samples, source); });
  std::vector<std::int16_t> out;
  const auto keep = [&out](std::span<const std::int16_t> s) { out.insert(out.end(), s.begin(), s.end()); };
  // The far end comes as the microphone does, from its own start: sample n with the microphone's
  // n + apart. The latencies are told half a second into each stream, as the server tells them.
  std::int64_t farEnd = 0;
  for (std::size_t pos = 0; pos + 160 <= near.size(); pos += 160) {
    const std::int64_t farNow = std::min<std::int64_t>(static_cast<std::int64_t>(far.size()), static_cast<std::int64_t>(pos) + 160 - apart);
    if (farNow > farEnd) {
      history->append(std::span(far).subspan(static_cast<std::size_t>(farEnd), static_cast<std::size_t>(farNow - farEnd)));
      if (farEnd < static_cast<std::int64_t>(settled) && farNow >= static_cast<std::int64_t>(settled))
        clocks->farEndStarted(100.0 + told / rate);
      farEnd = farNow;
    }
    if (pos == settled) clocks->microphoneStarted(100.0);
    canceller.process(std::span(near).subspan(pos, 160), keep);
  }
  canceller.flush(keep);
  ASSERT_EQ(out.size(), near.size() / 160 * 160);
  ASSERT_TRUE(canceller.delay()) << "no echo delay was measured";
  EXPECT_NEAR(canceller.delay()->samples, apart + room, 32);
  ASSERT_FALSE(reports.empty());
  const auto source = std::abs(told) > 2000 * 16 ? EchoCanceller::PathSource::serverLatenciesTooFarOff
                                                 : EchoCanceller::PathSource::serverLatenciesOutOfRange;
  EXPECT_EQ(reports[0], std::make_pair(told, source));
  // Told right, or so far off that they are not used, the call is cancelled from its first echo;
  // told wrong, once the wait at its start has found no echo where they said.
  const auto firstEcho = static_cast<std::size_t>(std::max(0, apart + room));
  if (told == apart || source == EchoCanceller::PathSource::serverLatenciesTooFarOff) {
    EXPECT_LT(decibels(std::span(out).subspan(firstEcho, 16000)), decibels(std::span(near).subspan(firstEcho, 16000)) - 20)
        << "the call's first echo came through";
  }
  const std::size_t last = out.size() - 48000;
  EXPECT_LT(decibels(std::span(out).subspan(last)), decibels(std::span(near).subspan(last)) - 20);
}

// The far end's stream first, the microphone's first, and latencies that are wrong: saying the
// microphone's stream started first when the two started together, and saying the streams
// started further apart than the far end's history could cover.
INSTANTIATE_TEST_SUITE_P(Starts, StreamsApartTest,
                         ::testing::Values(StreamStarts{-1250, -1250}, StreamStarts{1250, 1250}, StreamStarts{1900, 1900},
                                           StreamStarts{0, 900}, StreamStarts{0, 2500}),
                         [](const auto& info) {
                           const auto name = [](int ms) { return (ms < 0 ? "farEndFirstBy" : "microphoneFirstBy") + std::to_string(std::abs(ms)) + "ms"; };
                           const StreamStarts starts = info.param;
                           return starts.apartMs == starts.toldMs ? name(starts.apartMs)
                                                                  : "together" + std::string(starts.toldMs > 2000 ? "ToldTooFarOff" : "ToldMicrophoneFirst");
                         });

TEST(EchoCancellerTest, WithAHeadsetTheServersDelayLapsesAndTheMicrophonePassesUnchanged) {
  const auto far = talk(8, 1), near = talk(8, 2);
  auto history = std::make_shared<FarEndHistory>(static_cast<std::size_t>(rate * 5));
  EchoCanceller canceller(rate, history, EchoCanceller::Settings{}, clocksSaying(100));
  const auto out = cancel(canceller, *history, near, far);
  ASSERT_EQ(out.size(), near.size());
  // Three seconds of the far end playing without an echo to measure end the server's delay.
  const std::size_t lapsed = 16000 * 6;
  EXPECT_TRUE(std::equal(out.begin() + lapsed, out.end(), near.begin() + lapsed));
  EXPECT_EQ(canceller.delay(), std::nullopt);
  // Before, the filter found nothing to take away: the user's voice passed all but unchanged.
  std::vector<std::int16_t> changed(lapsed);
  for (std::size_t i = 0; i < lapsed; ++i) changed[i] = static_cast<std::int16_t>(out[i] - near[i]);
  EXPECT_LT(decibels(changed), decibels(std::span(near).subspan(0, lapsed)) - 20);
}

}  // namespace
}  // namespace vozeraz
