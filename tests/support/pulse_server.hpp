#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/test_audio.hpp"

namespace vozeraz::testing {

// A private PulseAudio server on a socket in a temporary folder, ended with the object. By
// default it has a null sink "speakers" (the default sink, standing for the computer's output)
// and a null sink "mic_in" whose monitor, remapped as "microphone", is the default source.
// A `refusing` server admits no client (it wants a cookie no client has).
class PulseServer {
 public:
  explicit PulseServer(bool withDevices = true, bool refusing = false);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // The environment a client of this server runs with.
  std::map<std::string, std::optional<std::string>> clientEnvironment() const;
  // Plays a sound file into a sink ("speakers" or "mic_in") in real time; returns when done.
  void play(const std::filesystem::path& file, const std::string& sink) const;
  // Ends the server at once, as a crash would.
  void kill();

 private:
  TemporaryFolder folder_;
  int pid_ = -1;
};

}  // namespace vozeraz::testing
