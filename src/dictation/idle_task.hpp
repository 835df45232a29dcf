#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "dictation/channel.hpp"
#include "platform/thread_confinement.hpp"
#include "speakers/speaker_book.hpp"

namespace vozeraz {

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

}  // namespace vozeraz
