#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/failure.hpp"
#include "platform/locale/locale.hpp"
#include "words/listed_words.hpp"

namespace vozeraz {

// Reports a step of an adaptation: its name ("features", "statistics", "adapting"), how much of
// it is done and its total.
using AdaptationProgress = std::function<void(const std::string& step, int done, int total)>;

// An adaptation that a stop request ended: the voice profile is as it was.
class AdaptationStopped : public Failure {
 public:
  AdaptationStopped() : Failure("stopped") {}
};

// One enrolment's lesson: the recordings of the user with what was said in each, then the
// adaptation of the model to that voice, which writes the voice profile whole or not at all.
// One thread.
class VoiceLesson {
 public:
  virtual ~VoiceLesson() = default;

  // Words the user listed, so that the texts may hold them; returns why their readings could
  // not all be made, when they could not. Call before add().
  virtual std::optional<std::string> addWords(const std::vector<ListedWord>& words) = 0;
  // Takes one recording (any format libsndfile reads) and its text; returns the seconds of speech
  // in it. Throws Failure saying what is wrong with it.
  virtual double add(const std::filesystem::path& audio, const std::string& text) = 0;
  // Adapts the model to the recordings taken and puts the profile in place. Throws Failure, or
  // AdaptationStopped when a stop requested on `stop` ended it.
  virtual void adapt(const AdaptationProgress& progress, std::stop_token stop) = 0;
};

// The capability of an engine that can learn one user's voice from recordings (enrolment),
// which serves the user's microphone from then on.
class VoiceLearning {
 public:
  virtual ~VoiceLearning() = default;

  // The locales it can learn a voice for.
  virtual std::vector<Locale> locales() = 0;
  // A lesson for `locale` (one of locales()); throws Failure when it cannot begin (its tools are
  // missing, there is no folder for the profile).
  virtual std::unique_ptr<VoiceLesson> lesson(const Locale& locale) = 0;
};

}  // namespace vozeraz
