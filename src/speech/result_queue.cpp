/*
 * Carries recognition events from the recogniser's callback to a coroutine on the main executor.
 * The sink posts each event there, so events_ is touched without a lock. A timer set to the far
 * future is cancelled to wake the reader.
 */
#include "speech/result_queue.hpp"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace vozeraz {

ResultQueue::ResultQueue(asio::any_io_executor mainExecutor)
    : executor_(std::move(mainExecutor)), wakeUp_(executor_, asio::steady_timer::time_point::max()) {}

RecognitionSink ResultQueue::sink() {
  return [self = shared_from_this()](RecognitionEvent event) {
    asio::post(self->executor_, [self, event = std::move(event)]() mutable { self->push(std::move(event)); });
  };
}

void ResultQueue::push(RecognitionEvent event) {
  events_.push_back(std::move(event));
  wakeUp_.cancel();
}

asio::awaitable<RecognitionEvent> ResultQueue::next() {
  // Checked before waiting, because a cancel with no wait pending wakes nobody.
  while (events_.empty()) {
    wakeUp_.expires_at(asio::steady_timer::time_point::max());
    asio::error_code ignored;  // operation_aborted is the wake-up
    co_await wakeUp_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  RecognitionEvent event = std::move(events_.front());
  events_.pop_front();
  co_return event;
}

}  // namespace vozeraz
