/*
 * Drives the acoustic model tools as child processes that hand data to each other through files in
 * one work folder. The constructor fills base/ with a private copy of the model and writes
 * mdef.txt. computeFeatures() then leaves feature files in audio/ and two lists beside it, which
 * accumulate() turns into statistics. From those, solveTransform() or adaptByMap() derives its
 * result, and transformMeans() applies a solved transform. The methods do not check this order, so
 * callers must keep it. Each tool goes through run(), which handles stopping and failure.
 */
#include "speech/sphinx/model_tools.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/failure.hpp"
#include "platform/process/tool_run.hpp"
#include "speech/sphinx/mixture_weights.hpp"

namespace vozeraz {
namespace fs = std::filesystem;

namespace {

// Where Debian installs the model tools: sphinxtrain's programs outside PATH, the others in
// /usr/bin. They come before PATH, where a program of the same name is often another one (`bw`,
// a password manager's).
const char* const toolFolders[] = {"/usr/lib/sphinxtrain", "/usr/bin", "/usr/local/lib/sphinxtrain", "/usr/local/bin"};

}  // namespace

// The first folder with an executable of that name wins, so a tool in the fixed folders hides one
// on PATH. An unset PATH leaves just the fixed folders.
fs::path findModelTool(const std::string& name) {
  std::vector<fs::path> folders(std::begin(toolFolders), std::end(toolFolders));
  if (const char* path = std::getenv("PATH")) {
    std::stringstream entries(path);
    // Empty entries, which a shell would read as the current folder, are skipped.
    for (std::string entry; std::getline(entries, entry, ':');)
      if (!entry.empty()) folders.emplace_back(entry);
  }
  for (const fs::path& folder : folders)
    if (::access((folder / name).c_str(), X_OK) == 0) return folder / name;
  throw Failure("the model tools are not installed: " + name +
                " was not found (Debian packages sphinxtrain, sphinxbase-utils and pocketsphinx)");
}

// copy_file without options throws when the target exists, so a work folder whose base/ is already
// filled cannot serve a second ModelTools.
void copyPrivately(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to);
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
}

// mixture_weights is absent here because a model may ship sendump instead; the constructor handles
// that file apart.
const std::vector<std::string>& ModelTools::modelFiles() {
  static const std::vector<std::string> files{"mdef", "feat.params", "noisedict", "means", "variances",
                                              "transition_matrices"};
  return files;
}

const std::vector<std::string>& ModelTools::adaptedFiles() {
  static const std::vector<std::string> files{"means", "variances", "mixture_weights", "transition_matrices"};
  return files;
}

// tools_ is declared first, so a missing tool throws before a folder is made. work_ must stay
// declared ahead of base_ and log_, which are built from it. A model without a catalogued rate
// counts as 16000 Hz.
ModelTools::ModelTools(const SpeechModel& model, fs::path work, std::stop_token stop)
    : work_(std::move(work)),
      base_(work_ / "base"),
      log_(work_ / "tools.log"),
      sampleRateHz_(ModelCatalog::sampleRateHz(model).value_or(16000)),
      stop_(std::move(stop)) {
  fs::create_directories(base_);
  fs::create_directories(audioFolder());
  for (const std::string& name : modelFiles()) copyPrivately(model.acousticModel / name, base_ / name);
  if (fs::exists(model.acousticModel / "mixture_weights"))
    copyPrivately(model.acousticModel / "mixture_weights", base_ / "mixture_weights");
  else
    writeMixtureWeights(model.acousticModel / "sendump", base_ / "mixture_weights");
  // accumulate() and adaptByMap() pass this text form as -moddeffn.
  run(tools_.mdefConvert, {"-text", (base_ / "mdef").string(), (work_ / "mdef.txt").string()});
}

// Runs a tool; throws Failure with its last message when it fails.
void ModelTools::run(const fs::path& tool, const std::vector<std::string>& arguments,
                     const std::function<void(const std::string&)>& eachLine) {
  if (stop_.stop_requested()) throw ToolsStopped();
  const ToolResult result = runTool(tool.string(), arguments, log_, eachLine, stop_);
  // A non-zero status after a stop request counts as the stop, not as the tool's fault. A tool
  // that still ended with 0 keeps its result, and the next run() throws instead.
  if (result.status != 0 && stop_.stop_requested()) throw ToolsStopped();
  if (result.status != 0)
    throw Failure(tool.filename().string() + " failed" + (result.lastLine.empty() ? "" : ": " + result.lastLine));
}

// The value of `-key` in the model's feat.params, or empty.
std::string ModelTools::featureParameter(const std::string& key) const {
  std::ifstream in(base_ / "feat.params");
  // Reads name and value pairs: key "model" matches the token -model and yields the token after
  // it. The first match wins.
  for (std::string name, value; in >> name >> value;)
    if (name == "-" + key) return value;
  return {};
}

