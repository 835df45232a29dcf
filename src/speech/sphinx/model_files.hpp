#pragma once

#include <filesystem>
#include <optional>

namespace vozeraz {

// The first binary file of an acoustic model folder that is shorter than its own header says it
// is (a copy cut short), or nothing: the model definition (`mdef`, binary), the Gaussian
// `means` and `variances`, the `transition_matrices` and the `mixture_weights`. Reads only the
// headers. A file that is absent or in another format is left to the decoder, which reports it.
// The decoder library itself reads past the end of a truncated file, into garbage or a crash.
std::optional<std::filesystem::path> incompleteModelFile(const std::filesystem::path& acousticModel);

}  // namespace vozeraz
