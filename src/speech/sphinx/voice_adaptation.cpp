#include "speech/sphinx/voice_adaptation.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/audio/audio_converter.hpp"
#include "platform/audio/audio_file.hpp"
#include "platform/audio/speech_frames.hpp"
#include "platform/audio/stream_converter.hpp"
#include "platform/failure.hpp"
#include "platform/process/leftovers.hpp"
#include "platform/text/join.hpp"
#include "platform/text/lower_case.hpp"
#include "platform/text/typed_text.hpp"
#include "speech/sphinx/model_tools.hpp"
#include "words/pronunciations.hpp"

namespace vozeraz {
namespace fs = std::filesystem;

namespace {

// What an enrolment killed midway left beside the profile: its work folder and new profile go; an
// old profile stepped aside goes back into place when there is none, and goes otherwise. Only
// folders of processes that are gone are touched: another enrolment may be running.
void removeStaleWork(const fs::path& profile) {
  const std::string prefix = "." + profile.filename().string() + ".";
  std::error_code error;
  for (fs::directory_iterator it(profile.parent_path(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    for (const std::string kind : {"work", "new", "old"}) {  // ".en-us.work-123" and the like
      if (!endedProcessNamed(name, prefix + kind + "-")) continue;
      std::error_code ignored;  // what cannot go now is tried again at the next enrolment
      if (kind == "old" && !fs::exists(profile, ignored)) fs::rename(it->path(), profile, ignored);
      else fs::remove_all(it->path(), ignored);
    }
  }
}

}  // namespace

VoiceAdaptation::VoiceAdaptation(SpeechModel model, fs::path profile)
    : model_(std::move(model)), profile_(std::move(profile)) {
  ModelTools::checkInstalled();  // every tool, before any work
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
  Pronunciations pronunciations(model_.locale);
  const auto noDictionary = [](const std::string&) { return std::vector<std::string>{}; };
  for (const ListedWord& word : words) {
    const std::string key = lowercase(plainPunctuation(word.spelling));
    if (dictionary_.contains(key)) continue;
    const std::vector<Reading> readings = pronunciations.of(word, noDictionary);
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

void VoiceAdaptation::adapt(const AdaptationProgress& progress, std::stop_token stop) {
  ModelTools tools(model_, work_, stop);
  std::vector<TrainingRecording> recordings;
  for (const Recording& recording : recordings_) recordings.push_back({recording.id, recording.words});
  // Enrolment's recordings are as recorded: the tools add the decoder's dither.
  tools.computeFeatures(recordings, true, [&](int done, int total) { progress("features", done, total); });

  // The dictionary, with the listed words the texts may hold.
  fs::path dictionary = model_.dictionary;
  if (!listedEntries_.empty()) {
    dictionary = work_ / "dictionary";
    copyPrivately(model_.dictionary, dictionary);
    std::ofstream out(dictionary, std::ios::app);
    for (const std::string& entry : listedEntries_) out << entry << "\n";
  }

  // Both passes of statistics count towards one progress of 2 × the recordings.
  const int total = 2 * static_cast<int>(recordings.size());
  int counted = 0;
  const auto counting = [&] { progress("statistics", ++counted, total); };
  progress("statistics", 0, total);

  // First pass: one linear transform (MLLR) of every Gaussian's mean towards the voice and its
  // microphone, so that also the sounds the texts lack move with them. Measured on a real voice
  // recorded in telephone band, MAP after it left a fifth to a third fewer errors than MAP alone
  // (the most on prompts of a kind not enrolled from); on synthetic voices the two are even.
  const fs::path transformed = work_ / "transformed";
  fs::create_directories(transformed);
  tools.accumulate(tools.base(), dictionary, work_ / "first", counting);
  tools.solveTransform(work_ / "first", work_ / "transform");
  for (const fs::directory_entry& file : fs::directory_iterator(tools.base()))
    if (file.path().filename() != "means") copyPrivately(file.path(), transformed / file.path().filename());
  tools.transformMeans(work_ / "transform", transformed / "means");

  // Second pass: MAP from the transformed model, each Gaussian, mixture weight and transition as
  // far as the amount of speech supports.
  tools.accumulate(transformed, dictionary, work_ / "second", counting);
  progress("adapting", 0, 1);
  fresh_ = profile_.parent_path() / ("." + profile_.filename().string() + ".new-" + std::to_string(::getpid()));
  const fs::path& fresh = fresh_;
  std::error_code error;
  fs::remove_all(fresh, error);
  fs::create_directories(fresh);
  tools.adaptByMap(transformed, work_ / "second", fresh);
  for (const std::string& name : ModelTools::modelFiles())
    if (!fs::exists(fresh / name)) copyPrivately(tools.base() / name, fresh / name);  // what MAP leaves as it was

  // The old profile steps aside, the new one takes its place, then the old one goes.
  const fs::path old = profile_.parent_path() / ("." + profile_.filename().string() + ".old-" + std::to_string(::getpid()));
  fs::remove_all(old, error);
  if (stop.stop_requested()) throw ToolsStopped();  // the last moment the profile is as it was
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