std::string ModelTools::codebookMapping() const {
  const std::string kind = featureParameter("model");
  return kind == "ptm" ? ".ptm." : kind == "semi" ? ".semi." : ".cont.";
}

void ModelTools::computeFeatures(const std::vector<TrainingRecording>& recordings, bool dither,
                                 const std::function<void(int, int)>& progress) {
  const std::string rate = std::to_string(static_cast<int>(sampleRateHz_));
  const int total = static_cast<int>(recordings.size());
  std::ofstream fileIds(work_ / "fileids"), transcription(work_ / "transcription");
  for (int i = 0; i < total; ++i) {
    const TrainingRecording& recording = recordings[static_cast<std::size_t>(i)];
    progress(i, total);
    std::vector<std::string> arguments{"-argfile", (base_ / "feat.params").string(), "-samprate", rate, "-i",
                                       (audioFolder() / (recording.id + ".wav")).string(), "-o",
                                       (audioFolder() / (recording.id + ".mfc")).string(), "-mswav", "yes",
                                       "-remove_noise", "no", "-remove_silence", "no"};
    // The fixed seed makes repeated runs dither alike.
    if (dither) arguments.insert(arguments.end(), {"-dither", "yes", "-seed", "1"});
    run(tools_.features, arguments);
    // Both lists get one line per recording in the same order; the transcription line ends in the
    // id, as (u1) for u1.
    fileIds << recording.id << "\n";
    transcription << "<s>";
    for (const std::string& word : recording.words) transcription << " " << word;
    transcription << " </s> (" << recording.id << ")\n";
  }
  progress(total, total);
  // Stream errors stick, so this one check also catches a failed open or an earlier failed write.
  if (!fileIds.flush() || !transcription.flush())
    throw Failure("cannot write the list of recordings in " + work_.string());
}

void ModelTools::accumulate(const fs::path& hmm, const fs::path& dictionary, const fs::path& accumulated,
                            const std::function<void()>& eachUtterance) {
  fs::create_directories(accumulated);
  // The mdef, noise dictionary and feature parameters come from the base() model even when `hmm`
  // is another folder, so `hmm` must be a variant of that same model.
  std::vector<std::string> arguments{
      "-hmmdir", hmm.string(), "-moddeffn", (work_ / "mdef.txt").string(), "-ts2cbfn", codebookMapping(), "-dictfn",
      dictionary.string(), "-fdictfn", (base_ / "noisedict").string(), "-ctlfn", (work_ / "fileids").string(),
      "-lsnfn", (work_ / "transcription").string(), "-cepdir", audioFolder().string(), "-accumdir",
      accumulated.string()};
  // The feature computation the model was trained with, which bw does not read for itself.
  for (const char* key : {"feat", "svspec", "agc", "cmn", "varnorm", "lda", "ncep"})
    if (const std::string value = featureParameter(key); !value.empty())
      arguments.insert(arguments.end(), {std::string("-") + key, value});
  run(tools_.statistics, arguments, [&](const std::string& line) {
    if (line.rfind("utt>", 0) == 0) eachUtterance();
  });
}

// Solves against base()'s means and variances, so `accumulated` should hold statistics gathered
// with base() as `hmm`.
void ModelTools::solveTransform(const fs::path& accumulated, const fs::path& transform) {
  run(tools_.solveTransform, {"-meanfn", (base_ / "means").string(), "-varfn", (base_ / "variances").string(),
                              "-outmllrfn", transform.string(), "-accumdir", accumulated.string()});
}

void ModelTools::transformMeans(const fs::path& transform, const fs::path& means) {
  run(tools_.transform,
      {"-inmeanfn", (base_ / "means").string(), "-outmeanfn", means.string(), "-mllrmat", transform.string()});
}

// The starting parameters come from `hmm`, which should be the folder accumulate() ran on.
void ModelTools::adaptByMap(const fs::path& hmm, const fs::path& accumulated, const fs::path& adapted) {
  run(tools_.map,
      {"-moddeffn", (work_ / "mdef.txt").string(), "-ts2cbfn", codebookMapping(), "-meanfn", (hmm / "means").string(),
       "-varfn", (hmm / "variances").string(), "-mixwfn", (hmm / "mixture_weights").string(), "-tmatfn",
       (hmm / "transition_matrices").string(), "-accumdir", accumulated.string(), "-mapmeanfn",
       (adapted / "means").string(), "-mapvarfn", (adapted / "variances").string(), "-mapmixwfn",
       (adapted / "mixture_weights").string(), "-maptmatfn", (adapted / "transition_matrices").string()});
  // Status 0 from the tool is not enough: all four files must exist.
  for (const std::string& name : adaptedFiles())
    if (!fs::exists(adapted / name)) throw Failure("map_adapt wrote no " + name);
}

}  // namespace vozeraz
