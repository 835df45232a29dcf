#pragma once

#include <string>
#include <vector>

namespace vozeraz::testing {

// What Debian's python3-jsonschema finds wrong in `lines` (--json events) against the events'
// schema in the repository, one line per fault; empty when every line is valid.
std::string invalidEvents(const std::vector<std::string>& lines);

}  // namespace vozeraz::testing
