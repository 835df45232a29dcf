#include "session/process_end.hpp"

#include <cstdlib>
#include <string>

#include "protocol/line_output.hpp"

namespace vozeraz {

void fail(std::string_view message) {
  emit("ERROR " + withLineFeedsAsSpaces(message));
  exitProcess(1);
}

void exitProcess(int status) {
  flushOutput();
  // _Exit: no static destructors while decoder, capture or stdin threads may still run.
  std::_Exit(status);
}

}  // namespace vozeraz
