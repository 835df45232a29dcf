#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "speech/sphinx/model_catalog.hpp"
#include "speech/sphinx/model_files.hpp"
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
using LearnedUtterances = std::vector<std::shared_ptr<const LearnedUtterance>>;

// Whether the decoder was sure enough of an utterance's words to learn the voice from them: words
// it heard wrong would teach the model the wrong sounds. See the .cpp for the rule and why.
bool sureEnoughToLearnFrom(const std::vector<DecodedSegment>& segments);
// Why it was not ("2 words", "a mean confidence of 0.54"), for the debug line; none when it was.
std::optional<std::string> whyNotSureEnough(const std::vector<DecodedSegment>& segments);

// What a session learns of the user's voice. The user's recogniser hands it the utterances it is
// sure of; once they hold firstRunSeconds of audio, and again after every further
// runEverySeconds, a run on a thread of its own solves one linear transform (MLLR) of the
// acoustic model's means from the latest keptSeconds of them: by default with the model tools,
// at the lowest priority, in a private temporary folder that it removes. The recogniser swaps
// each new transform in between utterances, and the voice profile keeps it with the fingerprint
// of the model it was learned on, so that the next session on that model starts from it. A run
// that fails is reported once and the session learns no more: without the tools, every run would
// fail the same way; so does one whose model changed on disk during the session.
class SessionAdaptation {
 public:
  static constexpr double defaultFirstRunSeconds = 60;
  static constexpr double runEverySeconds = 120;
  static constexpr double keptSeconds = 300;

  // How a run turns the utterances into a transform's text: solveWithModelTools() unless a test
  // gives another. Throws Failure; a stop requested on the token ends it early with ToolsStopped,
  // which is no fault to tell.
  using Solver = std::function<std::string(const std::stop_token&, const LearnedUtterances&)>;

  // A transform a run solved, with what it was solved from and how long that took.
  struct Learned {
    TransformHandle transform;
    double speechSeconds = 0;
    double runSeconds = 0;
  };

  // `model`: the one the recogniser loaded (the profile's acoustic model or the stock one), whose
  // means the transform moves; `pinned`: its means and variances as the decoder reads them (kept
  // open for as long as the decoder may apply a transform); `profile`: the voice profile folder
  // that keeps what is learned; `streamLengths`: the model's feature streams
  // (featureStreamLengths). `firstRunSeconds`: the audio the first run waits for (less only in
  // tests). Main thread.
  SessionAdaptation(SpeechModel model, std::unique_ptr<PinnedModelFiles> pinned, std::filesystem::path profile,
                    std::vector<int> streamLengths, double sampleRateHz,
                    double firstRunSeconds = defaultFirstRunSeconds, Solver solver = {});
  ~SessionAdaptation();  // stop()
  SessionAdaptation(const SessionAdaptation&) = delete;
  SessionAdaptation& operator=(const SessionAdaptation&) = delete;

  // The transform an earlier session kept for this model, or null when there is none (or it was
  // learned on another model, which the next run replaces). Throws Failure saying why a kept one
  // cannot be used; the next run replaces it too.
  TransformHandle keptTransform() const;
  std::filesystem::path keptTransformFile() const;

  // Takes an utterance the recogniser is sure of, and starts a run when enough has come since the
  // last. Decoder thread.
  void learnFrom(LearnedUtterance utterance);

  // The newest transform a run solved since the last call. Decoder thread, between utterances.
  std::optional<Learned> takeTransform();

  // What went wrong since the last call (a run that failed, a transform that could not be kept),
  // as ERROR texts, in order. Decoder thread.
  std::vector<std::string> takeProblems();

  // Ends a run under way (its tool is stopped; a transform being kept is kept) and waits for it,
  // so that takeProblems() then holds all there is to tell. Decoder thread, at the end of input.
  void stop();

  // The default Solver: the model tools (ModelTools) on `utterances` against `model`, in a
  // private folder removed when it returns.
  static std::string solveWithModelTools(const std::stop_token& stop, const LearnedUtterances& utterances,
                                         const SpeechModel& model, double sampleRateHz);

 private:
  void run(const std::stop_token& stop, const LearnedUtterances& utterances, double samples);
  void keep(const std::string& transform);
  bool modelUnchanged() const;

  const SpeechModel model_;
  const std::unique_ptr<PinnedModelFiles> pinned_;
  const std::filesystem::path profile_;
  const std::vector<int> streamLengths_;
  const double sampleRateHz_;
  const double firstRunSeconds_;
  const Solver solver_;
  const std::string modelFingerprint_;  // of model_'s acoustic model as the session loaded it
  // Decoder thread only.
  LearnedUtterances utterances_;  // the latest, at most keptSeconds of audio
  double keptSamples_ = 0;        // in utterances_
  double samplesSinceRun_ = 0;    // taken since the last run started
  bool learnedAny_ = false;       // a run has started
  // Shared with the run's thread, under mutex_.
  std::mutex mutex_;
  bool failed_ = false;
  bool running_ = false;
  std::optional<Learned> finished_;
  std::vector<std::string> problems_;
  std::jthread runner_;  // last: stopped and joined first
};

}  // namespace vozeraz
