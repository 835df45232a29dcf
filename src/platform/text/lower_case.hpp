#pragma once

#include <string>
#include <string_view>

namespace vozeraz {

// A user's word in lower case by Unicode's rules, whatever the process locale ("Zoë" → "zoë",
// "PostgreSQL" → "postgresql"). Invalid UTF-8 comes back as it is.
std::string lowercase(std::string_view utf8);

}  // namespace vozeraz
