/*
 * Runs runProcess on the arguments after argv[0]; its result is the exit status.
 */
#include <string>
#include <vector>

#include "app/process_entry.hpp"

int main(int argc, char** argv) {
  return vozeraz::runProcess(std::vector<std::string>(argv + 1, argv + argc));
}
