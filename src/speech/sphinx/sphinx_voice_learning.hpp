#pragma once

#include "speech/sphinx/model_catalog.hpp"
#include "speech/voice_learning.hpp"

namespace vozeraz {

// Enrolment on PocketSphinx: a lesson adapts the locale's model from the catalog with the model
// tools (VoiceAdaptation) into the voice profile the microphone's recogniser then loads.
class SphinxVoiceLearning : public VoiceLearning {
 public:
  explicit SphinxVoiceLearning(ModelCatalog catalog) : catalog_(std::move(catalog)) {}

  std::vector<Locale> locales() override;
  std::unique_ptr<VoiceLesson> lesson(const Locale& locale) override;

 private:
  ModelCatalog catalog_;
};

}  // namespace vozeraz
