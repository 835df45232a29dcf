// Whole-process time of a session without an audio source: start to "READY", and "stop" to the
// end of its output (the process has written "FINAL " and exited: its end of the pipe closed).
// Prints the medians over many runs, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "support/child_process.hpp"

using namespace vozeraz::testing;
using Clock = std::chrono::steady_clock;

int main() {
  std::vector<double> toReady, toExit;
  for (int run = 0; run < 41; ++run) {
    const auto start = Clock::now();
    ChildProcess vozeraz(vozerazBinary(), {"en-US", "0", "none"});
    if (vozeraz.readLine() != "READY") return 1;
    const auto ready = Clock::now();
    vozeraz.write("stop\n");
    vozeraz.readAll();
    const auto exited = Clock::now();
    vozeraz.wait();
    toReady.push_back(std::chrono::duration<double, std::milli>(ready - start).count());
    toExit.push_back(std::chrono::duration<double, std::milli>(exited - ready).count());
  }
  for (auto* v : {&toReady, &toExit}) std::sort(v->begin(), v->end());
  std::printf("start to READY: median %.2f ms (min %.2f, max %.2f)\n", toReady[20], toReady[0], toReady.back());
  std::printf("stop to exit:   median %.2f ms (min %.2f, max %.2f)\n", toExit[20], toExit[0], toExit.back());
  return 0;
}
