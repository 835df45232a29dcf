#include "speech/sphinx/voice_profile.hpp"

#include <cstdlib>

namespace vozeraz {

std::filesystem::path voiceProfileFolder(const SpeechModel& model) {
  std::filesystem::path dataHome;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) dataHome = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) dataHome = std::filesystem::path(home) / ".local/share";
  else return {};
  return dataHome / "vozeraz/voices" / model.folder.filename();
}

}  // namespace vozeraz
