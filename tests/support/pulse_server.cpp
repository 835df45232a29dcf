/*
 * Runs a throwaway audio server for a test as child processes and drives it through shell clients.
 * Construction picks an address (a socket in the temporary folder or a loopback port), spawns the
 * processes and waits until that address is served. PulseAudio gets its devices from a start-up
 * script written beforehand; PipeWire gets them through pactl afterwards. The steps share
 * address_, which must be set before waitForSocket(), and pids_, whose last entry is the process
 * that method watches. The destructor calls kill(), so the processes are gone before the folder is
 * removed.
 */
#include "support/pulse_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vozeraz::testing {
namespace {

// Runs a program in the background with `environment` set; its output goes to `log`.
int spawn(const std::vector<std::string>& command, const std::map<std::string, std::string>& environment,
          const std::filesystem::path& log) {
  const int pid = fork();
  if (pid == 0) {
    // Set after the fork, so the variables reach the new program and leave the test's own
    // environment alone.
    for (const auto& [key, value] : environment) setenv(key.c_str(), value.c_str(), 1);
    // Append mode keeps what is already in the log; if it can't be opened, the program still runs
    // with the inherited output.
    std::FILE* out = std::fopen(log.c_str(), "a");
    if (out) {
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
    }
    std::vector<char*> argv;
    // execvp() wants pointers to non-const characters, ended by a null one; the strings stay owned
    // by `command`, which outlives the call.
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp() fails. _exit() skips the exit handlers and stream buffers copied
    // from the test program; 127 is the shell's status for a command not found.
    _exit(127);
  }
  return pid;
}

// A TCP port on the loopback interface that nothing listens on now.
int freePort() {
  // The port stays 0 in the zeroed address, so bind() lets the kernel choose one and getsockname()
  // reads it back.
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // Closing gives the port up for the server to bind. Another program may take it first, which is
  // why waitForSocket() also checks that our process is still running.
  if (probe >= 0) close(probe);
  if (!bound) throw std::runtime_error("no free TCP port for a test audio server");
  return ntohs(address.sin_port);
}

// Whether a server accepts connections at `address` ("unix:PATH" or "tcp:127.0.0.1:PORT").
bool accepts(const std::string& address) {
  if (address.rfind("tcp:", 0) == 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    if (s >= 0) close(s);
    return connected;
  }
  // Drops the five characters of "unix:" and looks only for the path; no connection is made.
  return std::filesystem::exists(address.substr(5));
}

// The end of each log the servers wrote into `folder`, to say why one ended.
std::string logTails(const std::filesystem::path& folder) {
  std::string tails;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto extension = entry.path().extension();
    // PulseAudio writes its own log to server.log, while its standard output and error go to
    // server.out; both can hold the reason.
    if (extension != ".log" && extension != ".out") continue;
    std::ifstream in(entry.path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    tails += "== " + entry.path().filename().string() + "\n";
    // Keeps the last 20 lines: a log of 50 starts at index 30, one of 20 or fewer at 0. The
    // comparison comes first because the unsigned subtraction would wrap around on a short log.
    for (std::size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i) tails += lines[i] + "\n";
  }
  return tails;
}

}  // namespace

PulseServer::PulseServer(Devices devices, bool refusing, Kind kind) {
  if (kind == Kind::pipeWire) startPipeWire(devices);
  else startPulseAudio(devices, refusing);
  // A refusing server would turn paplay away and make play() throw, and the other device sets have
  // no mic_in.
  if (devices == Devices::call && !refusing) {
    // A null sink's first stream after start-up has come out garbled here; play a little
    // silence through both before any test listens.
    writeSoundFile(folder_ / "warm-up.wav", std::vector<float>(4800, 0.0f), 48000, 1, wavPcm16());
    // The file is 4800 mono frames at 48000 Hz, so each call lasts about 0.1 s.
    play(folder_ / "warm-up.wav", "speakers");
    play(folder_ / "warm-up.wav", "mic_in");
  }
}

