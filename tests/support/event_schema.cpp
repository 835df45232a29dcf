/*
 * Writes event lines to a temporary file, runs a Python validator on it and returns what that
 * prints.
 */
#include "support/event_schema.hpp"

#include <filesystem>
#include <fstream>

#include "support/child_process.hpp"

namespace vozeraz::testing {

std::string invalidEvents(const std::vector<std::string>& lines) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "events.jsonl";
  {
    // The block closes the stream, so everything is flushed to the file before the validator reads
    // it.
    std::ofstream out(file);
    for (const std::string& line : lines) out << line << "\n";
  }
  ChildProcess validator("/usr/bin/python3", {EVENTS_VALIDATOR, EVENTS_SCHEMA, file.string()});
  validator.closeInput();
  std::string faults;
  for (const std::string& line : validator.readAll()) faults += line + "\n";
  const int status = validator.wait();
  std::filesystem::remove(file);
  // Without this, a validator that died silently would look like valid events.
  if (status != 0 && faults.empty()) return "the validator failed with status " + std::to_string(status) + ": " +
                                            validator.standardError();
  return faults;
}

}  // namespace vozeraz::testing
