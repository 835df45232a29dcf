/*
 * Maps a safetensors file and checks its whole index once, so that later calls only look up and
 * convert. The constructor parses the JSON header, builds a view for each tensor and, when it has
 * them all, compares their byte ranges. A lookup then compares just name and shape, and
 * floatValues relies on a view's byte count matching its shape. Views point into the mapping and
 * own no bytes, so they must not outlive the SafetensorsFile they came from.
 */
#include "speech/whisper/safetensors.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

namespace vozeraz {
namespace {

// A header larger than this is not one: the largest Whisper model names about 1,300 tensors.
constexpr std::uint64_t largestHeaderBytes = 64 << 20;

std::size_t elementBytes(TensorType type) { return type == TensorType::f32 ? 4 : 2; }

float fromHalf(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
  std::uint32_t exponent = (h >> 10) & 0x1F;
  std::uint32_t mantissa = h & 0x3FF;
  std::uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000 | (mantissa << 13);  // infinity or NaN
  } else if (exponent != 0) {
    // The exponent's bias goes from 15 to 127, hence 112: 0x3C00 has exponent 15, which becomes
    // 127, so the result is 1.0.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {  // subnormal: normalise it
    // Each shift that brings the leading bit up to 0x400 costs one exponent step; that bit is then
    // masked off, since a normal float implies it. For 0x0001, ten shifts take 113 to 103, which
    // is 2^-24.
    exponent = 113;
    while (!(mantissa & 0x400)) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3FF) << 13);
  }
  return std::bit_cast<float>(bits);
}

}  // namespace

std::int64_t TensorView::elements() const {
  // An empty shape is a scalar and gives 1; a zero dimension gives 0.
  std::int64_t count = 1;
  for (const std::int64_t dimension : shape) count *= dimension;
  return count;
}

// The try also covers the member initialisers, so a Failure from mapping the file reaches the
// handlers below.
SafetensorsFile::SafetensorsFile(const std::filesystem::path& path) try : path_(path), file_(path) {
  const std::span<const std::byte> bytes = file_.bytes();
  const auto fault = [&path](const std::string& what) { return ModelFileError(path.string() + " " + what); };
  if (bytes.size() < 8) throw fault("is cut short: it has no header");
  std::uint64_t headerBytes = 0;
  for (int i = 7; i >= 0; --i) headerBytes = (headerBytes << 8) | static_cast<std::uint8_t>(bytes[i]);
  // The size check above keeps the subtraction from wrapping.
  if (headerBytes > largestHeaderBytes || headerBytes > bytes.size() - 8)
    throw fault("is damaged or cut short: its header says " + std::to_string(headerBytes) + " bytes");
  const std::span<const std::byte> data = bytes.subspan(8 + headerBytes);
  const auto* header = reinterpret_cast<const char*>(bytes.data() + 8);
  // With exceptions off, malformed JSON yields a discarded value, which the object test below
  // rejects too.
  const nlohmann::json index = nlohmann::json::parse(header, header + headerBytes, nullptr, false);
  if (!index.is_object()) throw fault("is damaged: its header is not a JSON object");

  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (const auto& [name, entry] : index.items()) {
    if (name == "__metadata__") continue;
    const auto field = [&](const char* key) -> const nlohmann::json& {
      if (!entry.is_object() || !entry.contains(key)) throw fault("is damaged: tensor " + name + " has no " + key);
      return entry.at(key);
    };
    const nlohmann::json& dtype = field("dtype");
    TensorView view;
    if (dtype == "F32") view.type = TensorType::f32;
    else if (dtype == "F16") view.type = TensorType::f16;
    else if (dtype == "BF16") view.type = TensorType::bf16;
    else throw fault("holds tensor " + name + " as " + dtype.dump() + ", a type the engine does not read (F32, F16, BF16)");
    const nlohmann::json& shape = field("shape");
    const nlohmann::json& offsets = field("data_offsets");
    if (!shape.is_array() || !offsets.is_array() || offsets.size() != 2 || !offsets[0].is_number_unsigned() ||
        !offsets[1].is_number_unsigned())
      throw fault("is damaged: tensor " + name + " has no usable shape or offsets");
    constexpr std::uint64_t mostElements = std::uint64_t{1} << 40;
    std::uint64_t elements = 1;
    for (const auto& dimension : shape) {
      if (!dimension.is_number_unsigned()) throw fault("is damaged: tensor " + name + " has no usable shape");
      const auto size = dimension.get<std::uint64_t>();
      // Dividing before multiplying keeps the product from overflowing: at 2^30 elements, a
      // dimension of 2^11 is refused because 2^40 / 2^11 is only 2^29.
      if (size != 0 && elements > mostElements / size) throw fault("is damaged: tensor " + name + " is too large");
      elements *= size;
      view.shape.push_back(static_cast<std::int64_t>(size));
    }
    const std::uint64_t begin = offsets[0], end = offsets[1];
    if (begin > end || end > data.size())
      throw fault("is cut short or damaged: tensor " + name + " lies outside the file");
    if (end - begin != elements * elementBytes(view.type))
      throw fault("is damaged: tensor " + name + " has " + std::to_string(end - begin) + " bytes for its shape");
    view.bytes = data.subspan(begin, end - begin);
    spans.emplace_back(begin, end);
    tensors_.emplace(name, std::move(view));
  }
  // Once sorted by start, comparing neighbours is enough to find any overlap. Ranges that merely
  // touch, such as 0–8 and 8–16, pass.
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) throw fault("is damaged: two tensors share bytes");
} catch (const ModelFileError&) {
  // ModelFileError is itself a Failure, so it must be caught first or it would be wrapped again.
  throw;
} catch (const Failure& error) {
  throw ModelFileError(error.description());
}