void PulseServer::startPulseAudio(Devices devices, bool refusing) {
  {
    // The enclosing block closes the script before the server is started on it. With Devices::none
    // it holds just the protocol module.
    std::ofstream config(folder_ / "server.pa");
    if (refusing) {
      // PulseAudio admits a client of its own user on a local socket whatever the cookie; over
      // TCP it asks every client for a cookie, and the test's clients have another one.
      const int port = freePort();
      // Set here because both waitForSocket() and the clients go by address_, which must name the
      // port written to the script.
      address_ = "tcp:127.0.0.1:" + std::to_string(port);
      config << "load-module module-native-protocol-tcp listen=127.0.0.1 port=" << port
             << " auth-anonymous=0 auth-cookie-enabled=1 auth-cookie=" << (folder_ / "server-cookie").string() << "\n";
    } else {
      address_ = "unix:" + (folder_ / "native").string();
      config << "load-module module-native-protocol-unix socket=" << (folder_ / "native").string()
             << " auth-anonymous=1\n";
    }
    if (devices == Devices::speakersOnly) {
      config << "load-module module-null-sink sink_name=speakers rate=48000\n"
                "set-default-sink speakers\n"
                "set-default-source speakers.monitor\n";
    }
    if (devices == Devices::call) {
      // The script runs from top to bottom: mic_in has to exist before its monitor can be
      // remapped, and both devices before they become defaults.
      config << "load-module module-null-sink sink_name=speakers rate=48000\n"
                "load-module module-null-sink sink_name=mic_in rate=48000\n"
                "load-module module-remap-source source_name=microphone master=mic_in.monitor\n"
                "set-default-sink speakers\n"
                "set-default-source microphone\n";
    }
  }
  std::filesystem::create_directories(folder_ / "runtime");
  // -n keeps the system's default script out, so only the devices written above are loaded. No
  // daemonizing means that the spawned pid stays the server's, and the negative idle time keeps it
  // running while no client is connected.
  pids_.push_back(spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                         "--use-pid-file=no", "--log-target=file:" + (folder_ / "server.log").string(), "-F",
                         (folder_ / "server.pa").string()},
                        {{"HOME", folder_.path().string()},
                         {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
                         {"XDG_CONFIG_HOME", (folder_ / "config").string()}},
                        folder_ / "server.out"));
  waitForSocket();
}

// Starts the processes in the order they depend on each other: session bus, pipewire, then the
// session manager and the PulseAudio server. Devices are added last, over the socket that the
// final process serves.
void PulseServer::startPipeWire(Devices devices) {
  const auto runtime = folder_ / "runtime";
  std::filesystem::create_directories(runtime);
  // create_directories() follows the umask; a runtime folder is expected to be open to its owner
  // only.
  chmod(runtime.c_str(), 0700);
  // Must agree with PULSE_RUNTIME_PATH below, the folder in which pipewire-pulse puts its "native"
  // socket.
  address_ = "unix:" + (runtime / "pulse" / "native").string();
  const std::string bus = "unix:path=" + (folder_ / "bus").string();
  const std::map<std::string, std::string> environment{{"HOME", folder_.path().string()},
                                                       {"XDG_RUNTIME_DIR", runtime.string()},
                                                       {"XDG_CONFIG_HOME", (folder_ / "config").string()},
                                                       {"XDG_STATE_HOME", (folder_ / "state").string()},
                                                       {"DBUS_SESSION_BUS_ADDRESS", bus},
                                                       {"PIPEWIRE_RUNTIME_DIR", runtime.string()},
                                                       {"PULSE_RUNTIME_PATH", (runtime / "pulse").string()}};
  pids_.push_back(spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, environment,
                        folder_ / "dbus.log"));
  // One deadline covers both waits here: if the bus takes 15 s, pipewire has 5 s left.
  // waitForSocket() starts a new one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(folder_ / "bus")) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("waited 20 s for the session bus");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pids_.push_back(spawn({"pipewire"}, environment, folder_ / "pipewire.log"));
  while (!std::filesystem::exists(runtime / "pipewire-0")) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("waited 20 s for pipewire's socket");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pids_.push_back(spawn({"wireplumber"}, environment, folder_ / "wireplumber.log"));
  // Spawned last so that pids_.back() is the process serving address_, as waitForSocket() expects
  // and kill() relies on for its order.
  pids_.push_back(spawn({"pipewire-pulse"}, environment, folder_ / "pipewire-pulse.log"));
  waitForSocket();
  if (devices == Devices::none) return;
  pactl("load-module module-null-sink sink_name=speakers rate=48000");
  if (devices == Devices::call) {
    pactl("load-module module-null-sink sink_name=mic_in rate=48000");
    pactl("load-module module-remap-source source_name=microphone master=mic_in.monitor");
  }
  // Defaults come after the modules, since they name devices that those create.
  pactl("set-default-sink speakers");
  pactl(devices == Devices::call ? "set-default-source microphone" : "set-default-source speakers.monitor");
  // The session manager applies the defaults a moment later.
  waitForInfo(devices == Devices::call ? "Default Source: microphone" : "Default Source: speakers.monitor");
}

