#include "speech/sphinx/mixture_weights.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.hpp"

namespace vozeraz {
namespace {

// sendump: a header of length-prefixed strings (int32 length with its trailing NUL, then the
// text) ended by a zero length; "feature_count N", "mixw_shift N" and "cluster_count N" among
// them. Without clusters, int32 codeword and senone counts follow, then for each feature stream
// and codeword one byte per senone: the weight's negated logarithm to base 1.0001, shifted right
// by mixw_shift. The integers are in the writer's byte order, found from the first length.
class SendumpReader {
 public:
  SendumpReader(std::vector<char> bytes, std::string name) : bytes_(std::move(bytes)), name_(std::move(name)) {}

  std::uint32_t integer() {
    need(4);
    std::uint32_t value;
    std::memcpy(&value, bytes_.data() + position_, 4);
    position_ += 4;
    return swapped_ ? __builtin_bswap32(value) : value;
  }
  // A header string, or nothing at the zero length that ends the header.
  std::optional<std::string> text() {
    if (position_ == 0) {  // the first length tells the byte order: no string is that long
      need(4);
      std::uint32_t first;
      std::memcpy(&first, bytes_.data(), 4);
      swapped_ = first > 65536;
    }
    const std::uint32_t length = integer();
    if (length == 0) return std::nullopt;
    if (length > 65536) fail();
    need(length);
    std::string value(bytes_.data() + position_, length - 1);
    position_ += length;
    return value;
  }
  const unsigned char* take(std::size_t count) {
    need(count);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data() + position_);
    position_ += count;
    return data;
  }
  bool atEnd() const { return position_ == bytes_.size(); }
  [[noreturn]] void fail() const { throw Failure(name_ + " is not a usable sendump file"); }

 private:
  void need(std::size_t count) const {
    if (bytes_.size() - position_ < count) fail();
  }

  std::vector<char> bytes_;
  std::string name_;
  std::size_t position_ = 0;
  bool swapped_ = false;
};

}  // namespace

void writeMixtureWeights(const std::filesystem::path& sendump, const std::filesystem::path& mixtureWeights) {
  std::ifstream in(sendump, std::ios::binary);
  if (!in) throw Failure("cannot read " + sendump.string());
  SendumpReader reader(std::vector<char>(std::istreambuf_iterator<char>(in), {}), sendump.string());
  std::uint32_t features = 1, shift = 10, clusters = 0;
  reader.text();  // the title
  while (const auto line = reader.text()) {
    const auto value = [&](const char* key) -> std::optional<std::uint32_t> {
      const std::size_t length = std::strlen(key);
      if (line->compare(0, length, key) != 0 || line->size() <= length || (*line)[length] != ' ') return std::nullopt;
      return static_cast<std::uint32_t>(std::stoul(line->substr(length + 1)));
    };
    try {
      if (auto v = value("feature_count")) features = *v;
      if (auto v = value("mixw_shift")) shift = *v;
      if (auto v = value("cluster_count")) clusters = *v;
    } catch (const std::exception&) {
      reader.fail();
    }
  }
  if (clusters != 0 || features == 0 || features > 16 || shift > 24) reader.fail();
  const std::uint32_t codewords = reader.integer();
  const std::uint32_t senones = reader.integer();
  if (codewords == 0 || senones == 0 || codewords > 4096 || senones > 1000000) reader.fail();

  // Senone by feature by codeword, as the float file has them.
  std::vector<float> weights(static_cast<std::size_t>(senones) * features * codewords);
  std::vector<float> fromByte(256);
  for (int v = 0; v < 256; ++v) fromByte[v] = static_cast<float>(std::pow(1.0001, -static_cast<double>(v << shift)));
  for (std::uint32_t f = 0; f < features; ++f)
    for (std::uint32_t c = 0; c < codewords; ++c) {
      const unsigned char* row = reader.take(senones);
      for (std::uint32_t s = 0; s < senones; ++s)
        weights[(static_cast<std::size_t>(s) * features + f) * codewords + c] = fromByte[row[s]];
    }
  if (!reader.atEnd()) reader.fail();

  // The model tools' binary format: a text header ended so that the data starts on a 4-byte
  // boundary, a byte-order mark, the three dimensions and their product, then the floats.
  std::string header = "s3\nversion 1.0\n";
  const std::size_t misalignment = (header.size() + std::strlen("endhdr\n")) % 4;
  if (misalignment != 0) header += std::string(4 - misalignment, ' ');
  header += "endhdr\n";
  const std::uint32_t numbers[] = {0x11223344u, senones, features, codewords,
                                   static_cast<std::uint32_t>(weights.size())};
  std::ofstream out(mixtureWeights, std::ios::binary | std::ios::trunc);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(numbers), sizeof numbers);
  out.write(reinterpret_cast<const char*>(weights.data()), static_cast<std::streamsize>(weights.size() * sizeof(float)));
  out.close();
  if (!out) throw Failure("cannot write " + mixtureWeights.string());
}

}  // namespace vozeraz
