#include "speech/sphinx/session_adaptation.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <utility>

#include "platform/audio/audio_file.hpp"
#include "platform/failure.hpp"
#include "protocol/line_output.hpp"
#include "speech/sphinx/model_tools.hpp"

namespace vozeraz {
namespace fs = std::filesystem;

// Learning from an utterance it heard wrong teaches the model the wrong sounds, and one of a few
// words aligns on too little audio to say much. So: at least minimumWords words, and a mean word
// posterior of at least minimumPosterior (the judgement of sounds that are no speech has already
// dropped what is none).
namespace {
constexpr std::size_t minimumWords = 3;
constexpr double minimumPosterior = 0.6;
}  // namespace

bool sureEnoughToLearnFrom(const std::vector<DecodedSegment>& segments) {
  std::size_t words = 0;
  double posteriors = 0;
  for (const DecodedSegment& segment : segments) {
    if (!segment.isWord()) continue;
    ++words;
    posteriors += segment.posterior;
  }
  return words >= minimumWords && posteriors / static_cast<double>(words) >= minimumPosterior;
}

namespace {

// A folder of the user's alone for one run, removed with everything in it when the run ends:
// it holds recordings of the user's voice. In $XDG_RUNTIME_DIR (memory, the user's alone) where
// there is one, else in the temporary folder.
class PrivateFolder {
 public:
  PrivateFolder() {
    fs::path parent;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && fs::is_directory(runtime))
      parent = runtime;
    else
      parent = fs::temp_directory_path();
    std::string pattern = (parent / "vozeraz-voice-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw Failure("cannot make a private folder in " + parent.string());
    path_ = pattern;
  }
  ~PrivateFolder() {
    std::error_code ignored;  // what cannot go is the temporary folder's to clear
    fs::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

SessionAdaptation::SessionAdaptation(SpeechModel model, fs::path keptTransform, std::vector<int> streamLengths,
                                     double sampleRateHz, double firstRunSeconds)
    : model_(std::move(model)),
      keptTransform_(std::move(keptTransform)),
      streamLengths_(std::move(streamLengths)),
      sampleRateHz_(sampleRateHz),
      firstRunSeconds_(firstRunSeconds) {}

SessionAdaptation::~SessionAdaptation() = default;  // runner_ goes first: stopped, then joined

TransformHandle SessionAdaptation::keptTransform() const {
  std::error_code error;
  if (!fs::exists(keptTransform_, error)) return nullptr;
  return readVoiceTransform(keptTransform_, streamLengths_);
}

void SessionAdaptation::learnFrom(LearnedUtterance utterance) {
  const double samples = static_cast<double>(utterance.samples.size());
  utterances_.push_back(std::make_shared<const LearnedUtterance>(std::move(utterance)));
  keptSamples_ += samples;
  samplesSinceRun_ += samples;
  while (keptSamples_ > keptSeconds * sampleRateHz_ && utterances_.size() > 1) {
    keptSamples_ -= static_cast<double>(utterances_.front()->samples.size());
    utterances_.erase(utterances_.begin());
  }
  const double due = (learnedAny_ ? runEverySeconds : firstRunSeconds_) * sampleRateHz_;
  {
    std::lock_guard lock(mutex_);
    if (failed_ || running_ || samplesSinceRun_ < due) return;
    running_ = true;
  }
  learnedAny_ = true;
  samplesSinceRun_ = 0;
  if (runner_.joinable()) runner_.join();  // ended: it cleared running_ as its last step
  runner_ = std::jthread([this, utterances = utterances_](std::stop_token stop) { run(stop, utterances); });
}

TransformHandle SessionAdaptation::takeTransform() {
  std::lock_guard lock(mutex_);
  return std::move(finished_);
}

std::vector<std::string> SessionAdaptation::takeProblems() {
  std::lock_guard lock(mutex_);
  return std::exchange(problems_, {});
}

// The run's thread: solves, keeps the transform in the profile and hands it to the decoder thread.
void SessionAdaptation::run(const std::stop_token& stop, const Utterances& utterances) {
  // This thread and the tools it starts yield to everything else: the decoders come first.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::string> failure;
  try {
    const PrivateFolder work;
    TransformHandle transform = solve(stop, work.path(), utterances);
    {
      std::lock_guard lock(mutex_);
      finished_ = std::move(transform);
    }
    keep(work.path() / "transform");
    double samples = 0;
    for (const auto& utterance : utterances) samples += static_cast<double>(utterance->samples.size());
    char line[96];
    std::snprintf(line, sizeof line, "learned from %.0f s of your speech in %.1f s", samples / sampleRateHz_,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    debugLine("voice", line);
  } catch (const Failure& e) {
    failure = e.description();
  } catch (const fs::filesystem_error& e) {
    failure = e.what();
  }
  std::lock_guard lock(mutex_);
  if (failure && !stop.stop_requested()) {  // a run the session's end stopped has nothing to tell
    failed_ = true;
    problems_.push_back("cannot learn your voice: " + *failure + "; the session goes on without");
  }
  running_ = false;
}

// The transform of the model's means that fits the utterances best, by the model tools in `folder`.
TransformHandle SessionAdaptation::solve(const std::stop_token& stop, const fs::path& folder,
                                         const Utterances& utterances) const {
  ModelTools tools(model_, folder, stop);
  std::vector<TrainingRecording> recordings;
  std::set<std::string> readings;
  for (const auto& utterance : utterances) {
    const std::string id = "u" + std::to_string(recordings.size() + 1);
    writeWavFile((tools.audioFolder() / (id + ".wav")).string(), sampleRateHz_, utterance->samples);
    recordings.push_back({id, utterance->words});
    readings.insert(utterance->readings.begin(), utterance->readings.end());
  }
  // The words as the decoder read them, listed words among them: it knows each of them.
  std::ofstream dictionary(folder / "dictionary");
  for (const std::string& reading : readings) dictionary << reading << "\n";
  if (!dictionary.flush()) throw Failure("cannot write the dictionary in " + folder.string());
  // The samples are dithered already, as the decoder took them.
  tools.computeFeatures(recordings, false, [](int, int) {});
  tools.accumulate(tools.base(), folder / "dictionary", folder / "statistics", [] {});
  tools.solveTransform(folder / "statistics", folder / "transform");
  return readVoiceTransform(folder / "transform", streamLengths_);
}

// Puts `transform` in the profile in one step, the user's alone; where it cannot, this session
// still uses it, and says so.
void SessionAdaptation::keep(const fs::path& transform) {
  const fs::path fresh = keptTransform_.parent_path() / ("." + keptTransform_.filename().string() + ".new-" +
                                                         std::to_string(::getpid()));
  std::error_code error;
  fs::create_directories(keptTransform_.parent_path(), error);
  if (!error) fs::permissions(keptTransform_.parent_path(), fs::perms::owner_all, error);
  if (!error) fs::copy_file(transform, fresh, fs::copy_options::overwrite_existing, error);
  if (!error) fs::permissions(fresh, fs::perms::owner_read | fs::perms::owner_write, error);
  if (!error) fs::rename(fresh, keptTransform_, error);
  if (!error) return;
  std::error_code ignored;
  fs::remove(fresh, ignored);
  std::lock_guard lock(mutex_);
  problems_.push_back("cannot keep what was learned of your voice in " + keptTransform_.string() + ": " +
                      error.message() + "; this session still uses it");
}

}  // namespace vozeraz
