/*
 * Offers the catalog's locales for enrolment and turns a chosen one into a lesson holding its own
 * copy of the model.
 */
#include "speech/sphinx/sphinx_voice_learning.hpp"

#include "speech/sphinx/voice_adaptation.hpp"
#include "speech/sphinx/voice_profile.hpp"

namespace vozeraz {

std::vector<Locale> SphinxVoiceLearning::locales() {
  std::vector<Locale> locales;
  // One entry per model, in catalog order; a locale shared by two models would appear twice.
  for (const SpeechModel& model : catalog_.models()) locales.push_back(model.locale);
  return locales;
}

std::unique_ptr<VoiceLesson> SphinxVoiceLearning::lesson(const Locale& locale) {
  const auto model = catalog_.find(locale);
  if (!model) throw Failure("no speech model for " + locale.bcp47());
  // Need not exist yet: the lesson creates its parent folders and renames the finished profile
  // into place.
  const std::filesystem::path profile = voiceProfileFolder(*model);
  if (profile.empty()) throw Failure("no folder for the voice profile: neither XDG_DATA_HOME nor HOME is set");
  return std::make_unique<VoiceAdaptation>(*model, profile);  // it checks that the tools are there
}

}  // namespace vozeraz
