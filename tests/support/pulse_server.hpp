#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_audio.hpp"

namespace vozeraz::testing {

// A private audio server that speaks the PulseAudio protocol, on a socket in a temporary folder
// (on a loopback TCP port when refusing),
// ended with the object; nothing of the machine's own audio is touched. Either PulseAudio
// itself, or PipeWire with its session manager and its PulseAudio server (pipewire,
// wireplumber, pipewire-pulse), each with its own runtime folder and session bus.
//
// A `call` server has a null sink "speakers" (the default sink, standing for the computer's
// output) and a null sink "mic_in" whose monitor, remapped as "microphone", is the default
// source; a `speakersOnly` one stands for a machine without a microphone: "speakers" alone, its
// monitor the default source, as the servers make it. A `refusing` server (PulseAudio only)
// admits no client: it wants a cookie no client has.
class PulseServer {
 public:
  enum class Kind { pulseAudio, pipeWire };
  enum class Devices { call, speakersOnly, none };

  explicit PulseServer(Devices devices = Devices::call, bool refusing = false, Kind kind = Kind::pulseAudio);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // The environment a client of this server runs with.
  std::map<std::string, std::optional<std::string>> clientEnvironment() const;
  // Plays a sound file into a sink ("speakers" or "mic_in") in real time; returns when done.
  void play(const std::filesystem::path& file, const std::string& sink) const;
  // Runs `pactl` with the arguments (one command line, split at spaces) against the server.
  void pactl(const std::string& arguments) const;
  // Waits until `pactl info` says `line` ("Default Sink: headset"): PipeWire's session manager
  // applies a new default a moment after the command. Throws after 20 s.
  void waitForInfo(const std::string& line) const;
  // Ends the server at once, as a crash would.
  void kill();

 private:
  void startPulseAudio(Devices devices, bool refusing);
  void startPipeWire(Devices devices);
  void waitForSocket();
  std::string clientPrefix() const;  // the environment of a shell command, as clientEnvironment()

  TemporaryFolder folder_;
  std::string address_;  // PULSE_SERVER's value: "unix:PATH", or "tcp:127.0.0.1:PORT"
  std::vector<int> pids_;  // the server's processes, the one serving the socket last
};

}  // namespace vozeraz::testing
