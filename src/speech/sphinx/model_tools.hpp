#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/failure.hpp"
#include "speech/voice_learning.hpp"
#include "speech/sphinx/model_catalog.hpp"

namespace vozeraz {

// What a tool's run throws when a stop requested on its token ended it: not a fault of the tool's.
class ToolsStopped : public AdaptationStopped {};

// A model tool (`bw`, `sphinx_fe`…) where Debian installs it, else on PATH. Throws Failure naming
// the packages when it is nowhere.
std::filesystem::path findModelTool(const std::string& name);

// One recording the tools learn from: audio/<id>.wav in the work folder (mono 16-bit at the
// model's rate) and the words said in it, as the dictionary spells them.
struct TrainingRecording {
  std::string id;
  std::vector<std::string> words;
};

// The model tools Debian packages (sphinx_fe, pocketsphinx_mdef_convert, and sphinxtrain's bw,
// mllr_solve, mllr_transform and map_adapt) run as child processes on recordings with known
// words, in a work folder of the caller's: the acoustic model copied as the tools read it
// (base()), the recordings' features, their statistics against a model, and what the tools solve
// from them. The tools write their output to tools.log in the work folder. One thread.
class ModelTools {
 public:
  // Every tool is found, then the acoustic model of `model` copied into base() (with float
  // mixture weights where the model ships them quantized) and its mdef written as text. Throws
  // Failure when a tool is missing or a file cannot be read or written. A stop requested on
  // `stop` ends the tool running then, which throws ToolsStopped.
  ModelTools(const SpeechModel& model, std::filesystem::path work, std::stop_token stop = {});

  // Throws Failure naming the packages when a tool is missing: before any work that needs them.
  static void checkInstalled() { Tools{}; }

  const std::filesystem::path& base() const { return base_; }
  std::filesystem::path audioFolder() const { return work_ / "audio"; }

  // The features of every recording in audioFolder(), as the live decoder computes them: the
  // model's parameters, no noise removal, every frame kept, and dither where `dither` (audio that
  // the decoder's own dither has not yet touched). Then the list and transcription of the
  // recordings that accumulate() reads. `progress(done, total)` before each recording and after
  // the last.
  void computeFeatures(const std::vector<TrainingRecording>& recordings, bool dither,
                       const std::function<void(int, int)>& progress);

  // The statistics of the recordings against the model in `hmm` (base() or a folder of the same
  // files), into the folder `accumulated`; `dictionary` spells every word of the recordings.
  // `eachUtterance` is called as each recording is counted.
  void accumulate(const std::filesystem::path& hmm, const std::filesystem::path& dictionary,
                  const std::filesystem::path& accumulated, const std::function<void()>& eachUtterance);

  // One linear transform (MLLR) of base()'s means towards the recordings, from their statistics,
  // written to `transform` in the format PocketSphinx reads.
  void solveTransform(const std::filesystem::path& accumulated, const std::filesystem::path& transform);

  // base()'s means moved by `transform`, written to `means`.
  void transformMeans(const std::filesystem::path& transform, const std::filesystem::path& means);

  // MAP: the means, variances, mixture weights and transition matrices of the model in `hmm`
  // moved towards the recordings as far as their statistics support, into the folder `adapted`.
  // Throws Failure when map_adapt leaves one out.
  void adaptByMap(const std::filesystem::path& hmm, const std::filesystem::path& accumulated,
                  const std::filesystem::path& adapted);

  // The acoustic model's files the tools read and a profile keeps; those MAP moves.
  static const std::vector<std::string>& modelFiles();
  static const std::vector<std::string>& adaptedFiles();

 private:
  void run(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
           const std::function<void(const std::string&)>& eachLine = {});
  std::string featureParameter(const std::string& key) const;
  std::string codebookMapping() const;  // bw's and map_adapt's -ts2cbfn for the model's kind

  struct Tools {
    std::filesystem::path features = findModelTool("sphinx_fe");
    std::filesystem::path mdefConvert = findModelTool("pocketsphinx_mdef_convert");
    std::filesystem::path statistics = findModelTool("bw");
    std::filesystem::path solveTransform = findModelTool("mllr_solve");
    std::filesystem::path transform = findModelTool("mllr_transform");
    std::filesystem::path map = findModelTool("map_adapt");
  };

  Tools tools_;  // first: every tool is found before any work
  std::filesystem::path work_;
  std::filesystem::path base_;
  std::filesystem::path log_;
  double sampleRateHz_;
  std::stop_token stop_;
};

// Copies a model file for the user alone: a copy keeps its source's permissions (world-readable
// in /usr/share), where the umask would not.
void copyPrivately(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vozeraz
