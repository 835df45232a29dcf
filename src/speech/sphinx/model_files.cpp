#include "speech/sphinx/model_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/failure.hpp"

namespace vozeraz {
namespace fs = std::filesystem;
namespace {

// Reads 32-bit integers in the file's byte order.
class Reader {
 public:
  explicit Reader(const fs::path& path) : in_(path, std::ios::binary) {}
  bool good() const { return static_cast<bool>(in_); }
  void swapBytes(bool swap) { swap_ = swap; }
  std::uint64_t offset() { return static_cast<std::uint64_t>(in_.tellg()); }
  void skip(std::uint64_t bytes) { in_.seekg(static_cast<std::streamoff>(bytes), std::ios::cur); }
  std::int32_t int32() {
    std::uint32_t v = 0;
    in_.read(reinterpret_cast<char*>(&v), 4);
    if (swap_) v = __builtin_bswap32(v);
    return static_cast<std::int32_t>(v);
  }
  // The text up to and including `end`; false when it does not come within `limit` bytes.
  bool readThrough(const std::string& end, std::string& text, std::size_t limit = 65536) {
    for (char c; text.size() < limit && in_.get(c);) {
      text += c;
      if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) return true;
    }
    return false;
  }
  std::string cString() {
    std::string s;
    for (char c; in_.get(c) && c != '\0';) s += c;
    return s;
  }
  std::string bytes(std::size_t count) {
    std::string s(count, '\0');
    in_.read(s.data(), static_cast<std::streamsize>(count));
    return s;
  }

