#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace vozeraz {

// A whole file mapped read-only into memory: the pages are the file's own, shared by every
// reader of it in this process and others, and read from disk only when touched. Throws
// Failure saying why the file cannot be mapped. Any thread; the bytes never change.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(data_), size_}; }
  // Drops the pages from this process's memory (the bytes stay as they are: they are read from
  // the file again when touched).
  void releasePages() const;

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vozeraz
