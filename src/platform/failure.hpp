#pragma once

#include <stdexcept>
#include <string>

namespace vozeraz {

// A failure that the user reads: every layer throws it (or a type of its own derived from it, such
// as WordListError) with a description that reaches the host unchanged in an "ERROR " line; a
// platform failure carries the platform's own text. It travels as an exception, through plain
// calls and coroutines alike, up to the layer that can act on it. Only app/ ends the process,
// ModelLoadGuard aside (a damaged model the decoder library itself would end the process on).
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& description) : std::runtime_error(description) {}
  std::string description() const { return what(); }
};

}  // namespace vozeraz
