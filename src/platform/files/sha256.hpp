#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace vozeraz {

// SHA-256 (FIPS 180-4), fed in pieces: how a downloaded file is checked against the hash its
// server gives. One thread at a time.
class Sha256 {
 public:
  Sha256();
  void add(std::span<const std::byte> bytes);
  // The digest in lower-case hexadecimal; the object is spent after it.
  std::string hex();

  // The digest of a whole file; throws Failure when it cannot be read.
  static std::string ofFile(const std::filesystem::path& file);

 private:
  void block(const std::uint8_t* data);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingBytes_ = 0;
  std::uint64_t totalBytes_ = 0;
};

}  // namespace vozeraz
