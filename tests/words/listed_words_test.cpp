/*
 * Writes small word lists into a temporary folder, reads them with readListedWords and compares
 * the entries, or the description of the WordListError it throws. A line without a tab gives one
 * entry for each of its words, while a tab sets off the phones of a single word. The folder object
 * has to outlive the reading, as its destructor removes the list.
 */
#include "words/listed_words.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/test_audio.hpp"

namespace vozeraz {
namespace {

using testing::TemporaryFolder;

std::filesystem::path write(const TemporaryFolder& folder, const std::string& text) {
  const auto file = folder / "words";
  // The stream is a temporary, closed at the end of this statement, so the text is written out
  // before a caller reads the file.
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

TEST(ListedWordsTest, ReadsWordsPronunciationsAndNamesOfSeveralWords) {
  TemporaryFolder folder;
  const auto file = write(folder,
                          "\xEF\xBB\xBF# colleagues\n"  // a byte-order mark, as some editors write
                          "Priyanka\n"
                          "\n"
                          "   \n"
                          "Okonkwo\tOW K AA NG K W OW\r\n"
                          "Anouk de Vries\n"
                          "  PostgreSQL  \n");
  const auto words = readListedWords(file);
  ASSERT_EQ(words.size(), 6u);
  EXPECT_EQ(words[0].spelling, "Priyanka");
  EXPECT_TRUE(words[0].phones.empty());
  EXPECT_EQ(words[0].line, 2);
  EXPECT_EQ(words[1].spelling, "Okonkwo");
  EXPECT_EQ(words[1].phones, (std::vector<std::string>{"OW", "K", "AA", "NG", "K", "W", "OW"}));
  EXPECT_EQ(words[1].file, file.string());
  EXPECT_EQ(words[2].spelling, "Anouk");
  EXPECT_EQ(words[4].spelling, "Vries");
  EXPECT_EQ(words[4].line, 6);
  EXPECT_EQ(words[5].spelling, "PostgreSQL");
}

struct BadListCase {
  std::string name;
  std::string text;     // empty: the list is a folder
  std::string message;  // FILE stands for the file's name
};

class BadListTest : public ::testing::TestWithParam<BadListCase> {};

TEST_P(BadListTest, NamesTheFileAndLine) {
  TemporaryFolder folder;
  const auto file = GetParam().text.empty() ? folder.path() : write(folder, GetParam().text);
  try {
    readListedWords(file);
    FAIL() << "no error";
  } catch (const WordListError& error) {
    std::string expected = GetParam().message;
    // Each message needs a FILE: without one, find gives npos and replace throws
    // std::out_of_range.
    expected.replace(expected.find("FILE"), 4, file.string());
    EXPECT_EQ(error.description(), expected);
  }
}

// The name of a case becomes part of its test's name, so it must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Lists, BadListTest,
    ::testing::Values(BadListCase{"folder", "", "cannot read the word list FILE: a folder, not a file"},
                      BadListCase{"pronunciationForSeveralWords", "ok\nAnouk de Vries\tAH N UW K\n",
                                  "FILE line 2: a pronunciation is for one word, not \"Anouk de Vries\""},
                      BadListCase{"pronunciationWithoutWord", "\tAH N UW K\n", "FILE line 1: a pronunciation without its word"},
                      BadListCase{"notUtf8", "Zo\xEB\nok\n", "FILE line 1: not UTF-8 text"}),
    [](const auto& info) { return info.param.name; });

TEST(ListedWordsTest, AMissingFileCannotBeReadAndAnEmptyOneIsNoWords) {
  try {
    readListedWords("/nonexistent/words");
    FAIL() << "no error";
  } catch (const WordListError& error) {
    EXPECT_EQ(error.description(), "cannot read the word list /nonexistent/words: not found");
  }
  TemporaryFolder folder;
  // Tested here because an empty text in BadListCase stands for a folder.
  EXPECT_TRUE(readListedWords(write(folder, "")).empty());
}

}  // namespace
}  // namespace vozeraz
