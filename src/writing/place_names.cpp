/*
 * Collects place names from ICU in two passes, time-zone cities first and then countries, through
 * one lambda that drops empty names and converts the others to UTF-8. The list is neither sorted
 * nor deduplicated, so a name that both passes find appears twice.
 */
#include "writing/place_names.hpp"

#include <unicode/locid.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/tznames.h>
#include <unicode/unistr.h>

#include <memory>

namespace vozeraz {

std::vector<std::string> placeNames(const Locale& locale) {
  const icu::Locale icuLocale(locale.identifier().c_str());
  std::vector<std::string> names;
  auto add = [&names](const icu::UnicodeString& name) {
    if (name.isEmpty()) return;
    std::string text;
    name.toUTF8String(text);
    names.push_back(std::move(text));
  };
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::TimeZoneNames> zoneNames(icu::TimeZoneNames::createInstance(icuLocale, status));
  std::unique_ptr<icu::StringEnumeration> zones(icu::TimeZone::createEnumeration(status));
  // A failure here costs the cities alone: the country pass below uses no status and still runs.
  if (U_SUCCESS(status)) {
    for (const icu::UnicodeString* zone; (zone = zones->snext(status)) != nullptr && U_SUCCESS(status);) {
      icu::UnicodeString city;
      zoneNames->getExemplarLocationName(*zone, city);
      add(city);
    }
  }
  for (const char* const* country = icu::Locale::getISOCountries(); *country; ++country) {
    icu::UnicodeString name;
    icu::Locale("", *country).getDisplayCountry(icuLocale, name);
    add(name);
  }
  return names;
}

}  // namespace vozeraz