void PulseServer::waitForInfo(const std::string& line) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    // The pipeline's status is grep's, so a pactl that can't connect yet just counts as no match
    // and is retried. -x asks for the whole line. `line` sits in single quotes and is read as a
    // pattern, so it must contain no single quote, and a dot in it matches any character.
    const std::string command = clientPrefix() + " pactl info 2>/dev/null | grep -qx '" + line + "'";
    if (std::system(command.c_str()) == 0) return;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("waited 20 s for the server's info to say \"" + line + "\"");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void PulseServer::waitForSocket() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    // Ours, not another program that took the port or the path in between.
    if (waitpid(pids_.back(), nullptr, WNOHANG) == pids_.back())
      throw std::runtime_error("the audio server ended before it served " + address_ + ":\n" + logTails(folder_.path()));
    // Tested after the check above, so an address served by someone else doesn't pass once our
    // process has been seen to end.
    if (accepts(address_)) return;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("waited 20 s for the audio server at " + address_);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PulseServer::~PulseServer() { kill(); }

void PulseServer::kill() {
  // The one serving the socket first, as a crash of the audio server would end it.
  for (auto pid = pids_.rbegin(); pid != pids_.rend(); ++pid) {
    ::kill(*pid, SIGKILL);
    // Reaps the process and returns only once it has ended, so no zombie is left and it can't
    // write to the folder any more.
    waitpid(*pid, nullptr, 0);
  }
  // Makes a second call, such as the destructor's after a test's own kill(), do nothing instead of
  // signalling pids that may since belong to other processes.
  pids_.clear();
}

std::map<std::string, std::optional<std::string>> PulseServer::clientEnvironment() const {
  // The cookie path differs from the "server-cookie" a refusing server uses, so the two don't
  // match. HOME keeps the client away from the user's own settings.
  return {{"PULSE_SERVER", address_},
          {"PULSE_COOKIE", (folder_ / "cookie").string()},
          {"HOME", folder_.path().string()}};
}

std::string PulseServer::clientPrefix() const {
  // The values go into a shell command unquoted, so the temporary folder's path must hold no
  // spaces or shell characters.
  return "PULSE_SERVER=" + address_ + " PULSE_COOKIE=" + (folder_ / "cookie").string();
}

void PulseServer::pactl(const std::string& arguments) const {
  // Discards normal output, such as the index load-module prints, but leaves error messages
  // visible.
  const std::string command = clientPrefix() + " pactl " + arguments + " > /dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("pactl failed: " + command);
}

void PulseServer::play(const std::filesystem::path& file, const std::string& sink) const {
  const std::string command = clientPrefix() + " paplay -d " + sink + " '" + file.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("paplay failed: " + command);
}

}  // namespace vozeraz::testing
