#include "enrolment/voice_adaptation.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/audio/audio_converter.hpp"
#include "platform/audio/audio_file.hpp"
#include "platform/audio/stream_converter.hpp"
#include "platform/failure.hpp"
#include "platform/process/tool_run.hpp"
#include "platform/text/join.hpp"
#include "platform/text/lower_case.hpp"
#include "platform/text/typed_text.hpp"
#include "words/pronunciations.hpp"
#include "enrolment/mixture_weights.hpp"

namespace vozeraz {
namespace fs = std::filesystem;

namespace {

// Where Debian installs the model tools: sphinxtrain's programs outside PATH, the others in
// /usr/bin. They come before PATH, where a program of the same name is often another one (`bw`,
// a password manager's).
const char* const toolFolders[] = {"/usr/lib/sphinxtrain", "/usr/bin", "/usr/local/lib/sphinxtrain", "/usr/local/bin"};

}  // namespace

fs::path findModelTool(const std::string& name) {
  std::vector<fs::path> folders(std::begin(toolFolders), std::end(toolFolders));
  if (const char* path = std::getenv("PATH")) {
    std::stringstream entries(path);
    for (std::string entry; std::getline(entries, entry, ':');)
      if (!entry.empty()) folders.emplace_back(entry);
  }
  for (const fs::path& folder : folders)
    if (::access((folder / name).c_str(), X_OK) == 0) return folder / name;
  throw Failure("the model tools are not installed: " + name +
                      " was not found (Debian packages sphinxtrain, sphinxbase-utils and pocketsphinx)");
}

namespace {

struct Tools {
  fs::path features = findModelTool("sphinx_fe");
  fs::path mdefConvert = findModelTool("pocketsphinx_mdef_convert");
  fs::path statistics = findModelTool("bw");
  fs::path solveTransform = findModelTool("mllr_solve");
  fs::path transform = findModelTool("mllr_transform");
  fs::path map = findModelTool("map_adapt");
};

// What an enrolment killed midway left beside the profile: its work folder and new profile go; an
// old profile stepped aside goes back into place when there is none, and goes otherwise. Only
// folders of processes that are gone are touched: another enrolment may be running.
void removeStaleWork(const fs::path& profile) {
  const std::string prefix = "." + profile.filename().string() + ".";
  std::error_code error;
  for (fs::directory_iterator it(profile.parent_path(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());  // "work-123", "new-123", "old-123"
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos) continue;
    const std::string kind = rest.substr(0, dash), pid = rest.substr(dash + 1);
    if ((kind != "work" && kind != "new" && kind != "old") || pid.empty() ||
        pid.find_first_not_of("0123456789") != std::string::npos || pid.size() > 9)
      continue;
    if (::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno != ESRCH) continue;  // still running
    std::error_code ignored;  // what cannot go now is tried again at the next enrolment
    if (kind == "old" && !fs::exists(profile, ignored)) fs::rename(it->path(), profile, ignored);
    else fs::remove_all(it->path(), ignored);
  }
}

// Copies a model file for the user alone: a copy keeps its source's permissions (world-readable
// in /usr/share), where the umask would not.
void copyPrivately(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to);
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
}

// Runs a tool; throws Failure with its last message when it fails.
void run(const fs::path& tool, const std::vector<std::string>& arguments, const fs::path& log,
         const std::function<void(const std::string&)>& eachLine = {}) {
  const ToolResult result = runTool(tool.string(), arguments, log, eachLine);
  if (result.status != 0)
    throw Failure(tool.filename().string() + " failed" + (result.lastLine.empty() ? "" : ": " + result.lastLine));
}

// The value of `-key` in a feat.params file, or empty.
std::string featureParameter(const fs::path& featParams, const std::string& key) {
  std::ifstream in(featParams);
  for (std::string name, value; in >> name >> value;)
    if (name == "-" + key) return value;
  return {};
}

// The acoustic model's files the tools read and a profile keeps.
const char* const modelFiles[] = {"mdef", "feat.params", "noisedict", "means", "variances", "transition_matrices"};
const char* const adaptedFiles[] = {"means", "variances", "mixture_weights", "transition_matrices"};

}  // namespace

