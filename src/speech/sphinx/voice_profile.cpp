#include "speech/sphinx/voice_profile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vozeraz {
namespace fs = std::filesystem;
namespace {

constexpr const char* stampName = ".loaded";

// Whether a file of the profile is of its acoustic model: not the stamp, and not what sessions
// learned ("mllr_matrix", "mllr_matrix.model", and their copies on the way in,
// ".mllr_matrix.new-<pid>"), which sessions change and check themselves before the library reads
// it.
bool ofTheAcousticModel(const fs::path& file) {
  const std::string name = file.filename().string();
  return name != stampName && name.rfind(learnedTransformName, 0) != 0 &&
         name.rfind("." + std::string(learnedTransformName), 0) != 0;
}

}  // namespace

// Each file one line in name order.
std::string acousticModelFingerprint(const fs::path& profile) {
  std::vector<std::string> lines;
  std::error_code error;
  for (fs::directory_iterator it(profile, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error) || !ofTheAcousticModel(it->path())) continue;
    const auto size = it->file_size(error);
    const auto time = it->last_write_time(error).time_since_epoch().count();
    lines.push_back(it->path().filename().string() + " " + std::to_string(size) + " " + std::to_string(time) + "\n");
  }
  if (error) return {};  // unreadable: matches no stamp, so the profile is tried
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) text += line;
  return text;
}

fs::path voiceProfileFolder(const SpeechModel& model) {
  fs::path dataHome;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) dataHome = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) dataHome = fs::path(home) / ".local/share";
  else return {};
  return dataHome / "vozeraz/voices" / model.folder.filename();
}

bool holdsAcousticModel(const fs::path& profile) {
  std::error_code error;
  for (fs::directory_iterator it(profile, error), end; !error && it != end; it.increment(error))
    if (ofTheAcousticModel(it->path())) return true;
  return false;
}

bool loadedAsItIs(const fs::path& profile) {
  std::ifstream in(profile / stampName, std::ios::binary);
  const std::string recorded((std::istreambuf_iterator<char>(in)), {});
  return in && !recorded.empty() && recorded == acousticModelFingerprint(profile);
}

void rememberLoaded(const fs::path& profile) {
  const std::string text = acousticModelFingerprint(profile);
  const fs::path path = profile / stampName;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;  // the trial is repeated next time: slower, never wrong
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!whole) ::unlink(path.c_str());
}

}  // namespace vozeraz
