#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/files/mapped_file.hpp"

namespace vozeraz {

// A matrix of a model's file to keep as int8: `rows` rows of `columns` f32 values, at `values`,
// or read by `read` (into its scratch: f16 or bf16 numbers converted, f32 ones at an offset floats
// may not be read from copied) only when the int8 form is made, so that a model whose int8 form
// is kept never has its matrices in memory as f32.
struct MatrixToQuantize {
  const float* values = nullptr;
  int rows = 0;
  int columns = 0;
  std::function<const float*(std::vector<float>& scratch)> read = nullptr;
};

// The int8 form of a model's matrices: each row as int8 values with one f32 scale (its largest
// magnitude becomes 127). Made once from the model's file and kept in a file beside it (`store`),
// mapped read-only like the model, so that its pages are shared by every process using it.
//
// The store is used only when it was made from this very model file, for matrices of these
// shapes, and is whole: its header names the shapes, the model file's SHA-256 (for a file of the Hugging Face cache, the name the hub gives
// its blob; for another, the hash at conversion, with its size and modification time, which
// must not have changed since), its own length and a checksum of everything after the header.
// Otherwise the matrices are quantised again and written to a file of their own that is renamed
// over `store` once whole and on disk: a reader never sees half of one, and two processes
// converting at once each rename a whole one. Where `store` cannot be written, the int8 form is
// made in memory for this process (`problem()` says why). Read-only after construction: any thread.
class QuantizedWeights {
 public:
  struct Matrix {
    const std::int8_t* values = nullptr;  // rows × columns
    const float* scales = nullptr;        // rows
  };

  QuantizedWeights(const std::filesystem::path& source, const std::filesystem::path& store,
                   std::span<const MatrixToQuantize> matrices);

  // The int8 form of matrices[index], in the order given.
  const Matrix& operator[](std::size_t index) const { return matrices_[index]; }
  // Whether this process made the int8 form (the f32 matrices were read to do it).
  bool converted() const { return converted_; }
  // Why the store could not be written, when it could not; empty otherwise.
  const std::string& problem() const { return problem_; }

  // The header's size; the payload follows it.
  static constexpr std::size_t headerBytes = 4096;

 private:
  void point(std::span<const std::byte> payload, std::span<const MatrixToQuantize> matrices);

  std::unique_ptr<MappedFile> file_;
  std::vector<std::byte> memory_;  // the payload when it could not be stored
  std::vector<Matrix> matrices_;
  bool converted_ = false;
  std::string problem_;
};

}  // namespace vozeraz
