/*
 * Writes recognition results out as lines of text. resultTask() feeds final text into its
 * channel's transcript, while IdleTask polls the transcripts and emits a segment once one has been
 * idle long enough. Completion lets a coroutine wait until a task is marked done.
 */
#include "speech/result_streaming.hpp"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "protocol/line_output.hpp"

namespace vozeraz {

asio::awaitable<void> resultTask(Channel& channel) {
  Transcript& transcript = channel.transcript;
  while (true) {
    const RecognitionEvent event = co_await channel.results().next();
    switch (event.kind) {
      case RecognitionEvent::Kind::finalResult:
        transcript.append(event.text);
        if (!event.text.empty()) transcript.touch();
        break;
      case RecognitionEvent::Kind::volatileResult:
        if (event.text.empty()) break;
        emit("PARTIAL " + headed(roleLabel(channel.role), event.text));
        transcript.touch();
        break;
      case RecognitionEvent::Kind::failed:
        emit("ERROR " + event.text);
        co_return;
      case RecognitionEvent::Kind::ended:
        co_return;
    }
  }
}

IdleTask::IdleTask(double idleSeconds, std::vector<Channel*> channels, SpeakerBook& book)
    : idleSeconds_(idleSeconds), channels_(std::move(channels)), book_(book) {}

asio::awaitable<void> IdleTask::run() {
  mainExecutor_.check();
  // The negated comparison turns away NaN as well as zero and negatives. A cancel() that came
  // before run() had no timer to stop, so the flag is tested here.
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
    const auto text = channel->transcript.flushIfIdle(idleSeconds_);
    if (!text) continue;
    // The label is asked for only once there is text: for the remote side it empties the pitch
    // measurements, which must stay until their segment is written.
    emit("SEGMENT " + headed(channel->speakerLabel(book_), *text));
  }
}

void IdleTask::cancel() {
  mainExecutor_.check();
  cancelled_ = true;
  if (timer_) timer_->cancel();
}

Completion::Completion(asio::any_io_executor executor) : wakeUp_(std::move(executor)) {}

void Completion::complete() {
  // Set before notifying, so that the woken loop in wait() sees it; a wait() that starts later
  // returns at once.
  done_ = true;
  wakeUp_.notify();
}

asio::awaitable<void> Completion::wait() {
  while (!done_) co_await wakeUp_.next();
}

}  // namespace vozeraz
