/*
 * Checks the translation of espeak-ng's phoneme text into CMU phones on two levels. A table feeds
 * fixed strings to the static cmuPhones, so its rows need no voice, while the later tests build an
 * EspeakPhones for a voice and ask it about real text. Each table row is converted twice, plain
 * and with reduction on.
 */
#include "words/espeak_phones.hpp"

#include <gtest/gtest.h>

#include "platform/failure.hpp"

namespace vozeraz {
namespace {

std::string joined(const std::vector<std::string>& phones) {
  std::string text;
  // The separator is chosen while text is still without the new phone, so none leads the result,
  // and no phones give "".
  for (const auto& phone : phones) text += (text.empty() ? "" : " ") + phone;
  return text;
}

struct MappingCase {
  std::string espeak;  // as espeak-ng -x --sep=_ writes it
  std::string cmu;
  std::string reduced = cmu;  // with unstressed short vowels reduced
};

class EspeakMappingTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(EspeakMappingTest, GivesTheDictionarysPhones) {
  EXPECT_EQ(joined(EspeakPhones::cmuPhones(GetParam().espeak)), GetParam().cmu) << GetParam().espeak;
  EXPECT_EQ(joined(EspeakPhones::cmuPhones(GetParam().espeak, true)), GetParam().reduced) << GetParam().espeak;
}

INSTANTIATE_TEST_SUITE_P(
    Words, EspeakMappingTest,
    ::testing::Values(MappingCase{"p_r_I_j_'a_N_k_@", "P R IH Y AE NG K AH", "P R AH Y AE NG K AH"},  // Priyanka
                      MappingCase{"0_k_'O2_N_k_w_oU", "AA K AO NG K W OW", "AH K AO NG K W OW"},      // Okonkwo
                      MappingCase{"r_I#_d_i_z", "R IH D IY Z"},  // no stress marked: nothing to reduce
                      MappingCase{"k_j_'u:_b_3_n_,i:_t_s", "K Y UW B ER N IY T S"},     // Kubernetes
                      MappingCase{"dZ_'i@_r_@", "JH IH R AH"},                         // Jira: one R
                      MappingCase{"t_'E_r_a#_f_,O@_m", "T EH R AH F AO R M"},           // Terraform
                      MappingCase{"p_'oU_s_t_g_3_r- ,E_s_k_j_,u:_'E_l",                 // PostgreSQL: words joined,
                                  "P OW S T G ER EH S K Y UW EH L"},                    // linking r dropped
                      MappingCase{"tS_'3:_tS", "CH ER CH"}, MappingCase{"T_'I_N", "TH IH NG"},
                      MappingCase{"b_j_'u:_t#_i_f_@L", "B Y UW T IY F AH L"},           // beautiful
                      MappingCase{"", ""}, MappingCase{"_:_!", ""}));

TEST(EspeakPhonesTest, PronouncesNamesAndNotSymbols) {
  EspeakPhones espeak("en-us");
  const auto priyanka = espeak.pronunciations("Priyanka");
  // Stops the test before the indexing below could run past a shorter result.
  ASSERT_EQ(priyanka.size(), 2u);
  EXPECT_EQ(joined(priyanka[0]), "P R IH Y AE NG K AH");
  EXPECT_EQ(joined(priyanka[1]), "P R AH Y AE NG K AH");
  EXPECT_TRUE(espeak.pronunciations("\u266a").empty());  // ♪
}

TEST(EspeakPhonesTest, AnUnknownVoiceIsAnError) { EXPECT_THROW(EspeakPhones("xx-nonexistent"), Failure); }

}  // namespace
}  // namespace vozeraz