VoiceAdaptation::VoiceAdaptation(SpeechModel model, fs::path profile)
    : model_(std::move(model)), profile_(std::move(profile)) {
  Tools{};  // every tool, before any work
  std::ifstream dictionary(model_.dictionary);
  if (!dictionary) throw Failure("cannot read the dictionary " + model_.dictionary.string());
  for (std::string line; std::getline(dictionary, line);) {
    const std::string word = line.substr(0, line.find_first_of(" \t"));
    if (!word.empty()) dictionary_.insert(word.substr(0, word.find('(')));
  }
  std::error_code error;
  fs::create_directories(profile_.parent_path(), error);
  removeStaleWork(profile_);
  work_ = profile_.parent_path() / ("." + profile_.filename().string() + ".work-" + std::to_string(::getpid()));
  fs::remove_all(work_, error);
  if (!fs::create_directories(work_ / "audio", error))
    throw Failure("cannot make the work folder " + work_.string() + ": " + error.message());
}

VoiceAdaptation::~VoiceAdaptation() {
  std::error_code error;
  fs::remove_all(work_, error);
  if (!fresh_.empty()) fs::remove_all(fresh_, error);
}

std::vector<std::string> VoiceAdaptation::dictionaryWords(const std::string& text) {
  std::vector<std::string> words;
  std::stringstream stream(lowercase(plainPunctuation(text)));
  for (std::string word; stream >> word;) {
    const std::string marks = ".,;:!?\"()[]-";
    const std::size_t first = word.find_first_not_of(marks);
    if (first == std::string::npos) continue;
    words.push_back(word.substr(first, word.find_last_not_of(marks) - first + 1));
  }
  return words;
}

std::optional<std::string> VoiceAdaptation::addWords(const std::vector<ListedWord>& words) {
  // The tools' dictionary decides which words are new; their readings come from the one rule.
  Pronunciations pronunciations(model_.locale, [](const std::string&) { return std::vector<std::string>{}; });
  for (const ListedWord& word : words) {
    const std::string key = lowercase(plainPunctuation(word.spelling));
    if (dictionary_.contains(key)) continue;
    const std::vector<Reading> readings = pronunciations.of(word);
    if (readings.empty()) continue;
    listedEntries_.push_back(key + " " + readings.front().phones);
    dictionary_.insert(key);
  }
  return pronunciations.rulesProblem();
}

double VoiceAdaptation::add(const fs::path& audio, const std::string& text) {
  if (!isUtf8(text)) throw Failure("its text is not UTF-8");
  Recording recording{"r" + std::to_string(recordings_.size() + 1), dictionaryWords(text)};
  if (recording.words.empty()) throw Failure("its text is empty");
  std::string unknown;
  for (const std::string& word : recording.words)
    if (!dictionary_.contains(word)) appendJoined(unknown, "\"" + word + "\"", ", ");
  if (!unknown.empty()) throw Failure("the dictionary lacks " + unknown);

  // The recording as the decoder hears it: mono 16-bit at the model's rate.
  const double rate = ModelCatalog::sampleRateHz(model_).value_or(16000);
  AudioFile file(audio.string());
  const AudioFormat target{rate, 1, SampleType::int16, true};
  if (!AudioConverter::make(file.processingFormat(), target)) throw Failure("its audio format cannot be converted");
  StreamConverter converter(target);
  std::vector<std::int16_t> samples;
  const auto take = [&samples](PcmBuffer converted) {
    const std::int16_t* converted16 = converted.channelData<std::int16_t>(0);
    samples.insert(samples.end(), converted16, converted16 + converted.frameLength());
  };
  auto input = PcmBuffer::make(file.processingFormat(), 4096);
  if (!input) throw Failure("its audio format cannot be converted");
  while (file.read(*input) > 0) converter.convert(*input, take);
  converter.drain(take);
  if (samples.empty()) throw Failure("it holds no audio");
  writeWavFile((work_ / "audio" / (recording.id + ".wav")).string(), rate, samples);
  recordings_.push_back(std::move(recording));
  return speechSeconds(samples, rate);
}

namespace {

// The samples of one frame of speechFrames at a sample rate.
std::size_t samplesPerFrame(double sampleRateHz) {
  return static_cast<std::size_t>(sampleRateHz * std::chrono::duration<double>(VoiceAdaptation::frameLength).count());
}

}  // namespace

