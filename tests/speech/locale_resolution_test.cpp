/*
 * Checks how a speech locale is chosen from a requested one, the current one and the supported
 * list, and when that choice leaves the request unserved. The table runs resolveLocale() once per
 * row, and a second table hands such results to unservedLocale(). The last two tests cover what
 * the others build on: how Locale normalises its spelling and how the current locale is read from
 * the environment.
 */
#include "speech/locale_resolution.hpp"

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

struct ResolutionCase {
  std::optional<std::string> preferred;
  std::string current;
  std::vector<std::string> supported;
  std::string expectedTag;
};

class ResolveLocaleTest : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(ResolveLocaleTest, FollowsTheOrderOfPasses) {
  const auto& c = GetParam();
  std::vector<Locale> supported;
  for (const auto& s : c.supported) supported.emplace_back(s);
  EXPECT_EQ(resolveLocale(c.preferred, supported, Locale(c.current)).bcp47(), c.expectedTag);
}

// The order matters: en-AU fits both English entries, and the table expects en-US, the earlier
// one.
const std::vector<std::string> four{"en-US", "en-GB", "fr-FR", "de-DE"};

// The request is tried exactly, then by language, then the current locale, and last comes en-US.
// So en-AU still gives en-US when the current de_DE has an exact match, while ja-JP with fr_CA
// gives fr-FR. With nothing supported the request itself comes back, as far as it can be read:
// xx-!! gives xx.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveLocaleTest,
    ::testing::Values(ResolutionCase{"en-GB", "ja_JP", four, "en-GB"}, ResolutionCase{"en_GB", "ja_JP", four, "en-GB"},
                      ResolutionCase{"en-AU", "ja_JP", four, "en-US"}, ResolutionCase{"fr", "ja_JP", four, "fr-FR"},
                      ResolutionCase{std::nullopt, "de_DE", four, "de-DE"}, ResolutionCase{"", "de_DE", four, "de-DE"},
                      ResolutionCase{"ja-JP", "fr_CA", four, "fr-FR"}, ResolutionCase{"ja-JP", "ja_JP", four, "en-US"},
                      ResolutionCase{"en-GB", "ja_JP", {"en-US", "en-GB"}, "en-GB"},
                      ResolutionCase{"en-AU", "de_DE", {"en-US", "de-DE"}, "en-US"},
                      ResolutionCase{"xx-!!", "de_DE", {}, "xx"}, ResolutionCase{"", "de_DE", {}, "de-DE"}, ResolutionCase{"fr-FR", "de_DE", {}, "fr-FR"},
                      ResolutionCase{"--pitch", "en_US_POSIX", {"en-US"}, "en-US"}));

// What was asked for is named when another language serves it, and only then.
TEST(UnservedLocaleTest, NamesTheLocaleAskedForWhenItsLanguageIsNotServed) {
  // The current locale stands in for a missing request: ja_JP resolved to en-US reports ja-JP.
  // en_US_POSIX does not count as a request, so resolving it to de-DE reports nothing.
  const struct {
    std::optional<std::string> preferred;
    std::string current, resolved;
    std::optional<std::string> unserved;
  } cases[] = {{"fr-FR", "en_US", "en-US", "fr-FR"},  {"en-AU", "fr_FR", "en-US", std::nullopt},
               {std::nullopt, "ja_JP", "en-US", "ja-JP"}, {"", "de_DE", "de-DE", std::nullopt},
               {std::nullopt, "en_US_POSIX", "de-DE", std::nullopt}, {"fr", "en_US_POSIX", "fr-FR", std::nullopt}};
  for (const auto& c : cases) {
    // The resolved locale goes before the current one here, the reverse of their order in the
    // rows.
    const auto unserved = unservedLocale(c.preferred, Locale(c.resolved), Locale(c.current));
    EXPECT_EQ(unserved ? std::optional(unserved->bcp47()) : std::nullopt, c.unserved)
        << c.preferred.value_or("(none)") << " " << c.current;
  }
}

TEST(LocaleTest, CanonicalisesIdentifiersAndTags) {
  EXPECT_EQ(Locale("en-gb").identifier(), "en_GB");
  EXPECT_EQ(Locale("en_GB").bcp47(), "en-GB");
  EXPECT_EQ(Locale("fr").languageCode(), "fr");
  EXPECT_EQ(Locale("").languageCode(), std::nullopt);
}

TEST(LocaleTest, CurrentFollowsPosixOrder) {
  setenv("LC_ALL", "", 1);
  // The codeset after the dot and the modifier after the @ are dropped from the identifier.
  setenv("LC_MESSAGES", "fr_CA.UTF-8@euro", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(Locale::current().identifier(), "fr_CA");
  // LC_ALL outranks the other two, and the C locale counts as English.
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(Locale::current().languageCode(), "en");
  // LANG decides only once both variables above it are gone.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(Locale::current().identifier(), "de_DE");
}

}  // namespace
}  // namespace vozeraz
