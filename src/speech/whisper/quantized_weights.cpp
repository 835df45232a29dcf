#include "speech/whisper/quantized_weights.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstring>
#include <sstream>

#include "platform/failure.hpp"
#include "platform/files/sha256.hpp"
#include "platform/process/leftovers.hpp"
#include "speech/whisper/kernels.hpp"

namespace vozeraz {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view formatLine = "vozeraz int8 weights 1\n";
constexpr std::size_t alignment = 64;

std::size_t aligned(std::size_t bytes) { return (bytes + alignment - 1) / alignment * alignment; }

// Where each matrix's values and scales lie in the payload, and the payload's length.
struct Layout {
  std::vector<std::size_t> values, scales;
  std::size_t bytes = 0;
};

Layout layoutOf(std::span<const MatrixToQuantize> matrices) {
  Layout layout;
  for (const MatrixToQuantize& m : matrices) {
    layout.values.push_back(layout.bytes);
    layout.bytes += aligned(static_cast<std::size_t>(m.rows) * m.columns);
    layout.scales.push_back(layout.bytes);
    layout.bytes += aligned(static_cast<std::size_t>(m.rows) * sizeof(float));
  }
  return layout;
}

// A 64-bit checksum of the bytes: four lanes of multiply and rotate over 8-byte words, fast
// enough to check a store at every start (several GB a second); it finds damage, not intent.
std::uint64_t checksum(std::span<const std::byte> bytes) {
  constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87ull, prime2 = 0xC2B2AE3D27D4EB4Full;
  std::uint64_t lanes[4] = {prime1, prime2, ~prime1, ~prime2};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  const auto mix = [](std::uint64_t lane, std::uint64_t word) {
    lane += word * prime2;
    lane = (lane << 31) | (lane >> 33);
    return lane * prime1;
  };
  for (; i + 32 <= n; i += 32)
    for (int l = 0; l < 4; ++l) {
      std::uint64_t word;
      std::memcpy(&word, p + i + 8 * l, 8);
      lanes[l] = mix(lanes[l], word);
    }
  std::uint64_t h = n;
  for (std::uint64_t lane : lanes) h = mix(h ^ lane, lane);
  for (; i < n; ++i) h = mix(h, p[i]);
  return h;
}

// The model file's identity, as its header records it.
struct SourceIdentity {
  std::string sha256;  // empty when the file's name does not give it
  std::uintmax_t bytes = 0;
  std::int64_t modifiedNs = 0;
};

std::string hexOf(std::uint64_t value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

// The hub's cache names a large file's blob by its SHA-256: snapshots/…/model.safetensors is a
// link to blobs/<64 hexadecimal digits>.
std::string hubHashOf(const fs::path& source) {
  std::error_code error;
  const fs::path blob = fs::canonical(source, error);
  if (error) return {};
  const std::string name = blob.filename().string();
  if (name.size() != 64 || !std::all_of(name.begin(), name.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c)); }))
    return {};
  return name;
}

