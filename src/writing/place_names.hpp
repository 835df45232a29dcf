#pragma once

#include <string>
#include <vector>

#include "platform/locale/locale.hpp"

namespace vozeraz {

// Names of places as ICU writes them in the locale's language: the exemplar cities of the time
// zones ("New York", "Los Angeles") and the names of countries and regions ("New Zealand").
// Reads ICU's data; a moment's work, done once.
std::vector<std::string> placeNames(const Locale& locale);

}  // namespace vozeraz
