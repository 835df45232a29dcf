// Listed words: start-up cost, decoding speed and what the recogniser makes of sentences; and
// what cutting long utterances costs.
//
// usage: words_bench startup N           seconds to start a recogniser with N listed words
//        words_bench decode N WAV16K     real-time factor decoding the recording with N listed words
//        words_bench text CLASS LIST WAV16K...
//                                        the text of each recording with LIST in the place of the
//                                        language model's word CLASS ("default": vozeraz's own;
//                                        "-": no list)
//        words_bench text-whole CLASS LIST WAV16K...
//                                        the same with long utterances left whole (what cutting
//                                        a talk without pauses costs)
//        words_bench whisper MODEL_FOLDER LIST WAV16K...
//                                        the text of each recording on that Whisper model, with
//                                        LIST as a session takes it ("-": no list)
// The N listed words are made-up names the dictionary lacks, pronounced by the rules.
#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/model_choice.hpp"
#include "final_text.hpp"
#include "speech/sphinx/sphinx_speech_service.hpp"
#include "speech/whisper/whisper_speech_service.hpp"
#include "words/listed_words.hpp"

using namespace vozeraz;
using SteadyClock = std::chrono::steady_clock;

namespace {

const Locale english("en-US");

std::vector<ListedWord> madeUpNames(int count) {
  static const char* const syllables[] = {"ka", "ro", "vel", "dri", "mon", "tas", "lu", "ber", "zin", "qo",
                                          "fen", "sha", "gri", "po", "nax", "tel", "wu", "yar", "hil", "jo"};
  std::vector<ListedWord> words;
  for (int i = 0; i < count; ++i) {
    std::string name;
    for (int k = i, parts = 0; parts < 3; k /= 20, ++parts) name += syllables[(k + parts * 7) % 20];
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    words.push_back({name + "x", {}, "made-up", i + 1});
  }
  return words;
}

std::vector<std::int16_t> load(const char* path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (!file || info.channels != 1 || info.samplerate != 16000) throw std::runtime_error("need a 16 kHz mono WAV file");
  std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames));
  sf_readf_short(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

// The recording's final text, with a second of silence after it so that its utterance ends.
std::string decode(SpeechService& speech, const std::vector<std::int16_t>& samples) {
  const AudioFormat format = *speech.bestAudioFormat(english);
  FinalText text;
  auto recognizer = speech.startRecognizer(english, format, text.sink(), WritingOptions{}, Voice::anyone);
  std::vector<std::int16_t> all(8000, 0);
  all.insert(all.end(), samples.begin(), samples.end());
  all.insert(all.end(), 16000, 0);
  for (std::size_t pos = 0; pos < all.size(); pos += 1600) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(1600, all.size() - pos));
    PcmBuffer buffer = *PcmBuffer::make(format, n);
    std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(pos), n, buffer.channelData<std::int16_t>(0));
    buffer.setFrameLength(n);
    recognizer->enqueue(std::move(buffer));
  }
  recognizer->finish();
  return text.text();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "whisper" && argc >= 5) {
    WhisperSpeechService speech{std::make_shared<const WhisperTranscriber>(argv[2], chosenWeightForm())};
    if (std::string(argv[3]) != "-") speech.useWords(readListedWords(argv[3]));
    for (int i = 4; i < argc; ++i) std::printf("%s\n", decode(speech, load(argv[i])).c_str());
    return 0;
  }
  SphinxSpeechService speech{ModelCatalog({"/usr/share/pocketsphinx/model"})};
  const AudioFormat format = *speech.bestAudioFormat(english);
  if (command == "startup" && argc == 3) {
    const auto start = SteadyClock::now();
    const int count = std::atoi(argv[2]);
    if (count > 0) speech.useWords(madeUpNames(count));
    auto recognizer = speech.startRecognizer(english, format, [](RecognitionEvent) {}, WritingOptions{}, Voice::anyone);
    std::printf("%.3f\n", std::chrono::duration<double>(SteadyClock::now() - start).count());
    recognizer->finish();
    return 0;
  }
  if (command == "decode" && argc == 4) {
    const int count = std::atoi(argv[2]);
    if (count > 0) speech.useWords(madeUpNames(count));
    const auto samples = load(argv[3]);
    const auto start = SteadyClock::now();
    decode(speech, samples);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    std::printf("%.4f\n", seconds / (static_cast<double>(samples.size() + 24000) / 16000));
    return 0;
  }
  if ((command == "text" || command == "text-whole") && argc >= 5) {
    speech.setRecognizerHabits({.cutsLongUtterances = command == "text"});
    if (std::string(argv[2]) != "-") {
      if (std::string(argv[2]) != "default") speech.setListedWordClass(argv[2]);
      speech.useWords(readListedWords(argv[3]));
    }
    for (int i = 4; i < argc; ++i) std::printf("%s\n", decode(speech, load(argv[i])).c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: words_bench startup N | decode N WAV16K | text|text-whole CLASS LIST WAV16K... | whisper MODEL_FOLDER LIST WAV16K...\n");
  return 2;
}
