#include "words/espeak_phones.hpp"

#include <espeak-ng/speak_lib.h>

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/failure.hpp"
#include "platform/text/ascii.hpp"

namespace vozeraz {
namespace {

// espeak-ng's English phonemes and the CMU phones nearest to them. The American vowels before
// "r" (A@, O@, e@, i@, U@) carry their R; a linking "r-" after one of them or after ER adds none.
// This table and the next are never destroyed: a damaged speech model ends the process with
// exit() while another thread may still read them (the listed words' readings are worked out
// while a decoder loads).
const std::unordered_map<std::string_view, std::string_view>& phonemeTable() {
  static const auto& table = *new const std::unordered_map<std::string_view, std::string_view>{
      // vowels
      {"@", "AH"}, {"@2", "AH"}, {"@5", "AH"}, {"@L", "AH L"}, {"@r", "ER"}, {"3", "ER"}, {"3:", "ER"},
      {"a", "AE"}, {"a#", "AH"}, {"a2", "AH"}, {"aa", "AE"}, {"A:", "AA"}, {"A", "AA"}, {"A#", "AA"},
      {"A@", "AA R"}, {"0", "AA"}, {"02", "AA"}, {"0#", "AA"}, {"O", "AO"}, {"O:", "AO"}, {"O2", "AO"},
      {"O@", "AO R"}, {"o@", "AO R"}, {"oU", "OW"}, {"oU#", "OW"}, {"OI", "OY"}, {"aI", "AY"}, {"aI@", "AY ER"},
      {"aI3", "AY ER"}, {"aU", "AW"}, {"aU@", "AW ER"}, {"e", "EH"}, {"E", "EH"}, {"E2", "EH"}, {"E3", "EH"},
      {"E#", "EH"}, {"e@", "EH R"}, {"eI", "EY"}, {"I", "IH"}, {"I2", "IH"}, {"I#", "IH"}, {"i", "IY"},
      {"i:", "IY"}, {"i@", "IH R"}, {"i@3", "IH R"}, {"u", "UW"}, {"u:", "UW"}, {"U", "UH"}, {"U@", "UH R"},
      {"V", "AH"}, {"o", "OW"}, {"y", "UW"},
      // consonants
      {"b", "B"}, {"d", "D"}, {"d#", "D"}, {"D", "DH"}, {"f", "F"}, {"g", "G"}, {"h", "HH"}, {"j", "Y"},
      {"k", "K"}, {"l", "L"}, {"l-", "AH L"}, {"m", "M"}, {"m-", "AH M"}, {"n", "N"}, {"n-", "AH N"},
      {"N", "NG"}, {"p", "P"}, {"r", "R"}, {"r-", "R"}, {"s", "S"}, {"S", "SH"}, {"t", "T"}, {"t#", "T"},
      {"T", "TH"}, {"v", "V"}, {"w", "W"}, {"W", "W"}, {"z", "Z"}, {"Z", "ZH"}, {"tS", "CH"}, {"dZ", "JH"},
      {"x", "K"}, {"C", "HH"}, {"?", "T"}, {"hw", "W"}};
  return table;
}

// The short vowels that, unstressed in running speech, are often said as a schwa (AH): "Okonkwo"
// is as often AH K AA NG K W OW as AA K AA NG K W OW.
const std::unordered_set<std::string_view>& reducibleVowels() {
  static const auto& vowels = *new const std::unordered_set<std::string_view>{"AE", "AA", "AO", "EH", "IH", "UH"};
  return vowels;
}

}  // namespace

std::string EspeakPhones::voiceFor(const Locale& locale) { return asciiLowercase(locale.bcp47()).substr(0, 5); }

EspeakPhones::EspeakPhones(const std::string& voice) {
  // espeak-ng starts once per process and stays: its shutdown waits for a thread of its own that
  // can wait forever.
  static const bool started = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) > 0;
  if (!started) throw Failure("espeak-ng could not start");
  if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) throw Failure("espeak-ng has no voice " + voice);
}

std::vector<std::vector<std::string>> EspeakPhones::pronunciations(const std::string& word) {
  std::string phonemes;
  const void* text = word.c_str();
  while (text) {
    const char* clause = espeak_TextToPhonemes(&text, espeakCHARS_UTF8, '_' << 8);
    if (!clause) break;
    phonemes += std::string(clause) + " ";
  }
  std::vector<std::vector<std::string>> found;
  std::vector<std::string> careful = cmuPhones(phonemes);
  if (careful.empty()) return found;
  std::vector<std::string> reduced = cmuPhones(phonemes, true);
  found.push_back(std::move(careful));
  if (reduced != found.front()) found.push_back(std::move(reduced));
  return found;
}

std::vector<std::string> EspeakPhones::cmuPhones(const std::string& espeakPhonemes, bool reduceUnstressed) {
  std::vector<std::string> phones;
  const auto& table = phonemeTable();
  std::string name;
  // Only a word with a stressed syllable has unstressed ones to reduce.
  if (reduceUnstressed && espeakPhonemes.find('\'') == std::string::npos) reduceUnstressed = false;
  auto flush = [&] {
    const bool stressed = !name.empty() && (name.front() == '\'' || name.front() == ',');
    // Stress and length marks come before or after a name; they have no phone of their own.
    while (!name.empty() && (name.front() == '\'' || name.front() == ',' || name.front() == '%' || name.front() == '='))
      name.erase(0, 1);
    if (name.empty()) return;
    const auto found = table.find(name);
    name.clear();
    if (found == table.end()) return;
    if (found->first == "r-" && !phones.empty() && phones.back() == "ER") return;  // a linking r after ER
    std::string_view cmu = found->second;
    std::string reduced;
    if (reduceUnstressed && !stressed && reducibleVowels().contains(cmu.substr(0, cmu.find(' ')))) {
      reduced = "AH" + std::string(cmu.substr(std::min(cmu.find(' '), cmu.size())));
      cmu = reduced;
    }
    while (!cmu.empty()) {
      const std::size_t space = cmu.find(' ');
      // One phone for two of the same in a row ("i@" then "r": IH R, not IH R R).
      if (phones.empty() || phones.back() != cmu.substr(0, space)) phones.emplace_back(cmu.substr(0, space));
      cmu = space == std::string_view::npos ? std::string_view{} : cmu.substr(space + 1);
    }
  };
  for (const char c : espeakPhonemes) {
    if (c == '_' || c == ' ' || c == '\n' || c == '|') flush();
    else name += c;
  }
  flush();
  return phones;
}

}  // namespace vozeraz
