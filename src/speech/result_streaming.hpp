#pragma once

#include <vector>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "platform/thread_confinement.hpp"
#include "speakers/speaker_book.hpp"
#include "speech/channel.hpp"
#include "speech/wake_up.hpp"

namespace vozeraz {

// Reads the channel's results until they end or fail: each non-empty partial result becomes a
// "PARTIAL " line headed by the channel label, each final one goes into the transcript; a
// failure writes one "ERROR " line with its description and ends the task. Main executor.
asio::awaitable<void> resultTask(Channel& channel);

// Every pollInterval, writes the text of each channel silent for idleSeconds as a "SEGMENT "
// line headed by its speaker label, channels in order. Does nothing when idleSeconds is not
// above 0. Main executor; all its state is touched only there.
class IdleTask {
 public:
  static constexpr std::chrono::milliseconds pollInterval{250};

  IdleTask(double idleSeconds, std::vector<Channel*> channels, SpeakerBook& book);

  asio::awaitable<void> run();

  // Ends the sleep; a pass that has begun, or the one the cancelled sleep leads to, still runs.
  void cancel();

 private:
  void pass();

  ThreadConfinement mainExecutor_;
  double idleSeconds_;
  std::vector<Channel*> channels_;
  SpeakerBook& book_;
  bool cancelled_ = false;
  std::optional<asio::steady_timer> timer_;
};

// A task's end, awaited on the main executor.
class Completion {
 public:
  explicit Completion(asio::any_io_executor executor);
  void complete();
  asio::awaitable<void> wait();

 private:
  bool done_ = false;
  WakeUp wakeUp_;
};

}  // namespace vozeraz
