#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/locale/locale.hpp"
#include "speech/speech_service.hpp"

namespace vozeraz {

// Chooses the session's locale: the preferred text matched against the supported list (exact
// BCP-47 tag first, then language), then the current locale the same way, then the first
// supported locale, and with an empty list the current locale itself. Never fails. An empty
// preferred text counts as none.
Locale resolveLocale(const std::optional<std::string>& preferred, const std::vector<Locale>& supported,
                     const Locale& current);

// The same, with the service's supported list and the user's current locale.
Locale resolveLocale(const std::optional<std::string>& preferred, SpeechService& service);

}  // namespace vozeraz
