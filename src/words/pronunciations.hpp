#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/locale/locale.hpp"
#include "words/espeak_phones.hpp"
#include "words/listed_words.hpp"

namespace vozeraz {

// One way of saying a listed word, in the model's phones separated by spaces, and where it came
// from: the model's dictionary, the word list, or letter-to-sound rules (espeak-ng's, CMU's).
struct Reading {
  enum class Source { dictionary, list, rules };
  std::string phones;
  Source source;

  bool operator==(const Reading&) const = default;
};

// Finds the readings of listed words: the one rule for every use (decoding takes every reading,
// voice training the first). espeak-ng starts at the first word that needs it; when it cannot,
// the other sources still serve each word. One thread at a time (espeak-ng and the CMU lexicon
// are one library state per process).
class Pronunciations {
 public:
  // The model dictionary's readings of a word in lower case ("to", "to(2)"…), none when it lacks it.
  using DictionaryLookup = std::function<std::vector<std::string>(const std::string& lowerCaseWord)>;

  explicit Pronunciations(const Locale& locale);

  // Works out the rules' readings of these words before a dictionary is at hand (while the
  // decoder that holds it loads): of() then only sorts them against the dictionary. For
  // thousands of words the rules take about as long as the decoder's load.
  void guess(const std::vector<ListedWord>& words);

  // The word's readings: the dictionary's, all of them; then, each only where it differs from
  // those before it, the list's phones when it gives some, otherwise espeak-ng's and, for a word
  // new to an English model, the reading of CMU's rules ("Grafana" G R EY F AE N AH beside espeak-ng's
  // G R AH F AA N AH), and for an acronym in an English model its letters said one by one
  // (spelledOutLetters: "IVR" AY V IY AA R, which neither rule gives) instead of CMU's reading:
  // rules made from the dictionary's words read letters no one says so ("PBX" P B K S, "IAX"
  // IY AE K S), short readings that fit other words' sounds. Empty when none is found.
  std::vector<Reading> of(const ListedWord& word, const DictionaryLookup& dictionary);

  // Why espeak-ng gave no readings, once it failed to start; nothing while it serves.
  const std::optional<std::string>& rulesProblem() const { return espeakProblem_; }

 private:
  // What the rules say of a word, whatever the dictionary has: espeak-ng's readings and, in
  // English, CMU's or, for an acronym, its letters one by one (empty where a rule gives nothing).
  struct Guesses {
    std::vector<std::string> espeak;
    std::string letterToSound;
    std::string spelledLetters;
  };

  const Guesses& guessesOf(const std::string& spelling);
  std::vector<std::vector<std::string>> espeakReadings(const std::string& word);

  Locale locale_;
  std::unordered_map<std::string, Guesses> guesses_;  // by spelling
  std::optional<EspeakPhones> espeak_;
  std::optional<std::string> espeakProblem_;
};

// What a user reads when the letter-to-sound rules could not start (`cause`): the listed words
// the dictionary lacks then have only the list's readings (and, in English, CMU's rules or, for
// an acronym, its letters one by one).
std::string pronunciationRulesMessage(const std::string& cause);

}  // namespace vozeraz
