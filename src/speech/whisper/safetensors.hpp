#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/failure.hpp"
#include "platform/files/mapped_file.hpp"

namespace vozeraz {

// A model file that cannot be used: damaged, cut short, of a layout or type the engine does not
// take. Its description names the file and what is wrong, for the ERROR line.
class ModelFileError : public Failure {
 public:
  using Failure::Failure;
};

// The element types the engine reads.
enum class TensorType { f32, f16, bf16 };

// One tensor of a safetensors file: its type, its shape (row-major, the last dimension fastest)
// and its little-endian bytes, inside the mapped file.
struct TensorView {
  TensorType type = TensorType::f32;
  std::vector<std::int64_t> shape;
  std::span<const std::byte> bytes;

  std::int64_t elements() const;
};

// A safetensors file (8-byte little-endian header length N, N bytes of JSON naming each tensor's
// dtype, shape and data_offsets, then the tensors' bytes), memory-mapped. Every tensor is checked
// when the file opens: a known type, a shape whose size is its bytes, offsets inside the data and
// no two tensors sharing bytes; a file that fails any check throws ModelFileError. Read-only
// after construction: any thread.
class SafetensorsFile {
 public:
  explicit SafetensorsFile(const std::filesystem::path& path);

  // The tensor of that name with that shape; throws ModelFileError naming it when it is missing
  // or has another shape.
  const TensorView& tensor(const std::string& name, const std::vector<std::int64_t>& shape) const;
  bool has(const std::string& name) const { return tensors_.contains(name); }
  const std::filesystem::path& path() const { return path_; }
  // Lets the system drop the file's pages from this process's memory; they are read again when
  // touched.
  void releasePages() const { file_.releasePages(); }

 private:
  std::filesystem::path path_;
  MappedFile file_;
  std::map<std::string, TensorView> tensors_;
};

// Whether a tensor's bytes are its values as 32-bit floats, to be read in place: f32 at an
// address floats may be read from.
bool readsInPlace(const TensorView& tensor);

// A tensor's values as 32-bit floats: the file's own bytes where readsInPlace() (no copy), else
// converted into `converted`, which must then outlive the span.
std::span<const float> floatValues(const TensorView& tensor, std::vector<float>& converted);

}  // namespace vozeraz
