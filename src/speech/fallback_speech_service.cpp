/*
 * Settles on first use which service answers: active() opens the chosen one, or records the
 * problem and returns the fallback.
 */
#include "speech/fallback_speech_service.hpp"

#include <utility>

namespace vozeraz {

FallbackSpeechService::FallbackSpeechService(Opening chosen, std::unique_ptr<SpeechService> fallback,
                                             std::function<std::string(const Failure&)> problemOf)
    : open_(std::move(chosen)), fallback_(std::move(fallback)), problemOf_(std::move(problemOf)) {}

SpeechService& FallbackSpeechService::active() {
  if (chosen_) return *chosen_;
  if (open_) {
    // Emptied before the call, so that a failed opening is not tried again.
    const Opening open = std::exchange(open_, nullptr);
    try {
      chosen_ = open();
      if (!chosen_) throw Failure("it could not be opened");
      return *chosen_;
    } catch (const Failure& failure) {
      problem_ = problemOf_(failure);
    }
  }
  return *fallback_;
}

std::optional<std::string> FallbackSpeechService::engineProblem() {
  // Forces the opening, since problem_ stays empty until one has failed.
  active();
  return problem_;
}

}  // namespace vozeraz
