#pragma once

#include <string>

namespace vozeraz {

// Guards the loading of a speech model on the calling thread. The decoder library ends the
// process itself on some damaged model files (exit() on a transition_matrices that fails its
// checksum) and crashes on others (a scrambled sendump): while a guard lives, either ends in
// `errorMessage` written to standard output as an ERROR event that ends the session, and
// status 1, so the host learns what went wrong (with the library's own last error after an
// exit(), where it logged one). Guards on several threads at once each answer for their own
// thread's load; the crash handlers are the process's own only while a guard lives.
class ModelLoadGuard {
 public:
  explicit ModelLoadGuard(const std::string& errorMessage);
  ~ModelLoadGuard();
  ModelLoadGuard(const ModelLoadGuard&) = delete;
  ModelLoadGuard& operator=(const ModelLoadGuard&) = delete;
};

}  // namespace vozeraz
