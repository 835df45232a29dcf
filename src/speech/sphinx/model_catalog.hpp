#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/locale/locale.hpp"

namespace vozeraz {

// One PocketSphinx model folder, named by its locale ("en-us", "fr-fr", "de").
struct SpeechModel {
  Locale locale;
  std::filesystem::path folder;
  std::filesystem::path acousticModel;  // the folder holding `mdef`
  std::filesystem::path languageModel;  // `*.lm.bin`, not `*-phone.lm.bin`
  std::filesystem::path dictionary;     // `*.dict`
};

// The model folders found under a list of roots. Reads the file system on every call, so a
// model installed while the program runs is seen at the next look-up.
class ModelCatalog {
 public:
  explicit ModelCatalog(std::vector<std::filesystem::path> roots);

  // VOZERAZ_MODEL_DIRS (colon-separated) when set; otherwise $XDG_DATA_HOME/vozeraz/models
  // (~/.local/share/vozeraz/models), vozeraz/models under each of $XDG_DATA_DIRS
  // (/usr/local/share:/usr/share), then /usr/share/pocketsphinx/model.
  static std::vector<std::filesystem::path> defaultRoots();

  // Every complete model folder, roots in order, folders by name; the first of a locale wins.
  std::vector<SpeechModel> models() const;
  std::optional<SpeechModel> find(const Locale& locale) const;
  const std::vector<std::filesystem::path>& roots() const { return roots_; }

  // The acoustic model's sample rate: `-samprate` of its feat.params, 16000 when the file or the
  // entry is absent; nothing when the file cannot be read or the value is not a usable rate.
  static std::optional<double> sampleRateHz(const SpeechModel& model);

 private:
  std::vector<std::filesystem::path> roots_;
};

}  // namespace vozeraz
