#include <string>
#include <vector>

#include "session/vozeraz.hpp"

int main(int argc, char** argv) {
  return vozeraz::runProcess(std::vector<std::string>(argv + 1, argv + argc));
}
