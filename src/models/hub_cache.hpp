#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vozeraz {

// The Hugging Face hub's cache on this machine, in the layout the hub's own client writes, so a
// model a user fetched with `hf download` is used as it is: $HF_HUB_CACHE, else $HF_HOME/hub,
// else ~/.cache/huggingface/hub (under $XDG_CACHE_HOME when set), holding
// models--OWNER--NAME/refs/main (the commit) and models--OWNER--NAME/snapshots/COMMIT/FILES.
class HubCache {
 public:
  // The cache the environment names.
  static std::filesystem::path defaultRoot();

  explicit HubCache(std::filesystem::path root = defaultRoot()) : root_(std::move(root)) {}

  // The snapshot folder of `repository` ("openai/whisper-tiny") at its main branch, when the
  // cache has one holding `requiredFile`; nothing otherwise.
  std::optional<std::filesystem::path> snapshot(const std::string& repository, const std::string& requiredFile) const;

  // Whether `commit` is a git commit's name (40 hexadecimal digits): what refs/main holds, and
  // all that is ever made a folder's name from the hub's answers.
  static bool isCommit(const std::string& commit);

  // models--OWNER--NAME under the root.
  std::filesystem::path repositoryFolder(const std::string& repository) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace vozeraz
