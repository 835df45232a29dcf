/*
 * Asks stat() what kind of thing is at a path, then open() whether this process may read it, and
 * words the first problem found.
 */
#include "platform/files/file_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vozeraz {

std::optional<std::string> fileProblem(const std::filesystem::path& path, bool emptyIsAProblem) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // ENOTDIR means that a part of the path before its end is not a folder.
    if (errno == ENOENT || errno == ENOTDIR) return "not found";
    return std::string("unreadable: ") + std::strerror(errno);
  }
  if (S_ISDIR(status.st_mode)) return "a folder, not a file";
  if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) return "not a file";
  // Without O_NONBLOCK, opening a FIFO would wait until something opens it for writing.
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) return std::string("unreadable: ") + std::strerror(errno);
  ::close(file);
  // A pipe or a device has no size that tells whether data will come.
  if (emptyIsAProblem && S_ISREG(status.st_mode) && status.st_size == 0) return "empty";
  return std::nullopt;
}

}  // namespace vozeraz
