#include "speech/sphinx/session_adaptation.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <utility>

#include "platform/audio/audio_file.hpp"
#include "platform/failure.hpp"
#include "platform/process/leftovers.hpp"
#include "protocol/line_output.hpp"
#include "speech/sphinx/model_tools.hpp"
#include "speech/sphinx/voice_profile.hpp"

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

bool sureEnoughToLearnFrom(const std::vector<DecodedSegment>& segments) { return !whyNotSureEnough(segments); }

std::optional<std::string> whyNotSureEnough(const std::vector<DecodedSegment>& segments) {
  std::size_t words = 0;
  double posteriors = 0;
  for (const DecodedSegment& segment : segments) {
    if (!segment.isWord()) continue;
    ++words;
    posteriors += segment.posterior;
  }
  if (words < minimumWords) return std::to_string(words) + (words == 1 ? " word" : " words");
  const double mean = posteriors / static_cast<double>(words);
  if (mean >= minimumPosterior) return std::nullopt;
  char why[48];
  std::snprintf(why, sizeof why, "a mean confidence of %.2f", mean);
  return why;
}

namespace {

// A folder of the user's alone for one run, removed with everything in it when the run ends: it
// holds recordings of the user's voice. In $XDG_RUNTIME_DIR (memory, the user's alone) where there
// is one, else in the temporary folder; named with this process's id, so that what a process
// killed midway left there is found and removed by the next.
class PrivateFolder {
 public:
  PrivateFolder() {
    fs::path parent;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && fs::is_directory(runtime))
      parent = runtime;
    else
      parent = fs::temp_directory_path();
    removeLeftoversOfEndedProcesses(parent, prefix);
    std::string pattern = (parent / (prefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw Failure("cannot make a private folder in " + parent.string());
    path_ = pattern;
  }
  ~PrivateFolder() {
    std::error_code ignored;  // what cannot go now, the next run removes
    fs::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  static constexpr const char* prefix = "vozeraz-voice-";
  fs::path path_;
};

// Writes `text` to a new file of the user's alone. Throws Failure.
void writePrivately(const fs::path& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw Failure("cannot write " + file.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const int error = done == text.size() ? 0 : errno;
  ::close(fd);
  if (done != text.size()) throw Failure("cannot write " + file.string() + ": " + std::strerror(error ? error : EIO));
}

// What keep() writes beside its final place before renaming it there.
std::string freshName(const char* name) { return "." + std::string(name) + ".new-" + std::to_string(::getpid()); }

}  // namespace

SessionAdaptation::SessionAdaptation(SpeechModel model, std::unique_ptr<PinnedModelFiles> pinned, fs::path profile,
                                     std::vector<int> streamLengths, double sampleRateHz, double firstRunSeconds,
                                     Solver solver)
    : model_(std::move(model)),
      pinned_(std::move(pinned)),
      profile_(std::move(profile)),
      streamLengths_(std::move(streamLengths)),
      sampleRateHz_(sampleRateHz),
      firstRunSeconds_(firstRunSeconds),
      solver_(solver ? std::move(solver)
                     : Solver([model = model_, sampleRateHz](const std::stop_token& stop, const LearnedUtterances& heard) {
                         return solveWithModelTools(stop, heard, model, sampleRateHz);
                       })),
      modelFingerprint_(acousticModelFingerprint(model_.acousticModel)) {}

SessionAdaptation::~SessionAdaptation() { stop(); }

void SessionAdaptation::stop() {
  runner_.request_stop();
  if (runner_.joinable()) runner_.join();
}

fs::path SessionAdaptation::keptTransformFile() const { return profile_ / learnedTransformName; }

bool SessionAdaptation::modelUnchanged() const {
  return acousticModelFingerprint(model_.acousticModel) == modelFingerprint_;
}

TransformHandle SessionAdaptation::keptTransform() const {
  std::error_code error;
  if (!fs::exists(keptTransformFile(), error)) return nullptr;
  std::ifstream learnedOn(profile_ / learnedModelName, std::ios::binary);
  const std::string fingerprint((std::istreambuf_iterator<char>(learnedOn)), {});
  if (fingerprint != modelFingerprint_) {
    debugLine("voice", "what was learned of your voice is of another model: learning it anew");
    return nullptr;
  }
  return parseVoiceTransform(transformText(keptTransformFile()), streamLengths_);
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
  bool starts = false;
  {
    std::lock_guard lock(mutex_);
    if (failed_) return;  // its ERROR line said that the session learns no more
    if (!running_ && samplesSinceRun_ >= due) starts = running_ = true;
  }
  char line[160];
  std::snprintf(line, sizeof line, "learning from %.1f s of your speech: %.0f s of the %.0f s the %s run waits for%s",
                samples / sampleRateHz_, samplesSinceRun_ / sampleRateHz_, due / sampleRateHz_,
                learnedAny_ ? "next" : "first", starts ? ", which starts" : "");
  debugLine("voice", line);
  if (!starts) return;
  learnedAny_ = true;
  samplesSinceRun_ = 0;
  if (runner_.joinable()) runner_.join();  // ended: it cleared running_ as its last step
  try {
    runner_ = std::jthread([this, heard = utterances_, samples = keptSamples_](std::stop_token stop) {
      run(stop, heard, samples);
    });
  } catch (const std::system_error& e) {
    std::lock_guard lock(mutex_);
    running_ = false;
    failed_ = true;
    problems_.push_back(std::string("cannot learn your voice: ") + e.what() + "; the session goes on without");
  }
}

std::optional<SessionAdaptation::Learned> SessionAdaptation::takeTransform() {
  std::lock_guard lock(mutex_);
  return std::exchange(finished_, std::nullopt);
}

std::vector<std::string> SessionAdaptation::takeProblems() {
  std::lock_guard lock(mutex_);
  return std::exchange(problems_, {});
}

// The run's thread: solves, hands the transform to the decoder thread and keeps it.
void SessionAdaptation::run(const std::stop_token& stop, const LearnedUtterances& utterances, double samples) {
  // This thread and the tools it starts yield to everything else: the decoders come first.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::string> failure;
  try {
    if (!modelUnchanged())
      throw Failure("the acoustic model in " + model_.acousticModel.string() + " changed during the session");
    const std::string text = solver_(stop, utterances);
    TransformHandle transform = parseVoiceTransform(text, streamLengths_);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    {
      std::lock_guard lock(mutex_);
      finished_ = Learned{std::move(transform), samples / sampleRateHz_, took};
    }
    keep(text);
  } catch (const ToolsStopped&) {  // the session's end stopped it: nothing went wrong
    debugLine("voice", "the run on " + std::to_string(std::lround(samples / sampleRateHz_)) +
                           " s of your speech was stopped with the session: nothing learned from it");
  } catch (const std::exception& e) {  // Failure, a file system's error, memory
    failure = e.what();
  }
  std::lock_guard lock(mutex_);
  if (failure) {
    failed_ = true;
    problems_.push_back("cannot learn your voice: " + *failure + "; the session goes on without");
  }
  running_ = false;
}

// Puts the transform and the fingerprint of its model in the profile, each in one step, the
// user's alone; the fingerprint first, so that a transform is never taken for another model's.
// Where it cannot (or the model changed since the session loaded it, so that the profile is
// another's now), this session still uses the transform, and says so.
void SessionAdaptation::keep(const std::string& transform) {
  const fs::path freshModel = profile_ / freshName(learnedModelName),
                 freshTransform = profile_ / freshName(learnedTransformName);
  std::string problem;
  try {
    if (!modelUnchanged()) throw Failure("the acoustic model it was learned on changed during the session");
    fs::create_directories(profile_);
    fs::permissions(profile_, fs::perms::owner_all);
    for (const char* name : {learnedModelName, learnedTransformName})
      removeLeftoversOfEndedProcesses(profile_, "." + std::string(name) + ".new-");
    writePrivately(freshModel, modelFingerprint_);
    writePrivately(freshTransform, transform);
    fs::rename(freshModel, profile_ / learnedModelName);
    fs::rename(freshTransform, profile_ / learnedTransformName);
    debugLine("voice", "what was learned is kept in " + (profile_ / learnedTransformName).string());
    return;
  } catch (const std::exception& e) {
    problem = e.what();
  }
  std::error_code ignored;
  fs::remove(freshModel, ignored);
  fs::remove(freshTransform, ignored);
  std::lock_guard lock(mutex_);
  problems_.push_back("cannot keep what was learned of your voice in " + profile_.string() + ": " + problem +
                      "; this session still uses it");
}

std::string SessionAdaptation::solveWithModelTools(const std::stop_token& stop, const LearnedUtterances& utterances,
                                                   const SpeechModel& model, double sampleRateHz) {
  const PrivateFolder work;
  const fs::path& folder = work.path();
  ModelTools tools(model, folder, stop);
  std::vector<TrainingRecording> recordings;
  std::set<std::string> readings;
  for (const auto& utterance : utterances) {
    if (stop.stop_requested()) throw ToolsStopped();
    const std::string id = "u" + std::to_string(recordings.size() + 1);
    writeWavFile((tools.audioFolder() / (id + ".wav")).string(), sampleRateHz, utterance->samples);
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
  return transformText(folder / "transform");
}

}  // namespace vozeraz
