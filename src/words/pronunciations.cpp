/*
 * Gathers a word's readings from the dictionary, the list's own phones and the letter-to-sound
 * rules. guess() and of() both reach the rules through guessesOf(), which keeps its results by
 * spelling, so words guessed ahead cost of() only a lookup. The first Failure from espeak-ng is
 * kept and ends its use for this object, while the other sources go on.
 */
#include "words/pronunciations.hpp"

#include <algorithm>

#include "platform/failure.hpp"
#include "platform/text/join.hpp"
#include "platform/text/lower_case.hpp"
#include "platform/text/typed_text.hpp"
#include "words/cmu_letter_to_sound.hpp"

namespace vozeraz {

Pronunciations::Pronunciations(const Locale& locale) : locale_(locale) {}

void Pronunciations::guess(const std::vector<ListedWord>& words) {
  for (const ListedWord& word : words)
    if (word.phones.empty()) guessesOf(word.spelling);
}

const Pronunciations::Guesses& Pronunciations::guessesOf(const std::string& spelling) {
  const auto found = guesses_.find(spelling);
  if (found != guesses_.end()) return found->second;
  Guesses guesses;
  for (const auto& phones : espeakReadings(spelling)) guesses.espeak.push_back(joined(phones));
  if (locale_.languageCode() == "en") {
    // CMU's rules run only when there are no spelled letters, so at most one of the two is filled.
    guesses.spelledLetters = joined(spelledOutLetters(spelling));
    if (guesses.spelledLetters.empty()) guesses.letterToSound = joined(cmuLetterToSound(spelling));
  }
  // References into an unordered_map survive rehashing, so the result stays valid as more words
  // are added.
  return guesses_.emplace(spelling, std::move(guesses)).first->second;
}

std::vector<std::vector<std::string>> Pronunciations::espeakReadings(const std::string& word) {
  if (espeakProblem_) return {};
  try {
    if (!espeak_) espeak_.emplace(EspeakPhones::voiceFor(locale_));
    return espeak_->pronunciations(word);
  } catch (const Failure& e) {
    // A Failure on a single word counts as well as one at the start; guesses already stored keep
    // their espeak-ng readings.
    espeakProblem_ = e.description();
    return {};
  }
}

std::vector<Reading> Pronunciations::of(const ListedWord& word, const DictionaryLookup& dictionary) {
  std::vector<Reading> readings;
  const auto add = [&readings](std::string phones, Reading::Source source) {
    const auto same = [&phones](const Reading& r) { return r.phones == phones; };
    if (!phones.empty() && std::none_of(readings.begin(), readings.end(), same))
      readings.push_back({std::move(phones), source});
  };
  // The dictionary's readings all stay, even two alike, so that each keeps its "(n)".
  for (std::string& phones : dictionary(lowercase(plainPunctuation(word.spelling))))
    readings.push_back({std::move(phones), Reading::Source::dictionary});
  // Taken before add() appends anything, so it speaks of the dictionary alone.
  const bool known = !readings.empty();
  if (!word.phones.empty()) {
    add(joined(word.phones), Reading::Source::list);
    return readings;
  }
  const Guesses& guesses = guessesOf(word.spelling);
  for (const std::string& phones : guesses.espeak) add(phones, Reading::Source::rules);
  // A word the dictionary has skips CMU's reading but still gets espeak-ng's and its spelled
  // letters.
  if (!known) add(guesses.letterToSound, Reading::Source::rules);
  add(guesses.spelledLetters, Reading::Source::rules);
  return readings;
}

std::string pronunciationRulesMessage(const std::string& cause) {
  return "listed words outside the dictionary get no readings from espeak-ng: " + cause;
}

}  // namespace vozeraz
