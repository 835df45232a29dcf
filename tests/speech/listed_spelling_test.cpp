/*
 * Checks over a table of texts that ListedSpelling writes words matching a listed one, apart from
 * case, as the list has them and leaves the rest alone.
 */
#include "speech/listed_spelling.hpp"

#include <gtest/gtest.h>

namespace vozeraz::testing {
namespace {

struct SpellingCase {
  const char* name;
  std::vector<std::string> listed;
  std::string text;
  std::string respelled;
};

class ListedSpellingTest : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(ListedSpellingTest, WritesListedWordsAsListed) {
  std::vector<ListedWord> words;
  // Entries differ only in their spelling, so no result can come from the other fields.
  for (const std::string& spelling : GetParam().listed) words.push_back({spelling, {}, "list", 1});
  EXPECT_EQ(ListedSpelling(words).respelled(GetParam().text), GetParam().respelled);
}

// The list wins even in lower case: Kubernetes becomes kubernetes. The phrase beats its own word
// though listed after it, giving Jana Novák, while the lone novák stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Texts, ListedSpellingTest,
    ::testing::Values(
        SpellingCase{"caseOfAWord", {"PostgreSQL", "kubernetes"}, "We run Postgresql on Kubernetes.",
                     "We run PostgreSQL on kubernetes."},
        SpellingCase{"everyTime", {"Grafana"}, "grafana, GRAFANA and grafana.", "Grafana, Grafana and Grafana."},
        SpellingCase{"wholeWordsOnly", {"AI"}, "He said ai is fine, maybe.", "He said AI is fine, maybe."},
        SpellingCase{"aPhraseOverItsWords", {"novák", "Jana Novák"}, "Ask jana novák and novák.",
                     "Ask Jana Novák and novák."},
        SpellingCase{"beyondAscii", {"Zoë"}, "Call zoë today.", "Call Zoë today."},
        SpellingCase{"nothingListed", {}, "Leave it as it is.", "Leave it as it is."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vozeraz::testing
