#pragma once

#include <deque>
#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "speech/speech_service.hpp"
#include "dictation/wake_up.hpp"

namespace vozeraz {

// A channel's recognition events on the main executor. The recogniser's sink (sink()) may be
// called on any thread; it posts each event to the main executor, which keeps their order, and
// the result task takes them with next(). Unbounded: the decoder thread never waits for it.
class ResultQueue : public std::enable_shared_from_this<ResultQueue> {
 public:
  explicit ResultQueue(asio::any_io_executor mainExecutor);

  // The sink to hand to the recogniser. Holds the queue alive until every event is delivered.
  RecognitionSink sink();

  // The next event; suspends while there is none. Main executor; one waiter at a time.
  asio::awaitable<RecognitionEvent> next();

 private:
  void push(RecognitionEvent event);  // main executor

  asio::any_io_executor executor_;
  std::deque<RecognitionEvent> events_;
  WakeUp wakeUp_;
};

}  // namespace vozeraz
