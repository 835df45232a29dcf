// English as a person writes it, with the real word list and ICU's data.
#include "writing/english_writer.hpp"

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

// The name book is loaded on the first call and then shared by all the tests that use en-US. The
// reference is to a local static, so it outlives each writer built from it.
const std::shared_ptr<const NameBook>& americanNames() {
  static const auto names = loadNameBook(Locale("en-US"));
  return names;
}

struct WritingCase {
  std::string name;
  std::string words;  // as the recogniser gives them
  std::string written;
  // Off by default, so a row that leaves it out expects words such as "period" to stay words.
  bool spokenPunctuation = false;

  // GoogleTest finds this friend by argument-dependent lookup and prints the name for a failed row
  // instead of the bytes of the struct.
  friend void PrintTo(const WritingCase& c, std::ostream* os) { *os << c.name; }
};

class EnglishWriterTest : public ::testing::TestWithParam<WritingCase> {};

TEST_P(EnglishWriterTest, WritesAsAPersonWrites) {
  // Each row gets a new writer, so no row can depend on text written before it.
  EnglishWriter writer(Locale("en-US"), americanNames(), GetParam().spokenPunctuation);
  EXPECT_EQ(writer.write(GetParam().words), GetParam().written);
}

// A name gets its capital only where it can't be a common word: "mary" and "london" change, while
// "bill", "march" and "may" stay small. Names of several words are matched as a whole, as in "new
// york". Empty input stays empty and gets no full stop.
INSTANTIATE_TEST_SUITE_P(
    Sentences, EnglishWriterTest,
    ::testing::Values(
        WritingCase{"capitalAndFullStop", "i will send the report to mary on friday",
                    "I will send the report to Mary on Friday."},
        WritingCase{"oneWord", "yes", "Yes."},
        WritingCase{"empty", "", ""},
        WritingCase{"contractionsOfI", "i'm sure i'll know what i've done and i'd say so",
                    "I'm sure I'll know what I've done and I'd say so."},
        WritingCase{"acronymAndPlace", "nasa has an office in london", "NASA has an office in London."},
        WritingCase{"wordsKnownBothWaysStay", "the bill will march on in may", "The bill will march on in may."},
        WritingCase{"marchOnAtTheStart", "march on", "March on."},
        WritingCase{"multiWordPlaces", "we flew from new york to los angeles via new zealand",
                    "We flew from New York to Los Angeles via New Zealand."}),
    [](const auto& info) { return info.param.name; });

// An auxiliary opens a question only with a subject after it: "can you" does, "will power"
// doesn't. "do it now" shows that a pronoun after "do" is not enough.
INSTANTIATE_TEST_SUITE_P(
    Questions, EnglishWriterTest,
    ::testing::Values(WritingCase{"questionWord", "what do you think", "What do you think?"},
                      WritingCase{"auxiliaryAndSubject", "can you hear me", "Can you hear me?"},
                      WritingCase{"isThe", "is the meeting still on", "Is the meeting still on?"},
                      WritingCase{"mayI", "may i come in", "May I come in?"},
                      WritingCase{"willYou", "will you send it", "Will you send it?"},
                      WritingCase{"notOpenedByAQuestionWordStaysAStatement", "you are coming tomorrow",
                                  "You are coming tomorrow."},
                      WritingCase{"anOrderIsNoQuestion", "do it now", "Do it now."},
                      WritingCase{"auxiliaryWithoutSubject", "will power matters", "Will power matters."}),
    [](const auto& info) { return info.param.name; });

