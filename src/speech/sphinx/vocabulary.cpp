#include "speech/sphinx/vocabulary.hpp"

#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/ngram_model.h>

#include <fstream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "platform/failure.hpp"
#include "platform/text/lower_case.hpp"
#include "platform/text/typed_text.hpp"
#include "speech/sphinx/decoder_log.hpp"
#include "speech/sphinx/model_load_guard.hpp"
#include "words/pronunciations.hpp"

namespace vozeraz {
namespace {

// The dictionary word that stands for a listed word the dictionary already has ("kafka"): the
// dictionary's own word keeps its place in the language model, where a rare word is too unlikely
// to be found; this one joins the listed words' class beside it.
std::string listedToken(const std::string& key) { return "listed:" + key; }

// The dictionary's pronunciations of a word: "to", "to(2)", "to(3)"...
std::vector<std::string> dictionaryPhones(ps_decoder_t* ps, const std::string& word) {
  std::vector<std::string> found;
  for (int alternative = 1;; ++alternative) {
    const std::string entry = alternative == 1 ? word : word + "(" + std::to_string(alternative) + ")";
    char* phones = ps_lookup_word(ps, entry.c_str());
    if (!phones) break;
    found.emplace_back(phones);
    ckd_free(phones);
  }
  return found;
}

// "word(2)" → "word": the dictionary word an alternative reading belongs to.
std::string withoutAlternative(const std::string& entry) {
  const std::size_t open = entry.rfind('(');
  if (open == std::string::npos || entry.back() != ')' || open + 2 >= entry.size()) return entry;
  for (std::size_t i = open + 1; i + 1 < entry.size(); ++i)
    if (entry[i] < '0' || entry[i] > '9') return entry;
  return entry.substr(0, open);
}

// The first of `phones` that no word of the model's dictionary uses: the phone the acoustic model
// lacks, as far as the dictionary tells (it uses every phone the model has). Empty when each is
// used. Read on an error only.
std::string unknownPhone(const std::filesystem::path& dictionaryFile, const std::string& phones) {
  std::unordered_set<std::string> known{"SIL"};
  std::ifstream dictionary(dictionaryFile);
  for (std::string line; std::getline(dictionary, line);) {
    std::istringstream words(line);
    std::string phone;
    words >> phone;  // the word itself
    while (words >> phone) known.insert(phone);
  }
  std::istringstream asked(phones);
  for (std::string phone; asked >> phone;)
    if (!known.contains(phone)) return phone;
  return "";
}

struct LanguageModelDelete {
  void operator()(ngram_model_t* lm) const noexcept { ngram_model_free(lm); }
};

}  // namespace

std::shared_ptr<const Vocabulary> makeVocabulary(ps_decoder_t* ps, const SpeechModel& model,
                                                 const std::vector<ListedWord>& listed,
                                                 Pronunciations& pronunciations) {
  auto vocabulary = std::make_shared<Vocabulary>();
  vocabulary->modelFolder = model.folder;
  const auto dictionary = [ps](const std::string& word) { return dictionaryPhones(ps, word); };
  std::unordered_set<std::string> seen;
  for (const ListedWord& listedWord : listed) {
    const std::string key = lowercase(plainPunctuation(listedWord.spelling));  // as the dictionary spells it
    if (!seen.insert(key).second) continue;
    const std::vector<Reading> readings = pronunciations.of(listedWord, dictionary);
    if (readings.empty()) {
      vocabulary->unpronounceable.push_back(listedWord.spelling);
      continue;
    }
    std::string word = listedWord.spelling;
    if (readings.front().source == Reading::Source::dictionary) {
      // The dictionary's word, where the language model has it, now reads as listed too.
      word = listedToken(key);
      if (key != listedWord.spelling) vocabulary->spellings[key] = listedWord.spelling;
      vocabulary->spellings[word] = listedWord.spelling;
    }
    const std::string listedAt = listedWord.file + " line " + std::to_string(listedWord.line);
    for (std::size_t i = 0; i < readings.size(); ++i)
      vocabulary->pronunciations.push_back({i == 0 ? word : word + "(" + std::to_string(i + 1) + ")",
                                            readings[i].phones,
                                            readings[i].source == Reading::Source::list ? listedAt : "",
                                            listedWord.spelling});
    vocabulary->languageModelWords.push_back(word);
  }
  vocabulary->rulesProblem = pronunciations.rulesProblem();
  return vocabulary;
}

std::vector<std::string> addVocabulary(ps_decoder_t* ps, const SpeechModel& model, const Vocabulary& vocabulary,
                                       const char* classWord, const std::string& fatalLoadMessage) {
  std::vector<std::string> leftOut;  // in the list's order: a word's readings come together
  std::unordered_set<std::string> taken;
  // Readings the decoder took, per dictionary word: a word's further readings ("word(2)") need
  // the first one, so they are numbered by what was taken, not by what was offered.
  std::unordered_map<std::string, int> readingsOf;
  for (const Vocabulary::Pronunciation& pronunciation : vocabulary.pronunciations) {
    const std::string base = withoutAlternative(pronunciation.word);
    int& count = readingsOf[base];
    const std::string entry = count == 0 ? base : base + "(" + std::to_string(count + 1) + ")";
    if (ps_add_word(ps, entry.c_str(), pronunciation.phones.c_str(), FALSE) >= 0) {
      ++count;
      taken.insert(pronunciation.spelling);
      continue;
    }
    if (!pronunciation.listedAt.empty()) {
      const std::string phone = unknownPhone(model.dictionary, pronunciation.phones);
      throw WordListError(pronunciation.listedAt + ": the pronunciation \"" + pronunciation.phones + "\" has " +
                          (phone.empty() ? "a phone" : "the phone \"" + phone + "\", which") +
                          " the speech model lacks");
    }
  }
  for (const Vocabulary::Pronunciation& pronunciation : vocabulary.pronunciations)
    if (!taken.contains(pronunciation.spelling) && (leftOut.empty() || leftOut.back() != pronunciation.spelling))
      leftOut.push_back(pronunciation.spelling);
  std::unique_ptr<ngram_model_t, LanguageModelDelete> lm;
  takeDecoderError();  // only what this load says counts
  {
    const ModelLoadGuard guard(fatalLoadMessage);
    lm.reset(ngram_model_read(ps_get_config(ps), model.languageModel.c_str(), NGRAM_AUTO, ps_get_logmath(ps)));
  }
  if (!lm) throw Failure(withDecoderError("the language model in " + model.folder.string() + " could not be loaded"));
  // The listed words the language model lacks join it as one class that stands where a word of
  // its own (classWord) stands: adding words to a binary language model one by one makes this
  // version of the library read out of bounds when they precede others.
  std::vector<std::string> missing;
  for (const std::string& word : vocabulary.languageModelWords)
    if (ngram_wid(lm.get(), word.c_str()) == ngram_unknown_wid(lm.get())) missing.push_back(word);
  if (!missing.empty()) {
    std::vector<char*> words;
    for (std::string& word : missing) words.push_back(word.data());
    const std::vector<float> weights(missing.size(), 1.0f);
    if (ngram_wid(lm.get(), classWord) == ngram_unknown_wid(lm.get()) ||
        ngram_model_add_class(lm.get(), classWord, 1.0f, words.data(), weights.data(),
                              static_cast<int32>(words.size())) < 0)
      throw Failure("the language model in " + model.folder.string() + " cannot take new words");
  }
  if (ps_set_lm(ps, "listed", lm.get()) < 0 || ps_set_search(ps, "listed") < 0)
    throw Failure("the decoder could not use the language model with the listed words");
  return leftOut;
}

}  // namespace vozeraz
