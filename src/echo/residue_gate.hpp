#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <span>
#include <vector>

namespace vozeraz {

// Quiets what is left of the echo after the linear filter, so that the recogniser does not write
// the remote side's words under "you". A frame is made 30 dB quieter when, over the frames around
// it (`reachFrames` each side), the far end's echo estimate explains the energy the filter left:
// the left energy is below the estimate's by more than the threshold the frame was added with
// (`decibels`, or the last setDecibels()). Deciding on a span and not on
// one 10 ms frame keeps the user's quiet sounds (a consonant, the end of a word) spoken over the
// remote side: they sit in a span that the user's voice makes louder than the echo. The frames
// after it are waited for, so the gate adds reachFrames × 10 ms of latency while an echo path is
// known. Frames with nothing to gate (the far end silent) pass in order with the others.
// What the filter leaves of the echo rises and falls with the echo; the user talking over the far
// end does not: where, over the frames around, the log energies left and those of the estimate
// correlate less than `doubleTalkCorrelation`, a frame is judged by the double-talk threshold it
// was added with, when that is lower (NaN correlation: never). An estimate that does not change
// tells nothing. The user's voice fills the low band (its pitch and first formant), where a filter
// that learnt the echo at a call's start cancels it best: where, over the frames around, what is
// left does not follow the estimate and what is left below the low band's edge lies less than
// `lowBandDecibels` under what the filter took there, a frame passes (NaN: never; a clipped echo
// leaves residue there too, which follows the echo). One thread: the microphone channel's.
class ResidueGate {
 public:
  // What the filter left of a frame below the low band's edge, and what it took there (mean
  // squares; nothing taken tells nothing).
  struct LowBand {
    double left, estimate;
  };

  // The double-talk threshold starts as `decibels`.
  ResidueGate(double decibels, std::size_t reachFrames,
              double doubleTalkCorrelation = std::numeric_limits<double>::quiet_NaN(),
              double lowBandDecibels = std::numeric_limits<double>::quiet_NaN());

  using Deliver = std::function<void(std::span<const std::int16_t> samples)>;

  // Takes the next frame after the filter. `estimate` is the mean square of the echo the filter
  // removed; `gateable` says whether the far end played (else the frame always passes).
  void add(std::span<const std::int16_t> frame, double estimate, bool gateable, const Deliver& deliver,
           LowBand low = {0, 0});
  // The thresholds for the frames added from now on (each is judged by those it came with).
  void setDecibels(double decibels, double doubleTalkDecibels);
  // Hands out every frame still held.
  void flush(const Deliver& deliver);

  std::size_t gatedFrames() const { return gatedFrames_; }

 private:
  struct Frame {
    std::vector<std::int16_t> samples;
    double energy = 0;
    double estimate = 0;
    double logEnergy = 0, logEstimate = 0;  // of one more, so that silence has one
    LowBand low{0, 0};
    bool gateable = false;
    double ratio = 0;  // the threshold it is judged by, as a ratio of energies
    double doubleTalkRatio = 0;
  };
  bool followsTheEcho(std::size_t first, std::size_t last) const;
  void release(const Deliver& deliver);

  double ratio_, doubleTalkRatio_;
  const double doubleTalkCorrelation_;
  const double lowBandRatio_;  // NaN: the low band is not looked at
  const std::size_t reach_;
  std::deque<Frame> frames_;  // up to reach_ frames already handed out (the window's past), then those held
  std::size_t released_ = 0;  // how many of frames_ have been handed out
  std::size_t gatedFrames_ = 0;
};

}  // namespace vozeraz
