#include "session/process_end.hpp"

#include <csignal>
#include <cstdlib>
#include <string>

#include "protocol/line_output.hpp"

namespace vozeraz {

void fail(std::string_view message) {
  emit("ERROR " + std::string(message));
  exitProcess(1);
}

void endProcessWhenOutputIsLost() {
  std::signal(SIGPIPE, SIG_IGN);
  setOutputLostHandler([] { exitProcess(1); });
}

void exitProcess(int status) {
  flushOutput();
  // _Exit: no static destructors while decoder, capture or stdin threads may still run.
  std::_Exit(status);
}

}  // namespace vozeraz