// A plain number becomes digits from ten up, but a unit turns smaller ones too: "three cats"
// stays, "five percent" is 5%. Pairs depend on what they can mean: "nineteen oh five" is 19 * 100
// + 5 = 1905, "ten thirty" is 10:30, and "ten eleven twelve" is three counts. A quarter to ten is
// 10:00 less 15 minutes, 9:45, and a quarter to one wraps round to 12:45. The words around decide
// as well: "at two oh five" is a time, "room two oh four" is left alone.
INSTANTIATE_TEST_SUITE_P(
    Numbers, EnglishWriterTest,
    ::testing::Values(
        WritingCase{"hundreds", "we sold two hundred fifty tickets in london last year",
                    "We sold 250 tickets in London last year."},
        WritingCase{"tensAndUnits", "she is forty five", "She is 45."},
        WritingCase{"thousands", "it costs three thousand five hundred", "It costs 3500."},
        WritingCase{"andInsideANumber", "one hundred and five people", "105 people."},
        WritingCase{"belowTenStaysAWord", "i have three cats", "I have three cats."},
        WritingCase{"oneOfTheTen", "one of the ten", "One of the 10."},
        WritingCase{"percent", "fifty percent of the five percent", "50% of the 5%."},
        WritingCase{"digitsReadOneByOneStayWords", "call one two three", "Call one two three."},
        WritingCase{"numberWordsInsideOtherWords", "someone often sees tonight", "Someone often sees tonight."},
        WritingCase{"yearOfTwoPairs", "in nineteen ninety nine", "In 1999."},
        WritingCase{"yearOfThisCentury", "since twenty twenty four", "Since 2024."},
        WritingCase{"yearWithOh", "built in nineteen oh five", "Built in 1905."},
        WritingCase{"yearOfHundreds", "by eighteen hundred", "By 1800."},
        WritingCase{"clockTime", "meet at ten thirty", "Meet at 10:30."},
        WritingCase{"clockTimeBeforeTen", "two thirty works", "2:30 works."},
        WritingCase{"clockTimeWithOh", "at two oh five", "At 2:05."},
        WritingCase{"halfPast", "half past two", "2:30."},
        WritingCase{"quarterTo", "leave at a quarter to ten", "Leave at 9:45."},
        WritingCase{"quarterToOne", "quarter to one", "12:45."},
        WritingCase{"dateWithOrdinal", "on march third", "On March 3."},
        WritingCase{"dateWithTwoWordOrdinal", "june twenty first", "June 21."},
        WritingCase{"mayTheVerbStays", "you may first ask", "You may first ask."},
        WritingCase{"dollars", "it costs five dollars", "It costs $5."},
        WritingCase{"dollarsAndCents", "one dollar and fifty cents", "$1.50."},
        WritingCase{"manyEuros", "three hundred euros", "\u20AC300."},
        WritingCase{"longAmount", "three thousand five hundred and twenty dollars", "$3520."},
        WritingCase{"centsOnlyWhenSaid", "ten euros and five people", "\u20AC10 and five people."},
        WritingCase{"poundsMayBeAWeight", "she lost ten pounds", "She lost 10 pounds."},
        WritingCase{"countingIsNoClock", "ten eleven twelve", "10 11 12."},
        WritingCase{"countingIsNoYear", "eighteen nineteen twenty", "18 19 20."},
        WritingCase{"aRoomIsNoClock", "room two oh four", "Room two oh four."},
        WritingCase{"hundredsOfDollarsAreNoYear", "nineteen hundred dollars", "$1900."},
        WritingCase{"aQuarterOfACount", "cut by a quarter to ten percent", "Cut by a quarter to 10%."},
        WritingCase{"aDateAndItsYear", "march third twenty twenty four", "March 3 2024."},
        WritingCase{"mayOpeningAQuestion", "may first time buyers apply", "May first time buyers apply."}),
    [](const auto& info) { return info.param.name; });

// A mark joins the word before it, so one with no word before it is dropped. Full stops and
// exclamation marks put a capital on the next word; commas, colons and semicolons don't. A closing
// mark that was spoken takes the place of the automatic full stop. The last row leaves the option
// off, so its "period" and "comma" are written out.
INSTANTIATE_TEST_SUITE_P(
    SpokenPunctuation, EnglishWriterTest,
    ::testing::Values(
        WritingCase{"marksAttachToTheWordBefore", "hello comma how are you question mark", "Hello, how are you?", true},
        WritingCase{"fullStopStartsASentence", "it works full stop thank you", "It works. Thank you.", true},
        WritingCase{"periodAndExclamation", "done period great exclamation point", "Done. Great!", true},
        WritingCase{"colonAndSemicolon", "note colon one thing semicolon another", "Note: one thing; another.", true},
        WritingCase{"aMarkBeforeAnyWordIsDropped", "comma hello", "Hello.", true},
        WritingCase{"theRemoteSideSaysTheWord", "the period ended with a comma", "The period ended with a comma."}),
    [](const auto& info) { return info.param.name; });

TEST(EnglishWriterTest, IEStaysAsItIs) {
  EnglishWriter writer(Locale("en-US"), americanNames(), false);
  // The text already ends in a full stop, so no second one is added, and the "i" of "i.e." is not
  // taken for the pronoun.
  EXPECT_EQ(writer.write("the short one i.e."), "The short one i.e.");
}

TEST(WrittenTextTest, ALanguageWithoutRulesPassesUnchanged) {
  // A null writer is the answer for a language without rules, so the result has to be tested
  // before write is called on it. British English gets a writer too: the rules are not tied to
  // en-US.
  EXPECT_EQ(makeTextWriter(Locale("fr-FR"), loadNameBook(Locale("fr-FR")), true), nullptr);
  EXPECT_NE(makeTextWriter(Locale("en-GB"), loadNameBook(Locale("en-GB")), true), nullptr);
}

}  // namespace
}  // namespace vozeraz