 private:
  std::ifstream in_;
  bool swap_ = false;
};

constexpr std::uint32_t byteOrderMagic = 0x11223344;

// An s3 parameter file: a text header ending in "endhdr\n", a byte-order word, `dimensions`
// int32 counts (for the Gaussian files, then one vector length per feature stream), the total
// number of floats, the floats, and a checksum word when the header says "chksum0 yes".
// Returns the size the file must have, or nothing when it is not such a file.
std::optional<std::uint64_t> s3Size(const fs::path& path, bool gaussian) {
  Reader in(path);
  std::string header;
  if (!in.readThrough("endhdr\n", header) || header.rfind("s3\n", 0) != 0) return std::nullopt;
  const auto magic = static_cast<std::uint32_t>(in.int32());
  if (magic != byteOrderMagic && magic != __builtin_bswap32(byteOrderMagic)) return std::nullopt;
  in.swapBytes(magic != byteOrderMagic);
  std::int32_t streams = 0;
  for (int i = 0; i < 3; ++i) {
    const std::int32_t count = in.int32();
    if (gaussian && i == 1) streams = count;
  }
  if (gaussian) {
    if (streams < 0 || streams > 64) return std::nullopt;
    for (std::int32_t i = 0; i < streams; ++i) in.int32();
  }
  const std::int32_t floats = in.int32();
  if (!in.good() || floats < 0) return std::nullopt;
  const bool checksum = header.find("chksum0 yes") != std::string::npos;
  return in.offset() + 4 * static_cast<std::uint64_t>(floats) + (checksum ? 4 : 0);
}

// A binary model definition: "BMDF", a version, a format description, ten counts, the phone
// names, padding to a word, the context tree, the phones and the senone sequences.
std::optional<std::uint64_t> binaryMdefSize(const fs::path& path) {
  Reader in(path);
  const std::int32_t magic = in.int32();
  if (magic != 0x46444d42 && static_cast<std::uint32_t>(magic) != __builtin_bswap32(0x46444d42)) return std::nullopt;
  in.swapBytes(magic != 0x46444d42);
  in.int32();  // version
  const std::int32_t descriptionBytes = in.int32();
  if (!in.good() || descriptionBytes < 0 || descriptionBytes > 65536) return std::nullopt;
  in.skip(static_cast<std::uint64_t>(descriptionBytes));
  std::int32_t counts[10];
  for (std::int32_t& count : counts) count = in.int32();
  const auto [ciPhones, phones, emitStates, ciSenones, senones, tmats, sequences, contexts, treeNodes, silence] = counts;
  (void)ciSenones, (void)senones, (void)tmats, (void)contexts, (void)silence;
  if (!in.good() || ciPhones < 0 || ciPhones > 4096 || phones < 0 || sequences < 0 || treeNodes < 0 || emitStates < 0)
    return std::nullopt;
  for (std::int32_t i = 0; i < ciPhones; ++i) in.cString();
  if (!in.good()) return 0;  // cut inside the phone names
  const std::uint64_t aligned = (in.offset() + 3) / 4 * 4;
  const auto sequenceBytes = emitStates > 0 ? 2 * static_cast<std::uint64_t>(sequences) * emitStates
                                            : static_cast<std::uint64_t>(sequences);  // lengths alone, at least
  return aligned + 8 * static_cast<std::uint64_t>(treeNodes) + 12 * static_cast<std::uint64_t>(phones) + sequenceBytes;
}

// A sendump, the mixture weights quantized: header strings, each after its int32 length, ended by
// a zero length, "feature_count N" and "cluster_count N" among them; without clusters, int32
// codeword and senone counts, then a byte for each feature stream, codeword and senone. The
// integers are in the writer's byte order, found from the first length.
std::optional<std::uint64_t> sendumpSize(const fs::path& path) {
  Reader in(path);
  auto length = static_cast<std::uint32_t>(in.int32());
  if (length > 65536) {  // no header string is that long: the other byte order
    in.swapBytes(true);
    length = __builtin_bswap32(length);
  }
  std::uint64_t features = 1, clusters = 0;
  for (; in.good() && length != 0; length = static_cast<std::uint32_t>(in.int32())) {
    if (length > 65536) return std::nullopt;
    const std::string line = in.bytes(length);
    const auto value = [&line](const std::string& key) -> std::optional<std::uint64_t> {
      if (line.rfind(key + " ", 0) != 0) return std::nullopt;
      return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10);
    };
    if (const auto v = value("feature_count")) features = *v;
    if (const auto v = value("cluster_count")) clusters = *v;
  }
  const std::int32_t codewords = in.int32(), senones = in.int32();
  if (!in.good() || clusters != 0 || features > 64 || codewords < 0 || senones < 0) return std::nullopt;
  std::uint64_t weights = 0;
  if (__builtin_mul_overflow(features, static_cast<std::uint64_t>(codewords), &weights) ||
      __builtin_mul_overflow(weights, static_cast<std::uint64_t>(senones), &weights))
    return std::nullopt;  // no file is that large: another layout
  return in.offset() + weights;
}

}  // namespace

std::optional<fs::path> incompleteModelFile(const fs::path& acousticModel) {
  struct Check {
    const char* name;
    std::optional<std::uint64_t> (*size)(const fs::path&);
  };
  const Check checks[] = {
      {"mdef", binaryMdefSize},
      {"means", [](const fs::path& p) { return s3Size(p, true); }},
      {"variances", [](const fs::path& p) { return s3Size(p, true); }},
      {"transition_matrices", [](const fs::path& p) { return s3Size(p, false); }},
      {"mixture_weights", [](const fs::path& p) { return s3Size(p, false); }},
      {"sendump", sendumpSize},
  };
  for (const Check& check : checks) {
    const fs::path path = acousticModel / check.name;
    std::error_code ec;
    const auto actual = fs::file_size(path, ec);
    if (ec) continue;
    const auto wanted = check.size(path);
    if (wanted && actual < *wanted) return path;
  }
  return std::nullopt;
}

PinnedModelFiles::PinnedModelFiles(const fs::path& acousticModel) {
  const auto open = [](const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure("cannot read " + file.string() + ": " + std::strerror(errno));
    return fd;
  };
  means_ = open(acousticModel / "means");
  try {
    variances_ = open(acousticModel / "variances");
  } catch (...) {
    ::close(means_);
    throw;
  }
}

PinnedModelFiles::~PinnedModelFiles() {
  ::close(means_);
  ::close(variances_);
}

}  // namespace vozeraz
