#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "speech/sphinx/model_catalog.hpp"
#include "speech/voice_learning.hpp"
#include "words/listed_words.hpp"

namespace vozeraz {


// Adapts a model's acoustic model to one speaker from recordings with known text, with the
// model tools (ModelTools) in a work folder beside the profile. Two steps: one MLLR transform moves every Gaussian's mean towards the
// speaker and microphone, then MAP moves each Gaussian's mean and variance, the mixture weights
// and the transition matrices further as far as the amount of speech supports.
// The profile is written beside its final place and renamed into it, so it is whole or absent.
// One thread.
class VoiceAdaptation : public VoiceLesson {
 public:
  // Throws Failure when a tool is missing or the work folder cannot be made.
  VoiceAdaptation(SpeechModel model, std::filesystem::path profile);
  ~VoiceAdaptation() override;  // removes the work folder, and a new profile that did not take its place
  VoiceAdaptation(const VoiceAdaptation&) = delete;
  VoiceAdaptation& operator=(const VoiceAdaptation&) = delete;

  // Words the user listed, so that the texts may hold them: each word the dictionary lacks joins
  // the dictionary the tools use with its first reading (see Pronunciations: the list's, else
  // letter-to-sound rules'); a word with none is left out, and texts holding it are refused by
  // add(). Call before add(). Returns why the letter-to-sound rules made no readings, when
  // they could not start.
  std::optional<std::string> addWords(const std::vector<ListedWord>& words) override;

  // Takes one recording (any format libsndfile reads) and what was said in it; returns the
  // seconds of speech in it (see speechSeconds). Throws Failure saying what is wrong: an
  // unreadable recording, an empty text or one that is not UTF-8, words the dictionary lacks.
  double add(const std::filesystem::path& audio, const std::string& text) override;

  // Runs the tools on the recordings taken and puts the profile in place. Throws Failure
  // with the failing tool's last message; a stop requested on `stop` ends the tool running then
  // and throws ToolsStopped, the profile left as it was.
  void adapt(const AdaptationProgress& progress, std::stop_token stop = {}) override;

  // The words of a text as the dictionary spells them: lower case, typed marks made plain (see
  // plainPunctuation: "Don’t" → "don't", "yes—no" → "yes", "no"), without the sentence marks
  // around them ("Hello, world." → "hello", "world"). Exposed for tests.
  static std::vector<std::string> dictionaryWords(const std::string& text);

 private:
  struct Recording {
    std::string id;
    std::vector<std::string> words;
  };

  SpeechModel model_;
  std::filesystem::path profile_;
  std::filesystem::path work_;
  std::filesystem::path fresh_;  // the new profile until it is renamed into place
  std::unordered_set<std::string> dictionary_;
  std::vector<std::string> listedEntries_;  // "word PHONES" lines the tools' dictionary gains
  std::vector<Recording> recordings_;
};

}  // namespace vozeraz
