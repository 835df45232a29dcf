#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vozeraz {

// A locale value on ICU. Built from identifier text, which ICU canonicalises: "en-GB", "en_GB"
// and "EN_gb" are the same locale. Cheap to copy; immutable.
class Locale {
 public:
  explicit Locale(std::string_view identifierText);

  // The user's current locale from the environment: LC_ALL, then LC_MESSAGES, then LANG, the first
  // one set and not empty (codeset and modifier dropped); "C", "POSIX" or none is en_US_POSIX.
  static Locale current();

  // ICU's canonical identifier, such as "en_US".
  const std::string& identifier() const { return identifier_; }
  // The BCP-47 language tag, such as "en-US".
  const std::string& bcp47() const { return bcp47_; }
  // The language code, such as "en"; absent when the identifier names no language.
  const std::optional<std::string>& languageCode() const { return languageCode_; }

 private:
  std::string identifier_;
  std::string bcp47_;
  std::optional<std::string> languageCode_;
};

}  // namespace vozeraz
