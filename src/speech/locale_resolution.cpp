#include "speech/locale_resolution.hpp"

namespace vozeraz {
namespace {

// The supported element itself, not the wanted locale, so the result names a real model.
std::optional<Locale> match(const Locale& wanted, const std::vector<Locale>& supported) {
  for (const Locale& candidate : supported)
    if (candidate.bcp47() == wanted.bcp47()) return candidate;
  for (const Locale& candidate : supported)
    if (candidate.languageCode() == wanted.languageCode()) return candidate;
  return std::nullopt;
}

}  // namespace

Locale resolveLocale(const std::optional<std::string>& preferred, const std::vector<Locale>& supported,
                     const Locale& current) {
  if (preferred && !preferred->empty()) {
    if (auto found = match(Locale(*preferred), supported)) return *found;
  }
  if (auto found = match(current, supported)) return *found;
  if (!supported.empty()) return supported.front();
  // No model at all: the locale asked for, which the missing model's message then names.
  if (preferred && !preferred->empty() && Locale(*preferred).languageCode()) return Locale(*preferred);
  return current;
}

std::optional<Locale> unservedLocale(const std::optional<std::string>& preferred, const Locale& resolved,
                                     const Locale& current) {
  const bool named = preferred && !preferred->empty();
  if (!named && current.identifier() == "en_US_POSIX") return std::nullopt;  // "C" asks for no language
  const Locale asked = named ? Locale(*preferred) : current;
  if (!asked.languageCode() || asked.languageCode() == resolved.languageCode()) return std::nullopt;
  return asked;
}

Locale resolveLocale(const std::optional<std::string>& preferred, SpeechService& service) {
  return resolveLocale(preferred, service.supportedLocales(), Locale::current());
}

std::string unservedLocaleMessage(const std::string& asked, const std::string& transcribed) {
  return "no speech model for " + asked + ": transcribing as " + transcribed;
}

}  // namespace vozeraz
