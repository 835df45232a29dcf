#pragma once

#include <stdexcept>
#include <string>

namespace vozeraz {

// The one failure type of the platform layer. It travels as an exception, through plain calls
// and coroutines alike, and carries the platform's own description text, which reaches the user
// unchanged in an "ERROR " line.
class PlatformError : public std::runtime_error {
 public:
  explicit PlatformError(const std::string& description) : std::runtime_error(description) {}
  std::string description() const { return what(); }
};

}  // namespace vozeraz
