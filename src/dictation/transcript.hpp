#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread_confinement.hpp"
#include "protocol/events.hpp"

namespace vozeraz {

// Where a transcript reads the time, in seconds: monotonicSeconds() (never steps: an NTP
// correction or a resume from sleep moves the wall clock, not this one), or a test's own.
using TimeSource = std::function<double()>;
double monotonicSeconds();

// One utterance's final result: its number in the session (which its partial results carried),
// its written text, where its speech lies in seconds since READY, and its words as heard.
struct Utterance {
  int id = 0;
  std::string text;
  double start = 0;
  double end = 0;
  std::vector<TimedWord> words = {};
};

// The utterances' texts joined by one space, line feeds turned into spaces: an entry's text.
std::string joinedText(const std::vector<Utterance>& utterances);

// One channel's final text not yet reported, and when the channel last heard speech.
// Confined to the main executor (the result task, the idle task and the teardown all run there,
// one piece at a time), so it needs no lock.
class Transcript {
 public:
  // How long text may wait while its source never falls silent: it is then given out at the
  // next flushIfIdle() even so (see there).
  static constexpr double longestHoldSeconds = 10;

  explicit Transcript(TimeSource now = monotonicSeconds);

  // Adds the utterance, its text trimmed of Unicode white space and line breaks at both ends,
  // and marks the channel active; an utterance of blank text changes nothing.
  void append(Utterance utterance);
  // Marks the channel active now, or, when its speech is known to have stopped `quietSeconds`
  // ago (a final result comes some time after the speech it ends), then.
  void touch(double quietSeconds = 0);
  // The collected utterances, once, when at least `idleSeconds` passed since the channel was
  // last active, or when the first has waited longestHoldSeconds (or idleSeconds, if longer):
  // a talk without pauses still gives SEGMENT lines. The transcript is then empty. Nothing
  // while empty, too early, or for NaN.
  std::optional<std::vector<Utterance>> flushIfIdle(double idleSeconds);
  // The collected utterances, in order.
  const std::vector<Utterance>& utterances() const;
  // The collected text: joinedText(utterances()).
  std::string text() const;

 private:
  ThreadConfinement mainExecutor_;
  TimeSource now_;
  std::vector<Utterance> held_;
  double lastHeard_;
  double firstHeld_ = 0;  // when the first utterance now held came
};

}  // namespace vozeraz
