#include "app/process_end.hpp"

#include <csignal>
#include <cstdlib>

#include "protocol/line_output.hpp"

namespace vozeraz {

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
