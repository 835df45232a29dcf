#pragma once

#include <pocketsphinx.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "speech/sphinx/model_catalog.hpp"
#include "words/listed_words.hpp"
#include "words/pronunciations.hpp"

namespace vozeraz {

// What a model's recognisers make of the listed words. Made by the first recogniser after the
// words were given (main thread), then immutable and shared by every recogniser.
struct Vocabulary {
  struct Pronunciation {
    std::string word;      // a dictionary word: as listed, or the stand-in for one the dictionary has
                           // ("listed:kafka"); "(2)" onwards for its further pronunciations
    std::string phones;    // separated by spaces
    std::string listedAt;  // "<file> line <n>" for phones the list gave; empty otherwise
    std::string spelling;  // the listed word it reads
  };
  std::vector<Pronunciation> pronunciations;               // added to each decoder's dictionary
  std::vector<std::string> languageModelWords;             // the listed words' class in each language model
  std::unordered_map<std::string, std::string> spellings;  // a dictionary word → as listed ("slack",
                                                           // "listed:slack" → "Slack")
  std::vector<std::string> unpronounceable;                // listed words left out
  std::optional<std::string> rulesProblem;                 // why letter-to-sound rules made no readings
  std::filesystem::path modelFolder;                       // the model it was made for
};

// Sorts the listed words against the dictionary of `ps`, a decoder of `model` without added words,
// with the readings of `pronunciations` (of the model's locale; it may have guessed them ahead).
std::shared_ptr<const Vocabulary> makeVocabulary(ps_decoder_t* ps, const SpeechModel& model,
                                                 const std::vector<ListedWord>& listed,
                                                 Pronunciations& pronunciations);

// Adds the vocabulary's words to the dictionary of `ps`, a decoder made without its language
// model, then the language model with the listed words it lacks as one class standing where
// `classWord` stands. Returns the listed words (as listed) of which the model took no reading: a
// made-up reading with a phone the model lacks is left out. Throws WordListError for a listed
// pronunciation with a phone the model lacks, Failure when the language model cannot take them.
// Writes `fatalLoadMessage` as an ERROR event and ends the process when the language model is damaged in a way the
// library does not survive.
std::vector<std::string> addVocabulary(ps_decoder_t* ps, const SpeechModel& model, const Vocabulary& vocabulary, const char* classWord,
                   const std::string& fatalLoadMessage);

}  // namespace vozeraz
