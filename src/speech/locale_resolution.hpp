#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/locale/locale.hpp"
#include "speech/speech_service.hpp"

namespace vozeraz {

// Chooses the session's locale: the preferred text matched against the supported list (exact
// BCP-47 tag first, then language), then the current locale the same way, then the first
// supported locale; with an empty list the preferred locale itself where it names a language,
// else the current locale. Never fails. An empty
// preferred text counts as none.
Locale resolveLocale(const std::optional<std::string>& preferred, const std::vector<Locale>& supported,
                     const Locale& current);

// The locale asked for (the preferred text, or else the current locale) when `resolved` speaks
// another language: a host showing French text needs to know it is English. Nothing when the
// language is served, or when what was asked names no language ("C").
std::optional<Locale> unservedLocale(const std::optional<std::string>& preferred, const Locale& resolved,
                                     const Locale& current);

// The ERROR line's text for a locale no model serves: "no speech model for fr-FR: transcribing as
// en-US".
std::string unservedLocaleMessage(const std::string& asked, const std::string& transcribed);

// The same, with the service's supported list and the user's current locale.
Locale resolveLocale(const std::optional<std::string>& preferred, SpeechService& service);

}  // namespace vozeraz
