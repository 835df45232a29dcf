#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "dictation/wake_up.hpp"

namespace vozeraz {

// A task's end, awaited on the main executor: the task's completion handler calls complete(),
// the one waiting for it awaits wait(). Main executor.
class Completion {
 public:
  explicit Completion(asio::any_io_executor executor) : wakeUp_(std::move(executor)) {}

  void complete() {
    done_ = true;
    wakeUp_.notify();
  }

  asio::awaitable<void> wait() {
    while (!done_) co_await wakeUp_.next();
  }

 private:
  bool done_ = false;
  WakeUp wakeUp_;
};

}  // namespace vozeraz
