#include "support/pulse_server.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vozeraz::testing {

PulseServer::PulseServer(Devices devices, bool refusing) {
  const auto socket = folder_ / "native";
  {
    std::ofstream config(folder_ / "server.pa");
    config << "load-module module-native-protocol-unix socket=" << socket.string()
           << (refusing ? " auth-anonymous=0 auth-cookie-enabled=1 auth-cookie=" + (folder_ / "server-cookie").string()
                        : " auth-anonymous=1")
           << "\n";
    if (devices == Devices::speakersOnly) {
      config << "load-module module-null-sink sink_name=speakers rate=48000\n"
                "set-default-sink speakers\n"
                "set-default-source speakers.monitor\n";
    }
    if (devices == Devices::call) {
      config << "load-module module-null-sink sink_name=speakers rate=48000\n"
                "load-module module-null-sink sink_name=mic_in rate=48000\n"
                "load-module module-remap-source source_name=microphone master=mic_in.monitor\n"
                "set-default-sink speakers\n"
                "set-default-source microphone\n";
    }
  }
  std::filesystem::create_directories(folder_ / "runtime");
  // PulseAudio admits clients of its own uid without a cookie; a refusing server runs as
  // "nobody" when the tests run as root, so the test's clients are strangers to it.
  const bool dropToNobody = refusing && getuid() == 0;
  if (dropToNobody) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path()))
      (void)chown(entry.path().c_str(), 65534, 65534);
    (void)chown(folder_.path().c_str(), 65534, 65534);
  }
  pid_ = fork();
  if (pid_ == 0) {
    if (dropToNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    setenv("HOME", folder_.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    const std::string log = "--log-target=file:" + (folder_ / "server.log").string();
    const std::string script = (folder_ / "server.pa").string();
    execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
           "--use-pid-file=no", log.c_str(), "-F", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(socket)) {
    if (std::chrono::steady_clock::now() > deadline || waitpid(pid_, nullptr, WNOHANG) == pid_)
      throw std::runtime_error("waited 20 s for the PulseAudio server's socket " + socket.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (devices == Devices::call && !refusing) {
    // A null sink's first stream after start-up has come out garbled here; play a little
    // silence through both before any test listens.
    writeSoundFile(folder_ / "warm-up.wav", std::vector<float>(4800, 0.0f), 48000, 1, wavPcm16());
    play(folder_ / "warm-up.wav", "speakers");
    play(folder_ / "warm-up.wav", "mic_in");
  }
}

PulseServer::~PulseServer() { kill(); }

void PulseServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::map<std::string, std::optional<std::string>> PulseServer::clientEnvironment() const {
  return {{"PULSE_SERVER", "unix:" + (folder_ / "native").string()},
          {"PULSE_COOKIE", (folder_ / "cookie").string()},
          {"HOME", folder_.path().string()}};
}

void PulseServer::pactl(const std::string& arguments) const {
  const std::string command = "PULSE_SERVER=unix:" + (folder_ / "native").string() + " PULSE_COOKIE=" +
                              (folder_ / "cookie").string() + " pactl " + arguments + " > /dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("pactl failed: " + command);
}

void PulseServer::play(const std::filesystem::path& file, const std::string& sink) const {
  const std::string command = "PULSE_SERVER=unix:" + (folder_ / "native").string() + " PULSE_COOKIE=" +
                              (folder_ / "cookie").string() + " paplay -d " + sink + " '" + file.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("paplay failed: " + command);
}

}  // namespace vozeraz::testing
