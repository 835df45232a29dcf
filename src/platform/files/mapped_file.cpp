/*
 * The constructor opens, checks and maps a file, after which the mapping alone holds it until the
 * destructor unmaps it; an empty file stays a null pointer with size 0.
 */
#include "platform/files/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/failure.hpp"

namespace vozeraz {

MappedFile::MappedFile(const std::filesystem::path& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
  struct stat status {};
  // Only a regular file passes, since its size becomes the length of the mapping.
  if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(file);
    throw Failure("cannot read " + path.string() + ": not a file");
  }
  size_ = static_cast<std::size_t>(status.st_size);
  // mmap() refuses a length of 0, so an empty file is not mapped.
  if (size_ > 0) {
    data_ = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, file, 0);
    if (data_ == MAP_FAILED) {
      // Saved first, because close() may change errno.
      const int error = errno;
      ::close(file);
      data_ = nullptr;
      throw Failure("cannot map " + path.string() + " into memory: " + std::strerror(error));
    }
  }
  ::close(file);  // the mapping keeps the file
}

void MappedFile::releasePages() const {
  if (data_) ::madvise(data_, size_, MADV_DONTNEED);
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

}  // namespace vozeraz
