#pragma once

#include <asio/awaitable.hpp>

#include "dictation/channel.hpp"

namespace vozeraz {

// Reads the channel's results until they end or fail: each non-empty partial result becomes a
// "PARTIAL " line headed by the channel label, each final one goes into the transcript; a
// failure writes one "ERROR " line with its description and ends the task. Main executor.
asio::awaitable<void> resultTask(Channel& channel);

}  // namespace vozeraz
