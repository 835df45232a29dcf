#pragma once

#include <asio/awaitable.hpp>

#include "dictation/channel.hpp"

namespace vozeraz {

// The session's utterance numbers, from 1, shared by its channels. Main executor.
class UtteranceNumbers {
 public:
  int next() { return ++last_; }

 private:
  int last_ = 0;
};

// Reads the channel's results until they end or fail: each non-empty partial result becomes a
// "PARTIAL " event headed by the channel label, each final one goes into the transcript as an
// utterance; the partial results of an utterance and the final one that closes it share a
// number from `numbers`. A failure writes one "ERROR " event with its description and ends the
// task. Main executor.
asio::awaitable<void> resultTask(Channel& channel, UtteranceNumbers& numbers);

}  // namespace vozeraz
