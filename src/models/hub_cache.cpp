/*
 * Resolves a repository's name to its snapshot folder on disk through the commit held in
 * refs/main; it only reads the file system, and a missing or malformed step ends in nullopt.
 */
#include "models/hub_cache.hpp"

#include <cstdlib>
#include <fstream>

namespace vozeraz {
namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::filesystem::path HubCache::defaultRoot() {
  if (const std::string cache = variable("HF_HUB_CACHE"); !cache.empty()) return cache;
  if (const std::string home = variable("HF_HOME"); !home.empty()) return std::filesystem::path(home) / "hub";
  if (const std::string xdg = variable("XDG_CACHE_HOME"); !xdg.empty())
    return std::filesystem::path(xdg) / "huggingface/hub";
  return std::filesystem::path(variable("HOME")) / ".cache/huggingface/hub";
}

bool HubCache::isCommit(const std::string& commit) {
  return commit.size() == 40 && commit.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::filesystem::path HubCache::repositoryFolder(const std::string& repository) const {
  std::string name = "models--";
  // Each slash becomes two dashes, so "openai/whisper-tiny" gives models--openai--whisper-tiny.
  for (const char c : repository) name += c == '/' ? std::string("--") : std::string(1, c);
  return root_ / name;
}

std::optional<std::filesystem::path> HubCache::snapshot(const std::string& repository,
                                                        const std::string& requiredFile) const {
  const std::filesystem::path folder = repositoryFolder(repository);
  std::ifstream reference(folder / "refs/main");
  std::string commit;
  // The commit becomes part of a path below, so an unreadable refs/main or anything but 40
  // lowercase hex digits counts as no snapshot.
  if (!(reference >> commit) || !isCommit(commit)) return std::nullopt;
  const std::filesystem::path snapshot = folder / "snapshots" / commit;
  std::error_code error;
  // Links are followed, so one whose blob is gone counts as absent; the error code form keeps file
  // system errors from throwing.
  if (!std::filesystem::is_regular_file(snapshot / requiredFile, error)) return std::nullopt;
  return snapshot;
}

}  // namespace vozeraz
