#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/test_audio.hpp"

namespace vozeraz::testing {

// A private PulseAudio server on a socket in a temporary folder, ended with the object. A `call`
// server has a null sink "speakers" (the default sink, standing for the computer's output) and a
// null sink "mic_in" whose monitor, remapped as "microphone", is the default source; a
// `speakersOnly` one stands for a machine without a microphone: "speakers" alone, its monitor the
// default source, as PulseAudio makes it. A `refusing` server admits no client (it wants a
// cookie no client has).
class PulseServer {
 public:
  enum class Devices { call, speakersOnly, none };

  explicit PulseServer(Devices devices = Devices::call, bool refusing = false);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // The environment a client of this server runs with.
  std::map<std::string, std::optional<std::string>> clientEnvironment() const;
  // Plays a sound file into a sink ("speakers" or "mic_in") in real time; returns when done.
  void play(const std::filesystem::path& file, const std::string& sink) const;
  // Runs `pactl` with the arguments (one command line, split at spaces) against the server.
  void pactl(const std::string& arguments) const;
  // Ends the server at once, as a crash would.
  void kill();

 private:
  TemporaryFolder folder_;
  int pid_ = -1;
};

}  // namespace vozeraz::testing
