#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vozeraz {

// The first binary file of an acoustic model folder that is shorter than its own header says it
// is (a copy cut short), or nothing: the model definition (`mdef`, binary), the Gaussian
// `means` and `variances`, the `transition_matrices` and the `mixture_weights` or their quantized
// form, `sendump`. Reads only the headers. A file that is absent or in another format is left to
// the decoder, which reports it. The decoder library itself reads past the end of a truncated
// file, into garbage or a crash.
std::optional<std::filesystem::path> incompleteModelFile(const std::filesystem::path& acousticModel);

// An acoustic model's `means` and `variances` held open, for a decoder to read by the paths
// given here (/proc/self/fd/N): it reads them again each time a transform is applied, and they
// then are what it loaded, whatever became of the folder since (the user deleted the profile,
// enrolment replaced it, the package was upgraded). Closed with the object: keep it while the
// decoder may apply a transform. Throws Failure when a file cannot be opened.
class PinnedModelFiles {
 public:
  explicit PinnedModelFiles(const std::filesystem::path& acousticModel);
  ~PinnedModelFiles();
  PinnedModelFiles(const PinnedModelFiles&) = delete;
  PinnedModelFiles& operator=(const PinnedModelFiles&) = delete;

  std::string means() const { return "/proc/self/fd/" + std::to_string(means_); }
  std::string variances() const { return "/proc/self/fd/" + std::to_string(variances_); }

 private:
  int means_ = -1;
  int variances_ = -1;
};

}  // namespace vozeraz
