#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "speech/sphinx/model_catalog.hpp"
#include "speech/sphinx/utterance_cut.hpp"
#include "speech/sphinx/voice_transform.hpp"

namespace vozeraz {

// One utterance of the user's that a session learns from.
struct LearnedUtterance {
  std::vector<std::int16_t> samples;  // as the decoder took them (dithered), at the model's rate
  std::vector<std::string> words;     // as the decoder segmented them: "to(2)" is the second
                                      // pronunciation of "to", "<sil>" a pause
  std::vector<std::string> readings;  // "to(2) T AH": a line for each distinct word of `words`
};

// Whether the decoder was sure enough of an utterance's words to learn the voice from them: words
// it heard wrong would teach the model the wrong sounds. See the .cpp for the rule and why.
bool sureEnoughToLearnFrom(const std::vector<DecodedSegment>& segments);

// What a session learns of the user's voice. The user's recogniser hands it the utterances it is
// sure of; once they hold firstRunSeconds of audio, and again after every further
// runEverySeconds, a run on a thread of its own solves one linear transform (MLLR) of the
// acoustic model's means from the latest keptSeconds of them, with the model tools at the lowest
// priority in a private temporary folder that it removes. The recogniser swaps each new
// transform in between utterances, and the voice profile keeps it (voiceTransformFile()), so that
// the next session starts from it. A run that fails is reported once and the session learns no
// more: without the tools, every run would fail the same way.
class SessionAdaptation {
 public:
  static constexpr double defaultFirstRunSeconds = 60;
  static constexpr double runEverySeconds = 120;
  static constexpr double keptSeconds = 300;

  // `model`: the one the recogniser loaded (the profile's acoustic model or the stock one), whose
  // means the transform moves; `keptTransform`: where the profile keeps it; `streamLengths`: the
  // model's feature streams (featureStreamLengths). `firstRunSeconds`: the audio the first run
  // waits for (less only in tests).
  SessionAdaptation(SpeechModel model, std::filesystem::path keptTransform, std::vector<int> streamLengths,
                    double sampleRateHz, double firstRunSeconds = defaultFirstRunSeconds);
  // Stops a run under way (its tool is ended, its folder removed) and waits for it.
  ~SessionAdaptation();
  SessionAdaptation(const SessionAdaptation&) = delete;
  SessionAdaptation& operator=(const SessionAdaptation&) = delete;

  // The transform an earlier session kept, or null when there is none. Throws Failure saying why
  // a kept one cannot be used; the next run replaces it.
  TransformHandle keptTransform() const;
  const std::filesystem::path& keptTransformFile() const { return keptTransform_; }

  // Takes an utterance the recogniser is sure of, and starts a run when enough has come since the
  // last. Decoder thread.
  void learnFrom(LearnedUtterance utterance);

  // The newest transform a run finished since the last call, or null. Decoder thread, between
  // utterances.
  TransformHandle takeTransform();

  // What went wrong since the last call (a run that failed, a transform that could not be kept),
  // as ERROR texts, in order. Decoder thread.
  std::vector<std::string> takeProblems();

 private:
  using Utterances = std::vector<std::shared_ptr<const LearnedUtterance>>;
  void run(const std::stop_token& stop, const Utterances& utterances);
  TransformHandle solve(const std::stop_token& stop, const std::filesystem::path& folder,
                        const Utterances& utterances) const;
  void keep(const std::filesystem::path& transform);

  const SpeechModel model_;
  const std::filesystem::path keptTransform_;
  const std::vector<int> streamLengths_;
  const double sampleRateHz_;
  const double firstRunSeconds_;
  // Decoder thread only.
  Utterances utterances_;       // the latest, at most keptSeconds of audio
  double keptSamples_ = 0;      // in utterances_
  double samplesSinceRun_ = 0;  // taken since the last run started
  bool learnedAny_ = false;     // a run has started
  // Shared with the run's thread, under mutex_.
  std::mutex mutex_;
  bool failed_ = false;
  TransformHandle finished_;
  std::vector<std::string> problems_;
  bool running_ = false;
  std::jthread runner_;  // last: stopped and joined first
};

}  // namespace vozeraz
