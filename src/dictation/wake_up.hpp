#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace vozeraz {

// Suspends a coroutine on the main executor until some state it waits for has changed: the
// waiter checks its condition, then awaits next(); whoever changes the state calls notify().
// Both run on the main executor, so a notify() can never fall between the check and the wait.
// One waiter at a time.
class WakeUp {
 public:
  explicit WakeUp(asio::any_io_executor executor) : timer_(std::move(executor), asio::steady_timer::time_point::max()) {}

  void notify() { timer_.cancel(); }

  asio::awaitable<void> next() {
    timer_.expires_at(asio::steady_timer::time_point::max());
    asio::error_code ignored;  // operation_aborted is the wake-up
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

 private:
  asio::steady_timer timer_;  // waited on at "never"; cancelled to wake the waiter
};

}  // namespace vozeraz
