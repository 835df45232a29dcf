/*
 * Runs each HEAD or GET request on a libcurl handle of its own, set up by newHandle().
 * curl_easy_perform() blocks and calls back meanwhile: onHeader() sorts header lines into a
 * HeaderLog, onBody() appends to the file through a Transfer, and onProgress() reports and watches
 * for a stop. These get pointers to locals of head() and download(), which must live until the
 * call returns. A failed write is left in the Transfer, where download() looks before it judges
 * libcurl's own code.
 */
#include "platform/net/http_client.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace vozeraz {
namespace {

struct CurlDelete {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDelete>;

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen() never reaches
// fclose().
struct FileClose {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

CurlHandle newHandle(const HttpClient::Timeouts& timeouts) {
  static std::once_flag initialised;
  // Global set-up must come before the first handle and run once, whichever thread gets here
  // first.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle curl(curl_easy_init());
  if (!curl) throw HttpFailure("the HTTP client could not be created");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https,http");
  // A redirect to any other scheme, such as ftp, fails the request.
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, timeouts.connectSeconds);
  // Keeps libcurl from using signals for its time-outs, which would disturb a process with several
  // threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "vozeraz/" VOZERAZ_VERSION);
  return curl;
}

// Collects the headers of each answer of a request; a new status line starts a new answer.
struct HeaderLog {
  std::map<std::string, std::string> first, last;
  int answers = 0;
};

// libcurl passes one header line per call, with no closing zero, so the length comes from size *
// count. Returning any other number would end the transfer with an error.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* log) {
  auto& headers = *static_cast<HeaderLog*>(log);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A redirect's answer has its own status line, so `last` ends up with the final answer's headers
  // alone, while `first` fills only during answer 1.
  if (line.rfind("HTTP/", 0) == 0) {
    ++headers.answers;
    headers.last.clear();
    return size * count;
  }
  const std::size_t colon = line.find(':');
  // The blank line that closes the headers ends up here.
  if (colon == std::string::npos) return size * count;
  std::string name = line.substr(0, colon);
  // Servers differ in case: "ETag" and "etag" both become "etag".
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string value = line.substr(colon + 1);
  // A value of nothing but blanks becomes empty: npos as the count erases it all.
  value.erase(0, value.find_first_not_of(" \t"));
  headers.last[name] = value;
  if (headers.answers == 1) headers.first[name] = value;
  return size * count;
}

std::string curlError(CURLcode code, const char* detail) {
  // The error buffer stays empty when libcurl has no more to say than the code itself.
  return *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
}

}  // namespace

HttpAnswer HttpClient::head(const std::string& url, std::map<std::string, std::string>* firstHeaders) const {
  CurlHandle curl = newHandle(timeouts_);
  HeaderLog log;
  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeouts_.answerSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &log);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, detail);
  const CURLcode code = curl_easy_perform(curl.get());
  // An error status such as 404 is still CURLE_OK here, and is returned as an answer.
  if (code != CURLE_OK) throw HttpFailure(curlError(code, detail));
  HttpAnswer answer;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  answer.headers = std::move(log.last);
  if (firstHeaders) *firstHeaders = std::move(log.first);
  return answer;
}

namespace {

// Shared by download() and onBody(): `status` stays 0 until the first body bytes come, and
// `writeError` is an errno value, 0 for none.
struct Transfer {
  std::FILE* file = nullptr;
  long status = 0;
  CURL* curl = nullptr;
  int writeError = 0;
  std::uint64_t offset = 0;  // what the file held before
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* transfer) {
  auto& t = *static_cast<Transfer*>(transfer);
  // Asked once, at the first bytes of the body: by then the status is known, and it decides
  // whether they belong in the file.
  if (t.status == 0) {
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
    // The whole file again rather than its rest: it starts over (the file is opened to append).
    if (t.status == 200 && t.offset > 0 && ::ftruncate(::fileno(t.file), 0) != 0) {
      t.writeError = errno;
      return 0;
    }
  }
  if (t.status != 200 && t.status != 206) return size * count;  // an error page: not the file
  // Flushed on each call, so that a full disk shows here and not at fclose(), whose result is
  // dropped.
  if (std::fwrite(data, size, count, t.file) != count || std::fflush(t.file) != 0) {
    // 0 would read as no error, so EIO takes its place.
    t.writeError = errno ? errno : EIO;
    return 0;  // ends the transfer
  }
  return size * count;
}

struct Progress {
  const std::function<void(std::uint64_t, std::uint64_t)>* report;
  std::uint64_t offset;
  const std::stop_token* stop;
};

// libcurl counts only the bytes of this transfer. Resuming at 1000 with 500 of 4000 received, it
// reports 1500 of 5000. A non-zero return makes libcurl give up with CURLE_ABORTED_BY_CALLBACK,
// which download() turns into "stopped".
int onProgress(void* p, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto& progress = *static_cast<Progress*>(p);
  if (progress.stop->stop_requested()) return 1;
  if (*progress.report)
    (*progress.report)(progress.offset + static_cast<std::uint64_t>(now),
                       total > 0 ? progress.offset + static_cast<std::uint64_t>(total) : 0);
  return 0;
}

}  // namespace

long HttpClient::download(const std::string& url, const std::filesystem::path& file,
                          const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                          const std::stop_token& stop) const {
  // Opened before its size is asked: "ab" creates a missing file, whose offset is then 0.
  std::unique_ptr<std::FILE, FileClose> out(std::fopen(file.c_str(), "ab"));
  if (!out) throw HttpFailure("cannot write " + file.string() + ": " + std::strerror(errno));
  std::error_code sizeError;
  const std::uint64_t offset = std::filesystem::file_size(file, sizeError);
  CurlHandle curl = newHandle(timeouts_);
  char detail[CURL_ERROR_SIZE] = "";
  Transfer transfer{out.get(), 0, curl.get(), 0, offset};
  Progress reporting{&progress, offset, &stop};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, detail);
  // Progress is off by default, and without it a stop would go unnoticed.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &reporting);
  // A transfer that moves less than a byte a second for the answer's time-out has stalled.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, timeouts_.answerSeconds);
  if (offset > 0) curl_easy_setopt(curl.get(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
  const CURLcode code = curl_easy_perform(curl.get());
  // Checked first: for a short write libcurl's code gives only a general error, while this holds
  // the system's reason.
  if (transfer.writeError) throw HttpFailure("cannot write " + file.string() + ": " + std::strerror(transfer.writeError));
  if (code == CURLE_ABORTED_BY_CALLBACK) throw HttpFailure("stopped");
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // Status 0 means that no answer came. With a status such as 404 the caller gets the status even
  // if the error page was cut off.
  if (code != CURLE_OK && (status == 200 || status == 206 || status == 0)) throw HttpFailure(curlError(code, detail));
  return status;
}

}  // namespace vozeraz
