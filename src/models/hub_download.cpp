/*
 * Brings a model's files into the hub cache and returns their snapshot folder. fetchModel looks in
 * the cache, takes the folder lock and looks again, then asks the hub for the commit and goes
 * through the files in turn. For each missing file a metadata request gives tag and size, the
 * bytes land in a partial file, and the checked blob is linked into the snapshot. refs/main is
 * replaced last, so until then a lookup still resolves to the commit it named before. Network
 * failures surface as ModelUnavailable, like the failures met here.
 */
#include "models/hub_download.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include "platform/files/sha256.hpp"

namespace vozeraz {
namespace fs = std::filesystem;

namespace {

long secondsFrom(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // Written as !(value > 0) so that NaN takes the fallback too. Trailing text is ignored: "10s"
  // gives 10.
  if (end == text || !(value > 0)) return fallback;
  // Adding 0.999 before the cut rounds up, so "0.5" gives 1 and "2.3" gives 3. The cap also
  // catches infinity, which a long cannot hold.
  return value > 86400 ? 86400 : static_cast<long>(value + 0.999);  // a day is as long as any wait needs
}

// As the hub's own client reads a switch: 1, ON, YES or TRUE, in any case.
bool truthy(const char* name) {
  const char* text = std::getenv(name);
  if (!text) return false;
  std::string value = text;
  for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return value == "1" || value == "ON" || value == "YES" || value == "TRUE";
}

// A header's value without the quotes and weak mark of an ETag.
std::string bareTag(std::string value) {
  if (value.rfind("W/", 0) == 0) value.erase(0, 2);
  // The size test keeps a lone quote, which is both front and back, from counting as a pair.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

bool isSha256(const std::string& tag) {
  return tag.size() == 64 && tag.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// An ETag the hub gave that can be a blob's name in the cache: a git or SHA-256 hash.
bool isSafeTag(const std::string& tag) {
  // With hex digits only, the tag cannot bring a slash or a dot into the blob's path.
  return (tag.size() == 40 || tag.size() == 64) && tag.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string howToGet(const std::string& repository) {
  return "; get it when online with `hf download " + repository + "`, or name a folder of its files with --model";
}

// What the hub's answer to a request about `repository` means, when it is not a success.
void checkAnswer(long status, const std::string& repository, const std::string& what) {
  if (status >= 200 && status < 300) return;
  if (status == 401 || status == 403)
    throw ModelUnavailable("the hub refuses " + repository + " (HTTP " + std::to_string(status) +
                           "): a gated or private model needs an account's token, which vozeraz does not send" +
                           howToGet(repository));
  if (status == 404)
    throw ModelUnavailable("the hub has no " + what + " (HTTP 404): check the model's name" + howToGet(repository));
  throw ModelUnavailable("the hub failed to answer for " + what + " (HTTP " + std::to_string(status) +
                         "): try again later" + howToGet(repository));
}

// Holds an exclusive lock on a file for its life: the fetches of one model, one at a time.
class FolderLock {
 public:
  // `waiting` is called when another process holds the lock, before this one waits for it.
  FolderLock(const fs::path& file, const std::function<void()>& waiting)
      : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw ModelUnavailable("cannot write " + file.parent_path().string() + ": " + std::strerror(errno));
    // The try without blocking comes first so that waiting() runs only when the lock cannot be had
    // at once.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    waiting();
    // A signal can cut the blocking wait short with EINTR; the lock is then asked for again.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() { ::close(fd_); }  // closing releases the lock
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  // Opened close-on-exec, as a program started meanwhile would otherwise share the descriptor and
  // keep the lock held after the destructor's close.
  int fd_;
};

// Rounds to the nearest million bytes: 1500000 gives "2 MB", 499999 gives "0 MB".
std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + 500000) / 1000000) + " MB"; }

}  // namespace

HubSettings HubSettings::fromEnvironment() {
  HubSettings settings;
  // An empty variable keeps the default. Trailing slashes are dropped next, because fetchModel
  // adds its own slash after the endpoint.
  if (const char* endpoint = std::getenv("HF_ENDPOINT"); endpoint && *endpoint) settings.endpoint = endpoint;
  while (!settings.endpoint.empty() && settings.endpoint.back() == '/') settings.endpoint.pop_back();
  settings.offline = truthy("HF_HUB_OFFLINE");
  settings.metadata.answerSeconds = secondsFrom("HF_HUB_ETAG_TIMEOUT", 10);
  settings.download.answerSeconds = secondsFrom("HF_HUB_DOWNLOAD_TIMEOUT", 10);
  return settings;
}

// `files` must not be empty, since files.front() is used unchecked, and `progress` must be
// callable. The names must be plain ones without folders: the links made below have a relative
// target that fits only files lying directly in the snapshot folder.
fs::path fetchModel(const HubCache& cache, const std::string& repository, const std::vector<std::string>& files,
                    const HubSettings& settings, const std::function<void(const std::string&)>& progress,
                    const std::stop_token& stop, const std::function<void()>& downloading) {
  const auto complete = [&]() -> std::optional<fs::path> {
    const auto snapshot = cache.snapshot(repository, files.front());
    if (!snapshot) return std::nullopt;
    std::error_code error;
    for (const std::string& file : files)
      if (!fs::is_regular_file(*snapshot / file, error)) return std::nullopt;
    return snapshot;
  };
  if (const auto found = complete()) return *found;
  // Tested after the cache lookup, so a model that is already held works offline.
  if (settings.offline)
    throw ModelUnavailable("HF_HUB_OFFLINE is set and the Hugging Face cache at " + cache.root().string() +
                           " does not hold " + repository + howToGet(repository));
  const fs::path folder = cache.repositoryFolder(repository);
  std::error_code error;
  // The folders come before the lock because the lock's file lives in the repository's folder.
  fs::create_directories(folder / "blobs", error);
  if (!error) fs::create_directories(folder / "refs", error);
  if (error) throw ModelUnavailable("cannot write the Hugging Face cache at " + cache.root().string() + ": " + error.message());
  const FolderLock lock(folder / ".vozeraz-download.lock",
                        [&] { progress("waiting for another vozeraz that is downloading " + repository); });
  if (const auto found = complete()) return *found;  // the other process fetched it meanwhile
  if (downloading) downloading();

  const HttpClient metadata(settings.metadata);
  const std::string base = settings.endpoint + "/" + repository + "/resolve/";
  std::string commit;
  try {
    // The hub names the commit in its first answer, also where it redirects a large file to its
    // storage, whose answer does not.
    std::map<std::string, std::string> first;
    const HttpAnswer answer = metadata.head(base + "main/" + files.front(), &first);
    checkAnswer(answer.status, repository, "model named " + repository);
    const std::map<std::string, std::string>* answers[] = {&first, &answer.headers};
    for (const auto* headers : answers)
      if (commit.empty() && headers->contains("x-repo-commit")) commit = headers->at("x-repo-commit");
  } catch (const HttpFailure& failure) {
    throw ModelUnavailable("the hub at " + settings.endpoint + " cannot be reached (" + failure.description() + ")" +
                           howToGet(repository));
  }
  // The commit names a folder and goes into the URLs below, so its form is checked before either
  // use.
  if (!HubCache::isCommit(commit)) throw ModelUnavailable("the hub at " + settings.endpoint + " named no commit of " + repository);
  const fs::path snapshot = folder / "snapshots" / commit;
  fs::create_directories(snapshot, error);
  if (error) throw ModelUnavailable("cannot write the Hugging Face cache at " + cache.root().string() + ": " + error.message());

  const HttpClient download(settings.download);
  for (const std::string& file : files) {
    // A file linked by an earlier run for this commit is kept, so a fetch that was cut short
    // continues with the first file it lacks.
    if (fs::is_regular_file(snapshot / file, error)) continue;
    std::map<std::string, std::string> first;
    std::string tag;
    std::uint64_t size = 0;
    try {
      // Asks by commit rather than by main, so that all files belong to one revision even if main
      // moves during the fetch.
      const HttpAnswer answer = metadata.head(base + commit + "/" + file, &first);
      checkAnswer(answer.status, repository, repository + "/" + file);
      // The first answer names the file where the hub redirects to its storage; the last one otherwise.
      const std::map<std::string, std::string>* answers[] = {&first, &answer.headers};
      // The first value found wins: the first answer before the last, and within an answer the
      // x-linked header before the plain one, whose value may describe a redirect instead of the
      // file.
      for (const auto* headers : answers) {
        for (const char* name : {"x-linked-etag", "etag"})
          if (tag.empty() && headers->contains(name)) tag = bareTag(headers->at(name));
        // Size 0 stands for unknown. A header that parses to 0 leaves the next one its turn, and
        // if none gives a size the length checks below are skipped.
        for (const char* name : {"x-linked-size", "content-length"})
          if (size == 0 && headers->contains(name)) size = std::strtoull(headers->at(name).c_str(), nullptr, 10);
      }
    } catch (const HttpFailure& failure) {
      throw ModelUnavailable("the hub at " + settings.endpoint + " cannot be reached (" + failure.description() + ")" +
                             howToGet(repository));
    }
    if (!isSafeTag(tag)) throw ModelUnavailable("the hub named no ETag for " + repository + "/" + file);
    const fs::path blob = folder / "blobs" / tag;
    // Blobs are named by tag, so a file with the same tag in another revision is already here and
    // needs only a link. A blob of the wrong size is fetched again and replaced by the rename.
    if (!fs::is_regular_file(blob, error) || (size && fs::file_size(blob, error) != size)) {
      const fs::path partial = folder / "blobs" / (tag + ".incomplete");
      auto lastReport = std::chrono::steady_clock::now();
      // Starts as a success so that checkAnswer passes when the download is skipped. A missing
      // partial file does not skip it: file_size then returns the largest value, which differs
      // from the size.
      long status = 206;
      try {
        // A part as long as the whole (a run that ended while checking it) needs no more bytes.
        if (size == 0 || fs::file_size(partial, error) != size) status = download.download(base + commit + "/" + file, partial, [&](std::uint64_t held, std::uint64_t total) {
          const auto now = std::chrono::steady_clock::now();
          // At most one line a second, counted from the start, so a quick download reports no
          // progress here.
          if (now - lastReport < std::chrono::seconds(1)) return;
          lastReport = now;
          progress("downloading " + repository + "/" + file + ": " + megabytes(held) + " of " +
                   megabytes(total ? total : size));
        }, stop);
      } catch (const HttpFailure& failure) {
        // A requested stop also arrives as an HttpFailure; the token tells it from a network
        // failure.
        if (stop.stop_requested())
          throw ModelUnavailable("the download of " + repository + "/" + file + " was stopped; the next run goes on from there");
        throw ModelUnavailable("the download of " + repository + "/" + file + " failed (" + failure.description() +
                               "); what came is kept in " + partial.string() + " and the next run goes on from there");
      }
      checkAnswer(status, repository, repository + "/" + file);
      const std::uint64_t got = fs::file_size(partial, error);
      if (size && got != size) {
        throw ModelUnavailable("the download of " + repository + "/" + file + " ended at " + std::to_string(got) +
                               " of " + std::to_string(size) + " bytes; the next run goes on from there");
      }
      // Only a tag of 64 digits is compared with the content; for one of 40 digits the size is the
      // only check.
      if (isSha256(tag)) {
        progress("checking " + repository + "/" + file);
        std::string sum;
        try {
          sum = Sha256::ofFile(partial);
        } catch (const Failure& failure) {
          throw ModelUnavailable(failure.description());
        }
        if (sum != tag) {
          // The partial file must go: at its full size, the next run would skip the download and
          // fail this same check again.
          fs::remove(partial, error);
          throw ModelUnavailable("the download of " + repository + "/" + file +
                                 " was damaged (its SHA-256 is not the hub's): it is removed; run again to fetch it anew");
        }
      }
      // Both names are in the blobs folder, so the rename stays on one file system and the blob
      // appears whole.
      fs::rename(partial, blob, error);
      if (error) throw ModelUnavailable("cannot write " + blob.string() + ": " + error.message());
    }
    // Clears a link whose blob is gone: is_regular_file reports it as missing, yet create_symlink
    // would fail because the name exists.
    fs::remove(snapshot / file, error);
    // The target is relative to the link's own folder: from snapshots/COMMIT two steps up lead to
    // the repository's folder, so the links survive a move of the cache.
    fs::create_symlink(fs::path("../../blobs") / tag, snapshot / file, error);
    if (error) throw ModelUnavailable("cannot write " + (snapshot / file).string() + ": " + error.message());
    progress("downloaded " + repository + "/" + file);
  }
  // Written beside refs/main and renamed over it, so a reader, which takes no lock, sees the old
  // commit or the new one and no half-written name.
  const fs::path reference = folder / "refs" / ("main.new-" + std::to_string(::getpid()));
  {
    std::ofstream out(reference);
    out << commit;
    // Flushing before the rename brings out a write error, such as a full disk, while refs/main is
    // still untouched.
    if (!out.flush()) throw ModelUnavailable("cannot write " + reference.string());
  }
  fs::rename(reference, folder / "refs/main", error);
  if (error) throw ModelUnavailable("cannot write " + (folder / "refs/main").string() + ": " + error.message());
  return snapshot;
}

}  // namespace vozeraz
