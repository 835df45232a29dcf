// The listed words as the installed English model's decoder takes them.
#include "speech/sphinx/vocabulary.hpp"

#include <gtest/gtest.h>

#include "speech/sphinx/sphinx_decoder.hpp"
#include "speech/sphinx/sphinx_speech_service.hpp"

namespace vozeraz {
namespace {

// A made-up reading with a phone the model lacks is left out; a word of which the model takes no
// reading is returned, to be reported like a word without any, and one with another reading stays.
TEST(VocabularyTest, WordsOfWhichTheModelTakesNoReadingAreReturned) {
  const ModelCatalog catalog(ModelCatalog::defaultRoots());
  const auto model = catalog.find(Locale("en-US"));
  ASSERT_TRUE(model) << "the installed English model";
  const DecoderHandle decoder = makeDecoder(*model, 16000, false, "ERROR the model is damaged");
  Vocabulary vocabulary;
  vocabulary.pronunciations = {{"zorblax", "Z AO R XX", "", "Zorblax"},
                               {"quenta", "K W EH N XX", "", "Quenta"},
                               {"quenta(2)", "K W EH N T AH", "", "Quenta"},
                               {"brisko", "B R IH S K OW", "", "Brisko"}};
  vocabulary.languageModelWords = {"zorblax", "quenta", "brisko"};
  vocabulary.modelFolder = model->folder;
  EXPECT_EQ(addVocabulary(decoder.get(), *model, vocabulary, SphinxSpeechService::defaultListedWordClass, "ERROR the model is damaged"),
            std::vector<std::string>{"Zorblax"});
}

}  // namespace
}  // namespace vozeraz
