/*
 * Builds model folders under a temporary root and checks which of them the catalogue accepts, and
 * how the speech service reports formats and missing models from it. The model files hold a single
 * letter, so here a model is judged by its names; only feat.params has content that matters. The
 * last test needs the English PocketSphinx model installed on the system.
 */
#include "speech/sphinx/model_catalog.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/failure.hpp"
#include "speech/sphinx/sphinx_speech_service.hpp"

namespace vozeraz {
namespace {
namespace fs = std::filesystem;

class ModelCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    root = fs::temp_directory_path() / ("vozeraz-models-" + std::to_string(::getpid()));
    fs::remove_all(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // A model folder with the given files; "am/" entries go into the acoustic model folder.
  void makeModel(const fs::path& folder, const std::vector<std::string>& files, const std::string& featParams = "") {
    // Opening a stream does not create folders, so they must exist before the files are written.
    fs::create_directories(folder / "am");
    for (const auto& name : files) std::ofstream(folder / name) << "x";
    if (!featParams.empty()) std::ofstream(folder / "am/feat.params") << featParams;
  }

  fs::path root;
};

TEST_F(ModelCatalogTest, FindsCompleteFoldersByLocaleFirstRootFirst) {
  makeModel(root / "a/en-us", {"am/mdef", "en-us.lm.bin", "en-us-phone.lm.bin", "cmudict.dict"});
  makeModel(root / "a/fr-fr", {"am/mdef", "fr.lm.bin"});  // no dictionary: incomplete
  makeModel(root / "a/de", {"am/mdef", "de-phone.lm.bin", "de.dict"});  // only a phone model
  makeModel(root / "b/en-US", {"am/mdef", "other.lm.bin", "other.dict"});
  makeModel(root / "b/fr_FR", {"am/mdef", "fr.lm.bin", "fr.dict"}, "-lowerf 130\n-samprate 8000\n");
  // A root that does not exist is passed over. The en-us folder in a hides the one in b, while the
  // incomplete fr-fr in a leaves its locale to the complete fr_FR in b.
  ModelCatalog catalog({root / "missing", root / "a", root / "b"});
  const auto models = catalog.models();
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].locale.bcp47(), "en-US");
  EXPECT_EQ(models[0].folder, root / "a/en-us");
  // The phone model also ends in .lm.bin but must not be taken for the language model.
  EXPECT_EQ(models[0].languageModel.filename(), "en-us.lm.bin");
  EXPECT_EQ(models[1].locale.bcp47(), "fr-FR");
  // This model has no feat.params, so the rate falls back to 16000.
  EXPECT_EQ(ModelCatalog::sampleRateHz(models[0]), 16000.0);
  EXPECT_EQ(ModelCatalog::sampleRateHz(models[1]), 8000.0);
  EXPECT_FALSE(catalog.find(Locale("de")));
}

TEST_F(ModelCatalogTest, AnUnusableSampleRateGivesNoFormat) {
  // 16k is not a plain number, and an unreadable rate gives no format instead of the 16000 used
  // when none is stated.
  makeModel(root / "en-us", {"am/mdef", "x.lm.bin", "x.dict"}, "-samprate 16k\n");
  SphinxSpeechService service{ModelCatalog({root})};
  EXPECT_EQ(service.bestAudioFormat(Locale("en-US")), std::nullopt);
}

TEST_F(ModelCatalogTest, MissingModelAsksForAnInstallThatNamesTheFolders) {
  SphinxSpeechService service{ModelCatalog({root / "one", root / "two"})};
  EXPECT_TRUE(service.supportedLocales().empty());
  auto request = service.installationRequest(Locale("fr-FR"));
  ASSERT_TRUE(request);
  // Caught by hand because the text is checked too: it has to name the locale and a folder that
  // was searched.
  try {
    request->downloadAndInstall();
    FAIL() << "a missing model cannot be installed here";
  } catch (const Failure& error) {
    EXPECT_NE(error.description().find("fr-FR"), std::string::npos) << error.description();
    EXPECT_NE(error.description().find((root / "two").string()), std::string::npos) << error.description();
  }
}

TEST(InstalledModelTest, DebianEnglishModelIsFound) {
  SphinxSpeechService service{ModelCatalog({"/usr/share/pocketsphinx/model"})};
  ASSERT_EQ(service.supportedLocales().size(), 1u);
  EXPECT_EQ(service.supportedLocales()[0].bcp47(), "en-US");
  // A null request means that there is nothing to install.
  EXPECT_EQ(service.installationRequest(Locale("en_US")), nullptr);
  EXPECT_EQ(service.bestAudioFormat(Locale("en-US")), (AudioFormat{16000, 1, SampleType::int16, true}));
}

}  // namespace
}  // namespace vozeraz
