/*
 * Checks over a table of byte strings that validUtf8 keeps well-formed text and puts U+FFFD where
 * bytes form no character.
 */
#include "platform/text/valid_utf8.hpp"

#include <gtest/gtest.h>

namespace vozeraz::testing {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::string valid;
};

class ValidUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ValidUtf8Test, KeepsCharactersAndReplacesTheRest) { EXPECT_EQ(validUtf8(GetParam().bytes), GetParam().valid); }

// A character cut short gives one U+FFFD, as E6 9D before b does; bytes that begin no valid
// character are replaced singly, so ED A0 80 gives three. Literals are split because a hex escape
// would swallow a following a or b.
INSTANTIATE_TEST_SUITE_P(
    Texts, ValidUtf8Test,
    ::testing::Values(Utf8Case{"text", "Los compañeros también, 東京 🎉", "Los compañeros también, 東京 🎉"},
                      Utf8Case{"strayContinuation", "ele\x87" "adores", "ele\uFFFD" "adores"},
                      Utf8Case{"cutAtTheEnd", "caf\xC3", "caf\uFFFD"},
                      Utf8Case{"cutInTheMiddle", "a\xE6\x9D" "b", "a\uFFFD" "b"},
                      Utf8Case{"overlong", "\xC0\xAF", "\uFFFD\uFFFD"},
                      Utf8Case{"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vozeraz::testing
