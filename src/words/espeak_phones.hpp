#pragma once

#include <string>
#include <vector>

#include "platform/locale/locale.hpp"

namespace vozeraz {

// Pronunciations for words a model's dictionary lacks, from espeak-ng's letter-to-sound rules,
// in the phones of the CMU dictionary that English PocketSphinx models use ("Priyanka" →
// P R IH Y AE NG K AH). espeak-ng is one library state per process: one EspeakPhones at a time,
// on one thread at a time.
class EspeakPhones {
 public:
  // `voice`: espeak-ng's name for the language ("en-us"; see voiceFor). Throws Failure when espeak-ng
  // cannot start or has no such voice.
  explicit EspeakPhones(const std::string& voice);
  EspeakPhones(const EspeakPhones&) = delete;

  // espeak-ng's voice for a model's locale: its language and region in lower case ("en-us" for
  // en-US, "de" for de).
  static std::string voiceFor(const Locale& locale);
  EspeakPhones& operator=(const EspeakPhones&) = delete;

  // The word's pronunciations: as espeak-ng says it, then, where it differs, the same with its
  // unstressed short vowels reduced to AH, as they often are in running speech. None when
  // espeak-ng gives no phones that map (a symbol, an emoji).
  std::vector<std::vector<std::string>> pronunciations(const std::string& word);

  // espeak-ng's phoneme names (as `espeak-ng -x --sep=_` writes them) in CMU phones; unknown
  // names are left out. `reduceUnstressed`: short vowels without a stress mark become AH, in
  // words that have one. Exposed for tests.
  static std::vector<std::string> cmuPhones(const std::string& espeakPhonemes, bool reduceUnstressed = false);
};

}  // namespace vozeraz