std::vector<bool> VoiceAdaptation::speechFrames(std::span<const std::int16_t> samples, double sampleRateHz) {
  const std::size_t frame = samplesPerFrame(sampleRateHz);
  if (frame == 0) return {};
  std::vector<double> levels;  // each 10 ms frame's RMS
  for (std::size_t start = 0; start + frame <= samples.size(); start += frame) {
    double energy = 0;
    for (std::size_t i = start; i < start + frame; ++i) energy += static_cast<double>(samples[i]) * samples[i];
    levels.push_back(std::sqrt(energy / static_cast<double>(frame)));
  }
  if (levels.empty()) return {};
  std::vector<double> sorted = levels;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 10), sorted.end());
  const double quiet = sorted[sorted.size() / 10];
  const double threshold = std::max(3 * quiet, 32768.0 / 1000);  // -60 dBFS
  std::vector<bool> speech;
  speech.reserve(levels.size());
  for (const double level : levels) speech.push_back(level > threshold);
  return speech;
}

double VoiceAdaptation::speechSeconds(std::span<const std::int16_t> samples, double sampleRateHz) {
  const std::vector<bool> speech = speechFrames(samples, sampleRateHz);
  return static_cast<double>(std::count(speech.begin(), speech.end(), true) * samplesPerFrame(sampleRateHz)) / sampleRateHz;
}

