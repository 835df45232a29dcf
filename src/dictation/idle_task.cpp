/*
 * A timer loop on the main executor polls the channels' transcripts and emits what has gone idle;
 * cancel() sets a flag and cuts the sleep short, so that run() makes one last pass and returns.
 */
#include "dictation/idle_task.hpp"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "protocol/events.hpp"
#include "protocol/line_output.hpp"

namespace vozeraz {

IdleTask::IdleTask(double idleSeconds, std::vector<Channel*> channels, SpeakerBook& book)
    : idleSeconds_(idleSeconds), channels_(std::move(channels)), book_(book) {}

asio::awaitable<void> IdleTask::run() {
  mainExecutor_.check();
  // The negated comparison turns away NaN too; a cancel() that came before this first ran ends it
  // here.
  if (!(idleSeconds_ > 0) || cancelled_) co_return;
  timer_.emplace(co_await asio::this_coro::executor);
  while (true) {
    timer_->expires_after(pollInterval);
    asio::error_code ignored;  // operation_aborted when cancelled: the pass still runs
    co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    pass();
    if (cancelled_) co_return;
  }
}

void IdleTask::pass() {
  mainExecutor_.check();
  for (Channel* channel : channels_) {
    const auto utterances = channel->transcript.flushIfIdle(idleSeconds_);
    if (!utterances) continue;
    emitSegment(channel->segmentEvent(book_, *utterances));
  }
}

void IdleTask::cancel() {
  mainExecutor_.check();
  // Without the flag, cancelling the timer would only shorten one sleep.
  cancelled_ = true;
  if (timer_) timer_->cancel();
}

}  // namespace vozeraz
