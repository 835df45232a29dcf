#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <stop_token>
#include <string>

#include "platform/failure.hpp"

namespace vozeraz {

// A request that got no answer: no connection, a time-out, a connection cut mid-transfer, a
// file that cannot be written. Its description is libcurl's, or the system's.
class HttpFailure : public Failure {
 public:
  using Failure::Failure;
};

// What a server answered: its status, and the headers of that answer (names in lower case).
struct HttpAnswer {
  long status = 0;
  std::map<std::string, std::string> headers;
};

// HTTPS requests through libcurl, one at a time per object; any thread. Redirects are followed;
// `firstHeaders` of head() keeps the headers of the first answer too, where a hub names a file's
// hash and size before it redirects to its storage.
class HttpClient {
 public:
  struct Timeouts {
    long connectSeconds = 10;
    long answerSeconds = 10;  // the whole of a HEAD request; a download that stalls this long ends
  };

  explicit HttpClient(Timeouts timeouts) : timeouts_(timeouts) {}

  // A HEAD request. `firstHeaders`, when given, receives the first answer's headers.
  HttpAnswer head(const std::string& url, std::map<std::string, std::string>* firstHeaders = nullptr) const;

  // A GET request whose body is appended to `file` from its current size on (a Range request when
  // it is not empty), calling `progress` with the bytes the file holds and the total when known
  // (0 when not). A stop requested on `stop` ends it. Throws HttpFailure; a status other than
  // 200 or 206 is returned with nothing written.
  long download(const std::string& url, const std::filesystem::path& file,
                const std::function<void(std::uint64_t held, std::uint64_t total)>& progress,
                const std::stop_token& stop = {}) const;

 private:
  Timeouts timeouts_;
};

}  // namespace vozeraz
