/*
 * Runs the hub script under python3 as a child process, which reports its port through a temporary
 * file; the destructor kills and reaps it.
 */
#include "support/fake_hub.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace vozeraz::testing {

FakeHub::FakeHub(const std::filesystem::path& folder, const std::string& fault) {
  static int count = 0;
  // The pid separates test processes running side by side, the counter the hubs within one
  // process.
  const std::filesystem::path portFile =
      std::filesystem::temp_directory_path() / ("fake-hub-port-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execlp("python3", "python3", FAKE_HUB, folder.c_str(), portFile.c_str(), fault.c_str(), nullptr);
    ::_exit(127);
  }
  // 200 rounds of 50 ms make the 10 s named below.
  for (int i = 0; i < 200 && !std::filesystem::exists(portFile); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(portFile);
  in >> port_;
  if (port_ == 0) ADD_FAILURE() << "waited 10 s for the fake hub (" << FAKE_HUB << ") to listen";
}

FakeHub::~FakeHub() {
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace vozeraz::testing