const TensorView& SafetensorsFile::tensor(const std::string& name, const std::vector<std::int64_t>& shape) const {
  const auto found = tensors_.find(name);
  if (found == tensors_.end()) throw ModelFileError(path_.string() + " has no tensor " + name);
  // The order of dimensions counts: 80×384 does not match 384×80.
  if (found->second.shape != shape) {
    std::string had, wanted;
    for (const std::int64_t d : found->second.shape) had += (had.empty() ? "" : "×") + std::to_string(d);
    for (const std::int64_t d : shape) wanted += (wanted.empty() ? "" : "×") + std::to_string(d);
    throw ModelFileError(path_.string() + ": tensor " + name + " is " + had + ", not " + wanted +
                         " as the model's configuration says");
  }
  return found->second;
}

bool readsInPlace(const TensorView& tensor) {
  static_assert(std::endian::native == std::endian::little, "the tensors are little-endian");
  // The data starts right after the header, so a tensor's alignment depends on the header's length
  // as well as its own offset.
  return tensor.type == TensorType::f32 && reinterpret_cast<std::uintptr_t>(tensor.bytes.data()) % alignof(float) == 0;
}

std::span<const float> floatValues(const TensorView& tensor, std::vector<float>& converted) {
  const auto count = static_cast<std::size_t>(tensor.elements());
  if (readsInPlace(tensor)) return {reinterpret_cast<const float*>(tensor.bytes.data()), count};
  converted.resize(count);
  if (tensor.type == TensorType::f32) {
    std::memcpy(converted.data(), tensor.bytes.data(), count * sizeof(float));
    return converted;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t half;
    // Copied rather than dereferenced, since the bytes may sit at an odd address.
    std::memcpy(&half, tensor.bytes.data() + 2 * i, 2);
    // A bf16 value is the upper half of an f32: 0x3F80 becomes 0x3F800000, which is 1.0.
    converted[i] = tensor.type == TensorType::f16 ? fromHalf(half)
                                                  : std::bit_cast<float>(static_cast<std::uint32_t>(half) << 16);
  }
  return converted;
}

}  // namespace vozeraz
