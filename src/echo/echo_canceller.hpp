#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "echo/echo_delay.hpp"
#include "echo/far_end_history.hpp"
#include "echo/stream_clocks.hpp"
#include "echo/residue_gate.hpp"

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace vozeraz {

// Cancels the echo of a call's far end (the system audio) from the microphone, for the
// recogniser: a call on laptop speakers otherwise writes the remote side twice, once under
// "you". The steps, per 10 ms frame:
// - alignment: the audio server's stream latencies give a first echo delay (StreamClocks), so
//   that cancelling starts with the call; every second while the far end plays, the delay is
//   estimated from the last seconds of both (estimateEchoDelay), up to maxDelayMs (and as far
//   around the delay the latencies give, when the streams started apart), and the filter
//   moves when the echo leaves the span it cancels; the reference is the far end that many
//   samples earlier. Two sound cards drift apart (±100 ppm is common): the slope of where the
//   filter's main tap sits over the last seconds is the drift, and the reference is read at the
//   drifted rate, interpolated, so that the filter need not learn the echo again and again;
// - the call's start: from the far end's first sound the microphone waits (at most 2 s, once) for
//   the first measured delay, and the filter first learns the echo from the frames it held, so
//   that the call's first remote words are cancelled like the rest (they leaked before), and is
//   then put where what it learnt shows the echo's direct path (a measured delay can be that of
//   a louder reflection, or a pitch period late);
// - cancelling, only while an echo path is known (a confident delay within the last seconds):
//   speexdsp's linear adaptive filter keeps the user's words (WebRTC's canceller, measured in
//   bench/echo_bench, took them whenever the far end talked);
// - the residue: what the filter leaves of the echo, where the far end's echo estimate explains
//   it over the frames around, is made quiet (ResidueGate), so that it is not recognised; the
//   user speaking over the far end is louder than that and passes, quiet sounds included (more of
//   them once the filter has learnt the call, or where what is left does not rise and fall with
//   the echo, when the gate's bar is lower).
// Without a far end to cancel (a headset, the remote side silent) the microphone passes unchanged.
// One thread: the microphone channel's.
class EchoCanceller {
 public:
  struct Settings {
    // The longest echo delay looked for (and as much after the delay the server's latencies
    // give): Bluetooth speakers and large server buffers put the echo up to half a second late
    // (bench/echo_bench: at 500 ms every remote word leaked under "you" while this was 400).
    int maxDelayMs = 600;
    int minDelayMs = -50;   // the far end's capture may lag its echo a little
    double confidentCorrelation = 0.45;  // the echoes of flite voices measured 0.55 to 0.8
    // speexdsp's residual echo suppressor after the filter: 21 / 134 with the gate, but it let
    // remote words through where nothing drifts, where the gate alone let none.
    bool residualSuppression = false;
    // The residue gate: it quiets frames where what the filter left is this much below the echo
    // estimate, over this much each side of a frame. bench/echo_bench (tuning set, remote words
    // leaked / errors in 250 words of double talk, when the drifting rows' clock still started
    // again with each sentence) chose −6 dB over ±150 ms: 25 / 138, against 24 / 160 for 0 dB
    // frame by frame, 21 / 146 for −3 dB over ±100 ms, 37 / 141 for −10 dB. NaN: off (the learnt
    // gate below too).
    double gateDecibels = -6;
    int gateReachMs = 150;
    // Once the filter has learnt the call (it has cancelled learntAfterSeconds of the far end's
    // sound since it last started learning), the gate quiets only what lies learntGateDecibels
    // below the echo estimate: what a learnt filter leaves is far below the echo, and the user's
    // quieter sounds over the remote side are not. bench/echo_bench, Whisper base, the held-out
    // set (the user speaking over the remote side, errors in 322 words; remote words leaked once
    // the call was heard): −6 dB 159 / 0, −10 dB 105 / 0, −14 dB 33 / 0, no gate 12 / 47; but at
    // a call's start −14 dB leaked 17 words of the tuning set's (−6: 4). The same as gateDecibels,
    // or an infinite learntAfterSeconds: the gate stays as it starts.
    double learntGateDecibels = -14;
    double learntAfterSeconds = 10;
    // The user talking over the far end while the filter learns the call again (after a move,
    // once the call has been heard learntAfterSeconds): where what the filter left does not rise
    // and fall with the echo estimate (their log energies over the gate's span correlate under
    // this), the gate judges by learntGateDecibels (ResidueGate). NaN: off. Not at the call's
    // start: there it took fewer of the user's words (bench/echo_bench, Whisper base, each case
    // a call's start, errors in 322 words of the user over the remote side on the held-out set:
    // 183 without it, 108 at 0.3, 83 at 0.5, 69 at 0.7, 52 at 0.8), but let the residue of a
    // filter that had learnt from 2 s through (remote words leaked: tuning set 4 → 9 at 0.7, 18
    // at 0.8; held-out-3, which chose nothing, 0 → 19). Once the call is heard, on the bench's
    // calls, base: errors in the user's words over the remote side 33 → 29 (held out), 75 → 68
    // (held-out-3), 0 → 0 (tuning set, held-out-2); no remote word leaked, as before.
    double doubleTalkCorrelation = 0.7;
    // At a call's start, while the filter learnt from the frames held cancels an echo that has
    // not moved: the user's voice over the remote side, told by the low band (ResidueGate): a
    // frame passes where what the filter left does not follow the echo and what it left below
    // 1 kHz lies less than this under what it took there. NaN: off, and so it is without
    // doubleTalkCorrelation, which tells what follows the echo. bench/echo_bench, Whisper
    // base, each case a call's start, errors in the user's words over the remote side / remote
    // words leaked: held out (looked into) 183 / 0 → 89 / 0 at −12 dB with the low band alone,
    // 156 / 0 at −10; with its other conditions 103 / 0. held-out-3 (looked into once this
    // leaked): 107 / 0 → 59 / 28 with the low band alone (24 in the rows whose clock drifts;
    // 73 / 10 at −10 dB; a bar on the whole band as well did not stop it); without the check for
    // a moved echo its drifting and 500 ms rows leaked 17; with every condition 70 / 3.
    // held-out-2 (held out) 12 / 0 → 8 / 0; the tuning set 6 / 4 either way.
    double lowBandDecibels = -12;
    // At a call's start: how long the microphone is held, once the far end plays, for the first
    // measured echo path (0: never held), and how many times the filter goes over the frames held
    // to learn the echo before it cancels them. bench/echo_bench (tuning set, each case a call's
    // start, remote words leaked of 419, PocketSphinx): 208 unheld, 230 with 1 pass (Whisper: 191
    // and 4 of 406), 127 with 3, 82 with 5, 54 with 8.
    int startHoldMs = 2000;
    int heldLearningPasses = 8;
    // The filter starts this long before a measured delay, so that the echo's direct path falls
    // inside it when the delay measured is that of a louder reflection after it, or of the same
    // sound a voice's pitch period later (a low voice's first measurement here was 12 ms late,
    // and with 8 ms its whole sentence leaked). At a call's start, when a measured delay ends
    // the wait, what the filter learns from the frames held shows where the echo begins: it is
    // put 8 ms before that (never later than 8 ms before the measured delay, never earlier than
    // this margin), and later moves keep that lead over the measured delay.
    double pathMarginMs = 24;
    bool enabled = true;
  };

  // Where the echo path the filter works on came from, for reports; or the server's latencies
  // gave a delay outside minDelayMs to maxDelayMs, which the filter does not start on
  // (PipeWire's monitor latencies have read up to 70 ms short on a loaded machine here), but
  // around which the delay is searched for (the streams may have started seconds apart); or one
  // more than 2 s off, which is not used at all.
  enum class PathSource { serverLatencies, serverLatenciesOutOfRange, serverLatenciesTooFarOff, measured };
  // Called on the canceller's thread when the filter takes an echo path, or a delay from the
  // server's latencies is not started on: the delay in samples.
  using PathReport = std::function<void(int delaySamples, PathSource source)>;

  // `clocks`, when given, seeds the echo path from the server's latencies.
  EchoCanceller(double sampleRateHz, std::shared_ptr<const FarEndHistory> farEnd, Settings settings,
                std::shared_ptr<const StreamClocks> clocks = nullptr, PathReport report = nullptr);
  EchoCanceller(double sampleRateHz, std::shared_ptr<const FarEndHistory> farEnd)
      : EchoCanceller(sampleRateHz, std::move(farEnd), Settings{}) {}
  ~EchoCanceller();
  EchoCanceller(const EchoCanceller&) = delete;
  EchoCanceller& operator=(const EchoCanceller&) = delete;

  // Receives the microphone's samples after cancelling, in order.
  using Deliver = std::function<void(std::span<const std::int16_t> samples)>;

  // Takes the microphone's next samples. A frame waits (at most holdMs) for the far end it is
  // cancelled against, without which it passes as it is; while the far end plays, a cancelled
  // frame also waits for the gateReachMs after it. At a call's start, from the far end's first
  // sound until an echo path is measured, frames wait at most startHoldMs, once: a first
  // measurement takes a second of the far end, and without the wait the call's first remote
  // words reached the recogniser uncancelled.
  void process(std::span<const std::int16_t> near, const Deliver& deliver);

  // Hands out every sample still held, the input having ended.
  void flush(const Deliver& deliver);

  // The echo delay last estimated with confidence, for reports.
  std::optional<EchoDelay> delay() const { return delay_; }
  // How many frames were cancelled and made quiet, for reports and measurements.
  std::size_t cancelledFrames() const { return cancelledFrames_; }
  std::size_t gatedFrames() const { return gate_.gatedFrames(); }

 private:
  static constexpr int holdMs = 200;

  bool echoPathKnown() const;
  bool seedCancels() const;
  bool holdsForAPath(std::int64_t index);
  void endStartHold();
  void learnFromHeldFrames();
  void goOverHeldFrames();
  void moveFilter(int predelay);
  int msToSamples(double ms) const;
  int pathMarginSamples() const;
  std::vector<std::int32_t> impulseResponse() const;
  std::optional<int> echoStartInFilter() const;
  std::optional<double> mainTapInFilter() const;
  bool heldFilterHolds(std::size_t frameSamples);
  void seedFromClocks();
  void processFrame(std::int64_t index, std::span<std::int16_t> frame, const Deliver& deliver);
  bool readReference(std::int64_t index, std::span<std::int16_t> out);
  void estimateDelay();
  void trackDrift();

  const double sampleRateHz_;
  const std::size_t frameSamples_;
  const Settings settings_;
  std::shared_ptr<const FarEndHistory> farEnd_;
  std::shared_ptr<const StreamClocks> clocks_;
  PathReport report_;
  // The echo delays searched, in samples: Settings::minDelayMs to maxDelayMs, moved or widened by
  // the delay the server's latencies give (seedFromClocks), and from minDelayMs again once the
  // wait at a call's start is over (endStartHold). Also how soon the far end's first sound can
  // reach the microphone.
  int searchedEarliest_, searchedLatest_;
  struct EchoDelete {
    void operator()(SpeexEchoState_* state) const noexcept;
  };
  struct PreprocessDelete {
    void operator()(SpeexPreprocessState_* state) const noexcept;
  };
  std::unique_ptr<SpeexEchoState_, EchoDelete> echo_;
  std::unique_ptr<SpeexPreprocessState_, PreprocessDelete> preprocess_;

  std::vector<std::int16_t> pending_;   // near samples not yet a whole frame, or waiting for the far end
  std::int64_t nearIndex_ = 0;          // the index of pending_[0]
  std::deque<std::int16_t> recentNear_;  // the last seconds of the microphone, for estimating the delay
  std::int64_t sinceEstimate_ = 0;
  std::optional<EchoDelay> delay_;
  std::optional<int> measuredLead_;     // a measured delay less the filter's start, once learnt
  std::int64_t delayAge_ = 0;           // samples since the delay was last confirmed
  bool seeded_ = false;                 // the filter works on the server's delay, none measured yet
  bool seedTaken_ = false;              // the server's delay was looked at (once)
  bool seedHeard_ = false;              // the far end has played since
  double seedNear_ = 0, seedLeft_ = 0;  // the microphone's energy, and the filter's output's, on it
  int filterDelay_ = 0;                 // the pre-delay the filter runs with
  std::optional<int> proposedDelay_;    // a new pre-delay, waiting for the next estimate to agree
  // Drift between the two sound cards: the reference is read `driftOffset_` samples further back
  // than the pre-delay, an offset that grows by `drift_` per microphone sample. Both follow where
  // the filter's main tap moves (driftPoints_: the microphone's index, the echo's position).
  double drift_ = 0;
  double driftOffset_ = 0;
  std::deque<std::pair<double, double>> driftPoints_;
  std::vector<std::int16_t> around_;    // the far end a frame's reference is interpolated from
  // The call's start: where the far end first played (its index), found by scanning what it has
  // appended so far; whether frames are held for a first path, and whether that wait is over.
  std::optional<std::int64_t> farFirstPlayed_;
  std::int64_t farScanned_ = 0;
  bool holding_ = false;
  bool startHoldOver_ = false;
  ResidueGate gate_;
  // The far end's sound the filter has cancelled since it last moved (and so started learning
  // afresh), in samples, not counting the passes over frames held; and whether the gate is at
  // Settings::learntGateDecibels for it. (speexdsp's own reset of a filter gone wrong is not seen
  // here.) The same since the call's start, and whether the gate's double-talk threshold is at
  // Settings::learntGateDecibels for it.
  std::int64_t learntSamples_ = 0;
  bool gateLearnt_ = false;
  std::int64_t callHeardSamples_ = 0;
  bool callHeard_ = false;
  bool learntFromHeld_ = false;  // the filter learnt from the frames held at the call's start, not moved since
  std::optional<double> heldTap_;  // where its main tap was in it then
  std::int64_t sinceTapCheck_ = 0;
  std::size_t cancelledFrames_ = 0;
  std::vector<std::int16_t> far_, out_;  // one frame each, kept to spare an allocation per frame
  // A second-order low-pass filter (a biquad), run on the microphone and on what the filter left,
  // for the gate's low band.
  struct LowPass {
    double b0, b1, b2, a1, a2;
    double z1 = 0, z2 = 0;
    LowPass(double edgeHz, double sampleRateHz);
    double run(double x);
    void reset();
  };
  LowPass lowNear_, lowLeft_;
};

}  // namespace vozeraz
