/*
 * Recognition events cross from the recogniser's thread to one waiting coroutine: the sink posts
 * each to the executor, where push() stores it and wakes next().
 */
#include "dictation/result_queue.hpp"

#include <asio/post.hpp>

namespace vozeraz {

ResultQueue::ResultQueue(asio::any_io_executor mainExecutor)
    : executor_(std::move(mainExecutor)), wakeUp_(executor_) {}

// The queue must already be owned by a shared_ptr, or shared_from_this() throws.
RecognitionSink ResultQueue::sink() {
  return [self = shared_from_this()](RecognitionEvent event) {
    asio::post(self->executor_, [self, event = std::move(event)]() mutable { self->push(std::move(event)); });
  };
}

void ResultQueue::push(RecognitionEvent event) {
  events_.push_back(std::move(event));
  wakeUp_.notify();
}

asio::awaitable<RecognitionEvent> ResultQueue::next() {
  while (events_.empty()) co_await wakeUp_.next();
  // Moved out first, since pop_front() destroys the element.
  RecognitionEvent event = std::move(events_.front());
  events_.pop_front();
  co_return event;
}

}  // namespace vozeraz