SourceIdentity identityOf(const fs::path& source) {
  struct stat status {};
  if (::stat(source.c_str(), &status) != 0) throw Failure("cannot read " + source.string() + ": " + std::strerror(errno));
  return {hubHashOf(source), static_cast<std::uintmax_t>(status.st_size),
          static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

// The matrices' shapes, in order: a store of other matrices is never read as these.
std::string shapesOf(std::span<const MatrixToQuantize> matrices) {
  std::uint64_t sum = matrices.size();
  for (const MatrixToQuantize& m : matrices) sum = sum * 1000003 + static_cast<std::uint64_t>(m.rows) * 65537 + m.columns;
  return hexOf(sum);
}

std::string headerText(const SourceIdentity& source, const std::string& shapes, std::size_t payloadBytes,
                       std::uint64_t sum) {
  std::ostringstream out;
  out << formatLine << "shapes " << shapes << "\nweight-limit " << kernels::int8WeightLimit() << "\nsource-sha256 " << source.sha256 << "\nsource-bytes " << source.bytes << "\nsource-modified "
      << source.modifiedNs << "\npayload-bytes " << payloadBytes << "\nchecksum " << hexOf(sum) << "\n";
  return out.str();
}

// Whether the mapped store was made from `source` and is whole.
bool usable(std::span<const std::byte> file, const SourceIdentity& source, const std::string& shapes,
            std::size_t payloadBytes) {
  if (file.size() != QuantizedWeights::headerBytes + payloadBytes) return false;
  const std::string header(reinterpret_cast<const char*>(file.data()),
                           strnlen(reinterpret_cast<const char*>(file.data()), QuantizedWeights::headerBytes));
  if (!header.starts_with(formatLine)) return false;
  std::istringstream in(header.substr(formatLine.size()));
  std::string key, sha256, sum, shapesRead;
  std::uintmax_t bytes = 0, payload = 0;
  std::int64_t modified = 0;
  int limit = 0;
  // (A damaged number reads as none: the store is then made again.)
  const auto number = [](const std::string& text, auto& value) {
    std::from_chars(text.data(), text.data() + text.size(), value);
  };
  for (std::string value; in >> key >> value;) {
    if (key == "shapes") shapesRead = value;
    else if (key == "weight-limit") number(value, limit);
    else if (key == "source-sha256") sha256 = value;
    else if (key == "source-bytes") number(value, bytes);
    else if (key == "source-modified") number(value, modified);
    else if (key == "payload-bytes") number(value, payload);
    else if (key == "checksum") sum = value;
  }
  if (limit != kernels::int8WeightLimit()) return false;
  if (shapesRead != shapes || payload != payloadBytes || bytes != source.bytes) return false;
  // A hub blob is known by its hash; a file of the user's own by its hash at conversion, while
  // it keeps the size and time it had then.
  if (source.sha256.empty() ? modified != source.modifiedNs : sha256 != source.sha256) return false;
  return sum == hexOf(checksum(file.subspan(QuantizedWeights::headerBytes)));
}

void quantize(const MatrixToQuantize& m, std::int8_t* values, float* scales) {
  std::vector<float> scratch;
  const float* from = m.values ? m.values : m.read(scratch);
  for (int r = 0; r < m.rows; ++r) {
    const std::size_t offset = static_cast<std::size_t>(r) * m.columns;
    scales[r] = kernels::quantizeRow(from + offset, m.columns, values + offset, kernels::int8WeightLimit());
  }
}

// Writes all of `bytes` to `descriptor`; false with errno on failure.
bool writeAll(int descriptor, const std::byte* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Writes header and payload to a new file beside `store` and renames it over `store` once it
// is on disk. Throws Failure saying why it could not.
void store(const fs::path& store, const std::string& header, std::span<const std::byte> payload) {
  // Named by this process, so that what a conversion cut off leaves is removed by the next one.
  const std::string prefix = "." + store.filename().string() + "-";
  removeLeftoversOfEndedProcesses(store.parent_path(), prefix);
  std::string name = (store.parent_path() / (prefix + std::to_string(::getpid()) + "-XXXXXX")).string();
  const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
  if (descriptor < 0) throw Failure("cannot write in " + store.parent_path().string() + ": " + std::strerror(errno));
  // Readable by all, as the model's own files are (mkstemp makes it the owner's alone).
  ::fchmod(descriptor, 0644);
  std::vector<std::byte> head(QuantizedWeights::headerBytes);
  std::memcpy(head.data(), header.data(), std::min(header.size(), head.size()));
  const bool written = writeAll(descriptor, head.data(), head.size()) &&
                       writeAll(descriptor, payload.data(), payload.size()) && ::fsync(descriptor) == 0;
  const int writeError = errno;
  ::close(descriptor);
  std::error_code renameError;
  if (written) fs::rename(name, store, renameError);
  if (!written || renameError) {
    ::unlink(name.c_str());
    throw Failure("cannot write " + store.string() + ": " +
                  (written ? renameError.message() : std::string(std::strerror(writeError))));
  }
}

}  // namespace

QuantizedWeights::QuantizedWeights(const fs::path& source, const fs::path& storePath,
                                   std::span<const MatrixToQuantize> matrices) {
  SourceIdentity identity = identityOf(source);
  const Layout layout = layoutOf(matrices);
  try {
    file_ = std::make_unique<MappedFile>(storePath);
    if (usable(file_->bytes(), identity, shapesOf(matrices), layout.bytes)) {
      point(file_->bytes().subspan(headerBytes), matrices);
      return;
    }
  } catch (const Failure&) {
    // No store yet, or one that cannot be read: made again below.
  }
  file_.reset();
  converted_ = true;
  memory_.assign(layout.bytes, std::byte{0});
  for (std::size_t i = 0; i < matrices.size(); ++i)
    quantize(matrices[i], reinterpret_cast<std::int8_t*>(memory_.data() + layout.values[i]),
             reinterpret_cast<float*>(memory_.data() + layout.scales[i]));
  try {
    if (identity.sha256.empty()) identity.sha256 = Sha256::ofFile(source);
    store(storePath, headerText(identity, shapesOf(matrices), layout.bytes, checksum(memory_)), memory_);
    // The file just written serves, its pages shared between processes; the copy in memory goes.
    auto written = std::make_unique<MappedFile>(storePath);
    if (written->bytes().size() == headerBytes + layout.bytes) {
      file_ = std::move(written);
      point(file_->bytes().subspan(headerBytes), matrices);
      std::vector<std::byte>().swap(memory_);
      return;
    }
    problem_ = storePath.string() + " changed while it was written";
  } catch (const Failure& failure) {
    problem_ = failure.description();
  }
  point(memory_, matrices);
}

void QuantizedWeights::point(std::span<const std::byte> payload, std::span<const MatrixToQuantize> matrices) {
  const Layout layout = layoutOf(matrices);
  matrices_.clear();
  for (std::size_t i = 0; i < matrices.size(); ++i)
    matrices_.push_back({reinterpret_cast<const std::int8_t*>(payload.data() + layout.values[i]),
                         reinterpret_cast<const float*>(payload.data() + layout.scales[i])});
}

}  // namespace vozeraz
