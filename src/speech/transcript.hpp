#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread_confinement.hpp"

namespace vozeraz {

// Wall-clock time in seconds.
using Clock = std::function<double()>;
double wallClockSeconds();

// One channel's final text not yet reported, and when the channel last heard speech.
// Confined to the main executor (the result task, the idle task and the teardown all run there,
// one piece at a time), so it needs no lock.
class Transcript {
 public:
  explicit Transcript(Clock clock = wallClockSeconds);

  // Adds the text trimmed of Unicode white space and line breaks at both ends, and marks the
  // channel active; blank text changes nothing.
  void append(std::string_view text);
  // Marks the channel active now.
  void touch();
  // The collected text, once, when at least `idleSeconds` passed since the channel was last
  // active; the transcript is then empty. Nothing while empty, too early, or for NaN.
  std::optional<std::string> flushIfIdle(double idleSeconds);
  // The collected text, pieces joined by one space, line feeds turned into spaces.
  std::string text() const;

 private:
  ThreadConfinement mainExecutor_;
  Clock clock_;
  std::vector<std::string> pieces_;
  double lastHeard_;
};

}  // namespace vozeraz
