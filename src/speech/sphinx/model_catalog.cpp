/*
 * Turns a list of root folders into usable speech models. models() walks the roots in order,
 * readModel() accepts or rejects each subfolder by its contents, and find() searches the result of
 * a new scan. File system errors met while scanning are not reported: a root that cannot be listed
 * adds no models. sampleRateHz() works apart from the scan, from a model's acoustic folder alone.
 */
#include "speech/sphinx/model_catalog.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>


namespace vozeraz {
namespace fs = std::filesystem;
namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Directory iteration has no defined order, so the sort is what makes "first match" repeatable for
// the callers. A missing folder gives an empty list, and an error midway keeps the entries read so
// far.
std::vector<fs::path> sortedEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::optional<SpeechModel> readModel(const fs::path& folder) {
  SpeechModel model{Locale(folder.filename().string()), folder, {}, {}, {}};
  std::error_code ec;
  for (const fs::path& entry : sortedEntries(folder)) {
    const std::string name = entry.filename().string();
    if (model.acousticModel.empty() && fs::is_directory(entry, ec) && fs::is_regular_file(entry / "mdef", ec)) {
      model.acousticModel = entry;
    } else if (model.languageModel.empty() && endsWith(name, ".lm.bin") && !endsWith(name, "-phone.lm.bin")) {
      // "en-us-phone.lm.bin" also ends in ".lm.bin" and sorts before "en-us.lm.bin" ('-' precedes
      // '.'), so without the exclusion it would be taken first.
      model.languageModel = entry;
    } else if (model.dictionary.empty() && endsWith(name, ".dict")) {
      model.dictionary = entry;
    }
  }
  if (model.acousticModel.empty() || model.languageModel.empty() || model.dictionary.empty()) return std::nullopt;
  if (model.locale.bcp47().empty() || !model.locale.languageCode()) return std::nullopt;
  return model;
}

}  // namespace

ModelCatalog::ModelCatalog(std::vector<fs::path> roots) : roots_(std::move(roots)) {}

std::vector<fs::path> ModelCatalog::defaultRoots() {
  std::vector<fs::path> roots;
  auto addList = [&roots](const std::string& list, const fs::path& below) {
    std::stringstream stream(list);
    for (std::string item; std::getline(stream, item, ':');)
      if (!item.empty()) roots.push_back(below.empty() ? fs::path(item) : fs::path(item) / below);
  };
  // Being set is enough: an empty value returns no roots at all, whereas the XDG variables below
  // count as unset when empty.
  if (const char* dirs = std::getenv("VOZERAZ_MODEL_DIRS")) {
    addList(dirs, "");
    return roots;
  }
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome && *dataHome) {
    roots.push_back(fs::path(dataHome) / "vozeraz/models");
  } else if (home && *home) {
    roots.push_back(fs::path(home) / ".local/share/vozeraz/models");
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  addList(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share", "vozeraz/models");
  roots.push_back("/usr/share/pocketsphinx/model");
  return roots;
}

std::vector<SpeechModel> ModelCatalog::models() const {
  std::vector<SpeechModel> found;
  for (const fs::path& root : roots_) {
    std::error_code ec;
    for (const fs::path& folder : sortedEntries(root)) {
      if (!fs::is_directory(folder, ec)) continue;
      auto model = readModel(folder);
      if (!model) continue;
      // Compares the parsed tags, not folder names, so an earlier root overrides a later one for
      // the same locale.
      const bool known = std::any_of(found.begin(), found.end(),
                                     [&](const SpeechModel& m) { return m.locale.bcp47() == model->locale.bcp47(); });
      if (!known) found.push_back(std::move(*model));
    }
  }
  return found;
}

std::optional<SpeechModel> ModelCatalog::find(const Locale& locale) const {
  // The loop keeps the returned vector alive and owns it, so the match can be moved out.
  for (SpeechModel& model : models())
    if (model.locale.bcp47() == locale.bcp47()) return std::move(model);
  return std::nullopt;
}

std::optional<double> ModelCatalog::sampleRateHz(const SpeechModel& model) {
  const fs::path params = model.acousticModel / "feat.params";
  std::error_code ec;
  if (!fs::exists(params, ec)) return 16000.0;
  std::ifstream in(params);
  if (!in) return std::nullopt;
  for (std::string key; in >> key;) {
    if (key != "-samprate") continue;
    std::string value;
    if (!(in >> value)) return std::nullopt;
    double rate = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), rate);
    // The end check refuses trailing text: "16000Hz" parses as 16000 but stops at 'H'. The negated
    // range also refuses NaN, which fails both comparisons.
    if (error != std::errc() || end != value.data() + value.size() || !(rate >= 1000 && rate <= 768000))
      return std::nullopt;
    return rate;
  }
  return 16000.0;
}

}  // namespace vozeraz
