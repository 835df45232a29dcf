#include "echo/echo_canceller.hpp"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

namespace vozeraz {
namespace {

// The filter's length: 128 ms of echo path after the pre-delay (the direct path a few ms to
// Settings::pathMarginMs in, the rest the room's reverberation).
constexpr double filterSeconds = 0.128;
// The microphone an estimate of the delay looks at (the shortest a first estimate takes, the
// most any takes), and how often it is estimated: often until an echo path is found, so that
// little of a call's first remote words gets through.
constexpr double shortestEstimateSeconds = 1.0;
constexpr double estimateSeconds = 2.0;
constexpr double keptNearSeconds = 3.0;
constexpr double estimateEverySeconds = 1.0;
constexpr double searchEverySeconds = 0.25;
// How long an echo path stays known without being confirmed.
constexpr double echoPathSeconds = 10.0;
// A delay from the server's latencies holds until a confident measurement, for as long as the far
// end plays this long without one, and at most this long into the call (two sound cards drift,
// and the streams' numbering may slip: it is a start, not a measurement).
constexpr double seededPathSeconds = 3.0;
constexpr double seedLifetimeSeconds = 60.0;
// The filter cancels an echo whose measured delay lies this far into it (the rest of its 128 ms
// holds the room's reverberation): after the call's start (learnFromHeldFrames) the pre-delay
// moves only when a measured delay leaves this span, as every move makes the filter learn
// again. A delay from the server's latencies is put near its start: speexdsp learns an echo
// early in its filter fastest (an echo 27 ms in was still 40 dB strong half a second into a
// call's first words, one 15 ms in 10 dB, before the filter learnt from the frames held at a
// call's start), and those latencies can be some milliseconds off either way. A measured delay
// is put Settings::pathMarginMs in, or as far in as the call's start learnt.
constexpr double earliestInFilterSeconds = 0.002;
constexpr double latestInFilterSeconds = 0.040;
constexpr double seedInFilterSeconds = 0.010;
// On the server's delay alone there may be no echo at all (a headset): the filter's output is
// taken only once it removes at least this share of the microphone's energy over the last half
// second or so of the far end playing (each frame weighs seedDecay of the one after it).
constexpr double seededKeep = 0.5;
constexpr double seedDecay = 0.98;
// Once the filter has learnt the echo at a call's start, its direct path is put this far into it
// (the measured delay can be a louder reflection's): the first tap within directPathShare of the
// main tap's magnitude, of a filter whose main tap is clear (clearTap times its mean magnitude).
constexpr double directPathMarginSeconds = 0.008;
constexpr double directPathShare = 0.2;
constexpr double clearTap = 20;
// The server's latencies move the delays searched by as much as the streams started apart, up to
// this: the far end's history (5 s) holds the far end of a search that far off, and a latency that
// read further off than this would more likely be wrong.
constexpr double streamsApartSeconds = 2.0;
// A smaller move than this is not worth learning again for.
constexpr double smallestMoveSeconds = 0.004;
// Two measured delays agree within this.
constexpr double agreeSeconds = 0.004;
// Far-end frames below this mean square (about −60 dBFS) play nothing to echo.
constexpr double silentFarEnd = 1000;
// The drift is measured over this many seconds of the filter's main tap, and never taken beyond
// maxDrift (sound cards are within a few hundred ppm of each other).
constexpr std::size_t driftPointsKept = 30;
constexpr std::size_t driftPointsNeeded = 8;
constexpr double maxDrift = 500e-6;
// The gate's low band ends here.
constexpr double lowBandHz = 1000;
// The filter learnt at a call's start is checked this often for an echo that has moved since: its
// main tap more than heldTapMovedSamples away from where it was learnt. Two sound cards' clocks
// that drift 100 ppm apart moved it 0.08 to 3 samples within two seconds on bench/echo_bench's
// calls, one clock 0.02 at most.
constexpr double tapCheckSeconds = 0.25;
constexpr double heldTapMovedSamples = 0.05;

// The Catmull-Rom cubic through four samples, at `t` (0 to 1) between the middle two.
double cubic(double a, double b, double c, double d, double t) {
  return b + 0.5 * t * (c - a + t * (2 * a - 5 * b + 4 * c - d + t * (3 * (b - c) + d - a)));
}

double meanSquare(std::span<const std::int16_t> samples) {
  double sum = 0;
  for (const std::int16_t s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0 : sum / static_cast<double>(samples.size());
}

// Where the filter's main tap is, when it stands clearly above the rest (a filter still learning,
// or that has heard nothing, has none).
std::optional<std::size_t> clearMainTap(const std::vector<std::int32_t>& response) {
  if (response.empty()) return std::nullopt;
  std::size_t peak = 0;
  double total = 0;
  for (std::size_t i = 0; i < response.size(); ++i) {
    total += std::abs(static_cast<double>(response[i]));
    if (std::abs(static_cast<double>(response[i])) > std::abs(static_cast<double>(response[peak]))) peak = i;
  }
  const double top = std::abs(static_cast<double>(response[peak]));
  if (top <= 0 || top < clearTap * total / static_cast<double>(response.size())) return std::nullopt;
  return peak;
}

}  // namespace

void EchoCanceller::EchoDelete::operator()(SpeexEchoState_* state) const noexcept { speex_echo_state_destroy(state); }
void EchoCanceller::PreprocessDelete::operator()(SpeexPreprocessState_* state) const noexcept {
  speex_preprocess_state_destroy(state);
}

EchoCanceller::EchoCanceller(double sampleRateHz, std::shared_ptr<const FarEndHistory> farEnd, Settings settings,
                             std::shared_ptr<const StreamClocks> clocks, PathReport report)
    : sampleRateHz_(sampleRateHz),
      frameSamples_(static_cast<std::size_t>(sampleRateHz / 100)),
      settings_(settings),
      farEnd_(std::move(farEnd)),
      clocks_(std::move(clocks)),
      report_(std::move(report)),
      searchedEarliest_(msToSamples(settings.minDelayMs)),
      searchedLatest_(msToSamples(settings.maxDelayMs)),
      gate_(std::isnan(settings.gateDecibels) ? -std::numeric_limits<double>::infinity() : settings.gateDecibels,
            std::isnan(settings.gateDecibels) ? 0 : static_cast<std::size_t>(std::max(settings.gateReachMs, 0) / 10),
            settings.doubleTalkCorrelation, settings.lowBandDecibels),
      lowNear_(lowBandHz, sampleRateHz),
      lowLeft_(lowBandHz, sampleRateHz) {
  int rate = static_cast<int>(sampleRateHz);
  echo_.reset(speex_echo_state_init(static_cast<int>(frameSamples_), static_cast<int>(filterSeconds * sampleRateHz)));
  speex_echo_ctl(echo_.get(), SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  if (settings_.residualSuppression) {
    preprocess_.reset(speex_preprocess_state_init(static_cast<int>(frameSamples_), rate));
    int off = 0;
    speex_preprocess_ctl(preprocess_.get(), SPEEX_PREPROCESS_SET_DENOISE, &off);
    speex_preprocess_ctl(preprocess_.get(), SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(preprocess_.get(), SPEEX_PREPROCESS_SET_ECHO_STATE, echo_.get());
  }
}

EchoCanceller::~EchoCanceller() = default;

// A Butterworth low-pass (Q = 1/√2) by the bilinear transform.
EchoCanceller::LowPass::LowPass(double edgeHz, double sampleRateHz) {
  const double w = 2 * std::numbers::pi * std::min(edgeHz, 0.45 * sampleRateHz) / sampleRateHz;
  const double alpha = std::sin(w) / std::numbers::sqrt2, c = std::cos(w), a0 = 1 + alpha;
  b0 = b2 = (1 - c) / 2 / a0;
  b1 = (1 - c) / a0;
  a1 = -2 * c / a0;
  a2 = (1 - alpha) / a0;
}

void EchoCanceller::LowPass::reset() { z1 = z2 = 0; }

double EchoCanceller::LowPass::run(double x) {
  const double y = b0 * x + z1;
  z1 = b1 * x - a1 * y + z2;
  z2 = b2 * x - a2 * y;
  return y;
}

void EchoCanceller::process(std::span<const std::int16_t> near, const Deliver& deliver) {
  pending_.insert(pending_.end(), near.begin(), near.end());
  recentNear_.insert(recentNear_.end(), near.begin(), near.end());
  const auto keep = static_cast<std::size_t>(keptNearSeconds * sampleRateHz_);
  if (recentNear_.size() > keep) recentNear_.erase(recentNear_.begin(), recentNear_.end() - static_cast<std::ptrdiff_t>(keep));
  sinceEstimate_ += static_cast<std::int64_t>(near.size());
  if (settings_.enabled && !seedTaken_ && !delay_ && clocks_) seedFromClocks();
  const double every = delay_ ? estimateEverySeconds : searchEverySeconds;
  if (settings_.enabled && sinceEstimate_ >= static_cast<std::int64_t>(every * sampleRateHz_)) {
    sinceEstimate_ = 0;
    estimateDelay();
  }

  // The wait at a call's start ends with its first measured echo path, which first learns from
  // the frames held.
  if (holding_ && delay_) {
    endStartHold();
    learnFromHeldFrames();
    heldTap_ = mainTapInFilter();
    learntFromHeld_ = heldTap_.has_value();
    sinceTapCheck_ = 0;
  } else if (delay_ && !startHoldOver_) {
    endStartHold();  // measured before the far end's first sound started a wait: none comes now
  }

  const auto hold = static_cast<std::int64_t>(holdMs * sampleRateHz_ / 1000);
  const auto startHold = static_cast<std::int64_t>(settings_.startHoldMs * sampleRateHz_ / 1000);
  std::size_t done = 0;
  while (pending_.size() - done >= frameSamples_) {
    const std::int64_t index = nearIndex_ + static_cast<std::int64_t>(done);
    if (holdsForAPath(index)) {
      if (static_cast<std::int64_t>(pending_.size() - done) < startHold) {
        holding_ = true;
        break;
      }
      // No echo path in time (a headset, a far end too quiet to measure): frames pass as they are.
      endStartHold();
    }
    // A frame waits for its far end while the echo path is known, as long as the hold allows.
    if (echoPathKnown() && farEnd_->end() < index - filterDelay_ + static_cast<std::int64_t>(frameSamples_) &&
        static_cast<std::int64_t>(pending_.size() - done) < hold)
      break;
    processFrame(index, std::span(pending_.data() + done, frameSamples_), deliver);
    done += frameSamples_;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
  nearIndex_ += static_cast<std::int64_t>(done);
}

void EchoCanceller::flush(const Deliver& deliver) {
  gate_.flush(deliver);
  if (!pending_.empty()) deliver(pending_);
  nearIndex_ += static_cast<std::int64_t>(pending_.size());
  pending_.clear();
}

// Whether the frame at `index` waits for the call's first measured echo path: the far end has
// played (up to the frame, lags included; at all, while the server's latencies have not told the
// streams' offset) and no path is measured yet. (A delay from the server's
// latencies waits too: it is often off, and the filter on it cancels nothing until it has
// learnt; when the wait ends without a measurement, the filter goes on with it.)
bool EchoCanceller::holdsForAPath(std::int64_t index) {
  if (!settings_.enabled || settings_.startHoldMs <= 0 || startHoldOver_ || delay_) return false;
  // Until the server's latencies have come (each stream's half a second in), the two streams'
  // offset is not known: any far-end sound may echo next.
  const bool offsetUnknown = clocks_ && !seedTaken_;
  if (!farFirstPlayed_) {
    // From the far end that can still echo into the microphone: the longest delay before it, once
    // the offset is known (a far end that started later is scanned from its first sample).
    const std::int64_t end = farEnd_->end();
    if (!offsetUnknown) farScanned_ = std::max(farScanned_, index - static_cast<std::int64_t>(searchedLatest_));
    far_.resize(frameSamples_);
    for (; farScanned_ + static_cast<std::int64_t>(frameSamples_) <= end; farScanned_ += static_cast<std::int64_t>(frameSamples_)) {
      if (farEnd_->read(farScanned_, far_) && meanSquare(far_) > silentFarEnd) {
        farFirstPlayed_ = farScanned_;
        break;
      }
    }
    if (!farFirstPlayed_) return false;
  }
  return offsetUnknown || index + static_cast<std::int64_t>(frameSamples_) > *farFirstPlayed_ + searchedEarliest_;
}

// The wait at a call's start is over, once. Latencies that put the delays searched past the usual
// span may have been wrong (what was measured there then only matched the far end's rhythm): from
// here on the usual span is searched too.
void EchoCanceller::endStartHold() {
  holding_ = false;
  startHoldOver_ = true;
  searchedEarliest_ = std::min(searchedEarliest_, msToSamples(settings_.minDelayMs));
}

// The filter learns the echo from the frames held at the call's start, going over them
// heldLearningPasses times, and then cancels them from the first: speexdsp takes seconds of an
// echo to cancel it well, and a recogniser hears words in what it leaves at first. (Each pass
// starts with speexdsp's own far-end history at the held frames' end: its first 128 ms learn
// little.) It learns first from Settings::pathMarginMs before the measured delay, wherever the
// server's latencies had put it; what it learnt then shows where the echo begins, and the filter
// moves to directPathMarginSeconds before that (the measured delay at least as far in) and
// learns again, as speexdsp learns an echo early in its filter fastest. Later moves keep that
// lead over the measured delay.
void EchoCanceller::learnFromHeldFrames() {
  moveFilter(delay_->samples - pathMarginSamples());
  goOverHeldFrames();
  const std::optional<int> start = echoStartInFilter();
  if (!start) return;
  const auto margin = static_cast<int>(directPathMarginSeconds * sampleRateHz_);
  const int predelay = std::clamp(std::min(filterDelay_ + *start, delay_->samples) - margin, filterDelay_,
                                  std::max(filterDelay_, delay_->samples - margin));
  measuredLead_ = delay_->samples - predelay;
  if (predelay - filterDelay_ < static_cast<int>(smallestMoveSeconds * sampleRateHz_)) return;
  moveFilter(predelay);
  goOverHeldFrames();
}

void EchoCanceller::goOverHeldFrames() {
  std::vector<std::int16_t> near(frameSamples_), far(frameSamples_), out(frameSamples_);
  const double driftOffset = driftOffset_;
  for (int pass = 0; pass < settings_.heldLearningPasses; ++pass) {
    for (std::size_t done = 0; pending_.size() - done >= frameSamples_; done += frameSamples_) {
      const std::int64_t index = nearIndex_ + static_cast<std::int64_t>(done);
      if (!readReference(index, far)) break;
      std::copy_n(pending_.data() + done, frameSamples_, near.data());
      speex_echo_cancellation(echo_.get(), near.data(), far.data(), out.data());
    }
    driftOffset_ = driftOffset;  // each pass, and then the cancelling, start from the first frame
  }
}

// The filter starts `predelay` samples after the far end's and learns the echo afresh.
void EchoCanceller::moveFilter(int predelay) {
  filterDelay_ = predelay;
  learntFromHeld_ = false;
  driftOffset_ = 0;
  driftPoints_.clear();
  speex_echo_state_reset(echo_.get());
  learntSamples_ = 0;
}

int EchoCanceller::msToSamples(double ms) const { return static_cast<int>(ms * sampleRateHz_ / 1000); }

int EchoCanceller::pathMarginSamples() const { return msToSamples(settings_.pathMarginMs); }

std::vector<std::int32_t> EchoCanceller::impulseResponse() const {
  static_assert(std::is_same_v<spx_int32_t, std::int32_t>);
  int size = 0;
  speex_echo_ctl(echo_.get(), SPEEX_ECHO_GET_IMPULSE_RESPONSE_SIZE, &size);
  std::vector<std::int32_t> response(static_cast<std::size_t>(std::max(size, 0)));
  speex_echo_ctl(echo_.get(), SPEEX_ECHO_GET_IMPULSE_RESPONSE, response.data());
  return response;
}

// The first tap of the learnt echo path (its direct path): the earliest within directPathShare
// of the main tap's magnitude. Nothing while the filter has no clear main tap.
std::optional<int> EchoCanceller::echoStartInFilter() const {
  const std::vector<std::int32_t> response = impulseResponse();
  const std::optional<std::size_t> peak = clearMainTap(response);
  if (!peak) return std::nullopt;
  const double top = std::abs(static_cast<double>(response[*peak]));
  for (std::size_t i = 0; i < response.size(); ++i)
    if (std::abs(static_cast<double>(response[i])) >= directPathShare * top) return static_cast<int>(i);
  return std::nullopt;
}

bool EchoCanceller::echoPathKnown() const {
  if (seeded_)
    return delayAge_ < static_cast<std::int64_t>(seededPathSeconds * sampleRateHz_) &&
           nearIndex_ < static_cast<std::int64_t>(seedLifetimeSeconds * sampleRateHz_);
  return delay_ && delayAge_ < static_cast<std::int64_t>(echoPathSeconds * sampleRateHz_);
}

bool EchoCanceller::seedCancels() const { return seeded_ && seedLeft_ < seededKeep * seedNear_; }

// The echo delay the server's latencies imply, taken once, before any is measured. The delays
// searched then take in the span from it + minDelayMs to it + maxDelayMs. One outside minDelayMs
// to maxDelayMs says that the two streams started apart (on a loaded machine, more than a
// second): their samples' numbers then differ by that much more than the room's delay. One over
// maxDelayMs (the microphone's stream started first) leaves only that span searched until the
// wait at a call's start is over: the far end then comes that much later, and a wait from the
// earliest delay of the usual span would begin that much too soon.
void EchoCanceller::seedFromClocks() {
  const auto seconds = clocks_->echoDelaySeconds();
  if (!seconds) return;
  seedTaken_ = true;
  if (!(std::abs(*seconds) <= streamsApartSeconds)) {
    const double samples = std::isfinite(*seconds) ? std::clamp(*seconds * sampleRateHz_, -1e9, 1e9) : 0;
    if (report_) report_(static_cast<int>(samples), PathSource::serverLatenciesTooFarOff);
    return;
  }
  const auto samples = static_cast<int>(std::lround(*seconds * sampleRateHz_));
  const int earliest = msToSamples(settings_.minDelayMs), latest = msToSamples(settings_.maxDelayMs);
  const bool waitsAtTheStart = !startHoldOver_ && settings_.startHoldMs > 0;
  searchedEarliest_ = samples > latest && waitsAtTheStart ? samples + earliest : std::min(earliest, samples + earliest);
  searchedLatest_ = std::max(latest, samples + latest);
  // The far end that can echo at the call's start is looked for from as far back.
  if (!farFirstPlayed_) farScanned_ = std::max<std::int64_t>(0, std::min(farScanned_, nearIndex_ - searchedLatest_));
  if (samples < earliest || samples > latest) {
    if (report_) report_(samples, PathSource::serverLatenciesOutOfRange);
    return;
  }
  seeded_ = true;
  delayAge_ = 0;
  filterDelay_ = samples - static_cast<int>(seedInFilterSeconds * sampleRateHz_);
  if (report_) report_(samples, PathSource::serverLatencies);
}

void EchoCanceller::processFrame(std::int64_t index, std::span<std::int16_t> frame, const Deliver& deliver) {
  far_.resize(frame.size());
  out_.resize(frame.size());
  std::vector<std::int16_t>& far = far_;
  std::vector<std::int16_t>& out = out_;
  const bool echoPath = echoPathKnown();
  // A delay from the server's latencies ages only while the far end plays: it waits for the
  // call's first remote words to be measured against.
  const bool farPlays = seeded_ && echoPath && farEnd_->read(index - filterDelay_, far) && meanSquare(far) > silentFarEnd;
  if (!seeded_ || farPlays) delayAge_ += static_cast<std::int64_t>(frame.size());
  // The filter starts with the far end's first words (from then on it must hear every frame).
  seedHeard_ = seedHeard_ || farPlays;
  if (!settings_.enabled || !echoPath || (seeded_ && !seedHeard_) || !readReference(index, far)) {
    lowNear_.reset();  // the low band starts afresh with the next frame cancelled (a gap)
    lowLeft_.reset();
    gate_.add(frame, 0, false, deliver);
    return;
  }
  speex_echo_cancellation(echo_.get(), frame.data(), far.data(), out.data());
  if (preprocess_) speex_preprocess_run(preprocess_.get(), out.data());
  if (farPlays) {
    seedNear_ = seedNear_ * seedDecay + meanSquare(frame);
    seedLeft_ = seedLeft_ * seedDecay + meanSquare(out);
  }
  if (seeded_ && !seedCancels()) {
    gate_.add(frame, 0, false, deliver);
    return;
  }
  ++cancelledFrames_;
  const bool farSounds = meanSquare(far) > silentFarEnd;
  if (farSounds) {
    learntSamples_ += static_cast<std::int64_t>(frame.size());
    callHeardSamples_ += static_cast<std::int64_t>(frame.size());
  }
  const double learntAfter = settings_.learntAfterSeconds * sampleRateHz_;
  const bool learnt = static_cast<double>(learntSamples_) >= learntAfter;
  const bool heard = static_cast<double>(callHeardSamples_) >= learntAfter;
  if ((learnt != gateLearnt_ || heard != callHeard_) && !std::isnan(settings_.gateDecibels)) {
    gateLearnt_ = learnt;
    callHeard_ = heard;
    gate_.setDecibels(learnt ? settings_.learntGateDecibels : settings_.gateDecibels,
                      heard ? settings_.learntGateDecibels : settings_.gateDecibels);  // (learnt implies heard)
  }
  // The echo estimate is what the filter took away; so below the low band's edge too, while the
  // gate is told the low band (once it is not, it never is again in the call).
  const bool tellLowBand = !heard && !std::isnan(settings_.lowBandDecibels) && heldFilterHolds(frame.size());
  double estimate = 0;
  ResidueGate::LowBand low{0, 0};
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const double removed = static_cast<double>(frame[i]) - out[i];
    estimate += removed * removed;
    if (tellLowBand) {
      const double nearLow = lowNear_.run(frame[i]), leftLow = lowLeft_.run(out[i]);
      low.left += leftLow * leftLow;
      low.estimate += (nearLow - leftLow) * (nearLow - leftLow);
    }
  }
  const auto samples = static_cast<double>(frame.size());
  estimate /= samples;
  low.left /= samples;
  low.estimate /= samples;
  gate_.add(out, estimate, farSounds, deliver, low);
}

// Whether the filter is still the one learnt over and over from the frames held at a call's start,
// on an echo that has not moved since: while it is, and the call has not been heard long, the low
// band tells the user from the echo. A filter that learns as the call goes (after a move, or a
// wait that ended without a path) leaves more of a clipped echo there, one whose echo drifts
// leaves more of it each second, and a call heard is judged by whether what is left follows the
// echo.
bool EchoCanceller::heldFilterHolds(std::size_t frameSamples) {
  if (!learntFromHeld_) return false;
  sinceTapCheck_ += static_cast<std::int64_t>(frameSamples);
  if (sinceTapCheck_ < static_cast<std::int64_t>(tapCheckSeconds * sampleRateHz_)) return true;
  sinceTapCheck_ = 0;
  const std::optional<double> tap = mainTapInFilter();
  learntFromHeld_ = heldTap_ && tap && std::abs(*tap - *heldTap_) <= heldTapMovedSamples;
  return learntFromHeld_;
}

// The far end that reaches the microphone at `index` onwards: `filterDelay_` plus the drift's
// offset earlier, its samples spaced (1 − drift) apart, interpolated.
bool EchoCanceller::readReference(std::int64_t index, std::span<std::int16_t> out) {
  const double first = static_cast<double>(index - filterDelay_) - driftOffset_;
  if (drift_ == 0 && driftOffset_ == 0) return farEnd_->read(index - filterDelay_, out);
  const double step = 1 - drift_;
  const auto base = static_cast<std::int64_t>(std::floor(first)) - 1;
  const double last = first + step * static_cast<double>(out.size() - 1);
  around_.resize(static_cast<std::size_t>(std::floor(last)) - static_cast<std::size_t>(base) + 3);
  if (!farEnd_->read(base, around_)) return false;
  for (std::size_t k = 0; k < out.size(); ++k) {
    const double at = first + step * static_cast<double>(k) - static_cast<double>(base);
    const auto i = static_cast<std::size_t>(at);
    const double v = cubic(around_[i - 1], around_[i], around_[i + 1], around_[i + 2], at - static_cast<double>(i));
    out[k] = static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
  }
  driftOffset_ += drift_ * static_cast<double>(out.size());
  return true;
}

// Where the filter's main tap sits in it, to a fraction of a sample (a parabola through it and its
// neighbours): nothing while it has none.
std::optional<double> EchoCanceller::mainTapInFilter() const {
  const std::vector<std::int32_t> response = impulseResponse();
  const std::optional<std::size_t> found = clearMainTap(response);
  if (!found || *found == 0 || *found + 1 >= response.size()) return std::nullopt;
  const std::size_t peak = *found;
  const double top = std::abs(static_cast<double>(response[peak]));
  const double left = std::abs(static_cast<double>(response[peak - 1])), right = std::abs(static_cast<double>(response[peak + 1]));
  const double curve = left - 2 * top + right;
  const double fraction = curve < 0 ? 0.5 * (left - right) / curve : 0;
  return static_cast<double>(peak) + fraction;
}

// Where the filter's main tap sits now tells where the echo is: followed over the last seconds,
// its slope is the drift.
void EchoCanceller::trackDrift() {
  const std::optional<double> tap = mainTapInFilter();
  if (!tap) return;
  // In the far end's samples before the microphone's.
  driftPoints_.emplace_back(static_cast<double>(nearIndex_), filterDelay_ + driftOffset_ + *tap);
  if (driftPoints_.size() > driftPointsKept) driftPoints_.pop_front();
  if (driftPoints_.size() < driftPointsNeeded) return;
  double meanX = 0, meanY = 0;
  for (const auto& [x, y] : driftPoints_) {
    meanX += x;
    meanY += y;
  }
  meanX /= static_cast<double>(driftPoints_.size());
  meanY /= static_cast<double>(driftPoints_.size());
  double covariance = 0, variance = 0;
  for (const auto& [x, y] : driftPoints_) {
    covariance += (x - meanX) * (y - meanY);
    variance += (x - meanX) * (x - meanX);
  }
  if (variance > 0) drift_ = std::clamp(covariance / variance, -maxDrift, maxDrift);
}

void EchoCanceller::estimateDelay() {
  const int minSamples = searchedEarliest_, maxSamples = searchedLatest_;
  // The last seconds of the microphone whose far end has come, lags included.
  const std::int64_t nearEnd = nearIndex_ + static_cast<std::int64_t>(pending_.size());
  const std::int64_t usableEnd = std::min(nearEnd, farEnd_->end() + minSamples);
  const std::int64_t recentStart = nearEnd - static_cast<std::int64_t>(recentNear_.size());
  const std::int64_t nearStart = std::max(recentStart, usableEnd - static_cast<std::int64_t>(estimateSeconds * sampleRateHz_));
  if (usableEnd - nearStart < static_cast<std::int64_t>(shortestEstimateSeconds * sampleRateHz_)) return;
  const std::vector<std::int16_t> near(recentNear_.begin() + (nearStart - recentStart),
                                       recentNear_.begin() + (usableEnd - recentStart));
  std::vector<std::int16_t> far(near.size() + static_cast<std::size_t>(maxSamples - minSamples));
  if (!farEnd_->read(nearStart - maxSamples, far)) return;
  const auto found = estimateEchoDelay(near, far, sampleRateHz_, minSamples, maxSamples);
  if (!found || found->correlation < settings_.confidentCorrelation) return;
  // A path the server's latencies gave counts as known once the filter cancels on it.
  const bool measuredBefore = delay_.has_value();
  const bool known = measuredBefore || seedCancels();
  delay_ = found;
  delayAge_ = 0;
  const double inFilter = found->samples - (filterDelay_ + driftOffset_);
  const bool outside = inFilter < earliestInFilterSeconds * sampleRateHz_ || inFilter > latestInFilterSeconds * sampleRateHz_;
  const int predelay = found->samples - measuredLead_.value_or(pathMarginSamples());
  // A move makes the filter learn again, and the echo gets through meanwhile: the first echo path
  // is taken at once (unless the server's latencies put the filter on it already), a new one only
  // when the next estimate agrees with it (one estimate of a window that holds a pause, or the
  // user talking over the far end, can be off).
  const bool confirmed = proposedDelay_ && std::abs(predelay - *proposedDelay_) <= agreeSeconds * sampleRateHz_;
  proposedDelay_ = outside ? std::optional<int>(predelay) : std::nullopt;
  seeded_ = false;
  if (outside && (!known || confirmed)) {
    proposedDelay_.reset();
    moveFilter(predelay);
    if (report_) report_(found->samples, PathSource::measured);
    return;
  }
  if (!measuredBefore && report_) report_(found->samples, PathSource::measured);
  trackDrift();
}

}  // namespace vozeraz
