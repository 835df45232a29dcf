#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread_confinement.hpp"

namespace vozeraz {

// Where a transcript reads the time, in seconds: monotonicSeconds() (never steps: an NTP
// correction or a resume from sleep moves the wall clock, not this one), or a test's own.
using TimeSource = std::function<double()>;
double monotonicSeconds();

// One channel's final text not yet reported, and when the channel last heard speech.
// Confined to the main executor (the result task, the idle task and the teardown all run there,
// one piece at a time), so it needs no lock.
class Transcript {
 public:
  // How long text may wait while its source never falls silent: it is then given out at the
  // next flushIfIdle() even so (see there).
  static constexpr double longestHoldSeconds = 10;

  explicit Transcript(TimeSource now = monotonicSeconds);

  // Adds the text trimmed of Unicode white space and line breaks at both ends, and marks the
  // channel active; blank text changes nothing.
  void append(std::string_view text);
  // Marks the channel active now.
  void touch();
  // The collected text, once, when at least `idleSeconds` passed since the channel was last
  // active, or when its first piece has waited longestHoldSeconds (or idleSeconds, if longer):
  // a talk without pauses still gives SEGMENT lines. The transcript is then empty. Nothing
  // while empty, too early, or for NaN.
  std::optional<std::string> flushIfIdle(double idleSeconds);
  // The collected text, pieces joined by one space, line feeds turned into spaces.
  std::string text() const;

 private:
  ThreadConfinement mainExecutor_;
  TimeSource now_;
  std::vector<std::string> pieces_;
  double lastHeard_;
  double firstHeld_ = 0;  // when the first piece now held came
};

}  // namespace vozeraz