void VoiceAdaptation::adapt(const AdaptationProgress& progress) {
  const Tools tools;
  const fs::path log = work_ / "tools.log";
  const fs::path base = work_ / "base";
  fs::create_directories(base);
  for (const char* name : modelFiles) copyPrivately(model_.acousticModel / name, base / name);
  if (fs::exists(model_.acousticModel / "mixture_weights"))
    copyPrivately(model_.acousticModel / "mixture_weights", base / "mixture_weights");
  else
    writeMixtureWeights(model_.acousticModel / "sendump", base / "mixture_weights");
  run(tools.mdefConvert, {"-text", (base / "mdef").string(), (work_ / "mdef.txt").string()}, log);

  // Features as the live decoder computes them: the model's parameters, dither, no noise
  // removal, every frame kept.
  const std::string rate = std::to_string(static_cast<int>(ModelCatalog::sampleRateHz(model_).value_or(16000)));
  const int total = static_cast<int>(recordings_.size());
  std::ofstream fileIds(work_ / "fileids"), transcription(work_ / "transcription");
  for (int i = 0; i < total; ++i) {
    const Recording& recording = recordings_[static_cast<std::size_t>(i)];
    progress("features", i, total);
    run(tools.features,
        {"-argfile", (base / "feat.params").string(), "-samprate", rate, "-i",
         (work_ / "audio" / (recording.id + ".wav")).string(), "-o", (work_ / "audio" / (recording.id + ".mfc")).string(),
         "-mswav", "yes", "-dither", "yes", "-seed", "1", "-remove_noise", "no", "-remove_silence", "no"},
        log);
    fileIds << recording.id << "\n";
    transcription << "<s>";
    for (const std::string& word : recording.words) transcription << " " << word;
    transcription << " </s> (" << recording.id << ")\n";
  }
  progress("features", total, total);
  fileIds.close();
  transcription.close();

  // The dictionary, with the listed words the texts may hold.
  fs::path dictionary = model_.dictionary;
  if (!listedEntries_.empty()) {
    dictionary = work_ / "dictionary";
    copyPrivately(model_.dictionary, dictionary);
    std::ofstream out(dictionary, std::ios::app);
    for (const std::string& entry : listedEntries_) out << entry << "\n";
  }

  const std::string model = featureParameter(base / "feat.params", "model");
  const std::string ts2cb = model == "ptm" ? ".ptm." : model == "semi" ? ".semi." : ".cont.";
  // The statistics of the recordings against the model in `hmm`, into `accumulated`. Both passes
  // count towards one progress of 2 × the recordings.
  int counted = 0;
  const auto statistics = [&](const fs::path& hmm, const fs::path& accumulated) {
    fs::create_directories(accumulated);
    std::vector<std::string> arguments{
        "-hmmdir", hmm.string(), "-moddeffn", (work_ / "mdef.txt").string(), "-ts2cbfn", ts2cb, "-dictfn",
        dictionary.string(), "-fdictfn", (base / "noisedict").string(), "-ctlfn", (work_ / "fileids").string(),
        "-lsnfn", (work_ / "transcription").string(), "-cepdir", (work_ / "audio").string(), "-accumdir",
        accumulated.string()};
    // The feature computation the model was trained with, which bw does not read for itself.
    for (const char* key : {"feat", "svspec", "agc", "cmn", "varnorm", "lda", "ncep"})
      if (const std::string value = featureParameter(base / "feat.params", key); !value.empty())
        arguments.insert(arguments.end(), {std::string("-") + key, value});
    run(tools.statistics, arguments, log, [&](const std::string& line) {
      if (line.rfind("utt>", 0) == 0) progress("statistics", ++counted, 2 * total);
    });
  };
  progress("statistics", 0, 2 * total);

  // First pass: one linear transform (MLLR) of every Gaussian's mean towards the voice and its
  // microphone, so that also the sounds the texts lack move with them. Measured on a real voice
  // recorded in telephone band, MAP after it left a fifth to a third fewer errors than MAP alone
  // (the most on prompts of a kind not enrolled from); on synthetic voices the two are even.
  const fs::path transformed = work_ / "transformed";
  fs::create_directories(transformed);
  statistics(base, work_ / "first");
  run(tools.solveTransform,
      {"-meanfn", (base / "means").string(), "-varfn", (base / "variances").string(), "-outmllrfn",
       (work_ / "transform").string(), "-accumdir", (work_ / "first").string()},
      log);
  for (const fs::directory_entry& file : fs::directory_iterator(base))
    if (file.path().filename() != "means") copyPrivately(file.path(), transformed / file.path().filename());
  run(tools.transform,
      {"-inmeanfn", (base / "means").string(), "-outmeanfn", (transformed / "means").string(), "-mllrmat",
       (work_ / "transform").string()},
      log);

  // Second pass: MAP from the transformed model, each Gaussian, mixture weight and transition as
  // far as the amount of speech supports.
  statistics(transformed, work_ / "second");
  progress("adapting", 0, 1);
  fresh_ = profile_.parent_path() / ("." + profile_.filename().string() + ".new-" + std::to_string(::getpid()));
  const fs::path& fresh = fresh_;
  std::error_code error;
  fs::remove_all(fresh, error);
  fs::create_directories(fresh);
  run(tools.map,
      {"-moddeffn", (work_ / "mdef.txt").string(), "-ts2cbfn", ts2cb, "-meanfn", (transformed / "means").string(),
       "-varfn", (transformed / "variances").string(), "-mixwfn", (transformed / "mixture_weights").string(),
       "-tmatfn", (transformed / "transition_matrices").string(), "-accumdir", (work_ / "second").string(),
       "-mapmeanfn", (fresh / "means").string(), "-mapvarfn", (fresh / "variances").string(), "-mapmixwfn",
       (fresh / "mixture_weights").string(), "-maptmatfn", (fresh / "transition_matrices").string()},
      log);
  for (const char* name : adaptedFiles)
    if (!fs::exists(fresh / name)) throw Failure("map_adapt wrote no " + std::string(name));
  for (const char* name : modelFiles)
    if (!fs::exists(fresh / name)) copyPrivately(base / name, fresh / name);  // what MAP leaves as it was

  // The old profile steps aside, the new one takes its place, then the old one goes.
  const fs::path old = profile_.parent_path() / ("." + profile_.filename().string() + ".old-" + std::to_string(::getpid()));
  fs::remove_all(old, error);
  const bool hadProfile = fs::exists(profile_);
  if (hadProfile) fs::rename(profile_, old);
  fs::rename(fresh, profile_, error);
  if (error) {
    // The old profile goes back where it was; the new one goes with the work folders.
    std::error_code restoreError;
    if (hadProfile) fs::rename(old, profile_, restoreError);
    throw Failure("cannot put the new voice profile in " + profile_.string() + ": " + error.message() +
                  (restoreError ? "; the old profile is left in " + old.string() : ""));
  }
  fs::remove_all(old, error);
  progress("adapting", 1, 1);
}

}  // namespace vozeraz
