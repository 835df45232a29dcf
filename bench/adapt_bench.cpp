// The user's voice learned during sessions: one session of the user's recogniser hears the
// learning recordings (any format libsndfile reads, each followed by a second of quiet) until it
// has kept what it learned in the voice profile; then the test recordings are decoded twice, by a
// recogniser that learns nothing (the stock model) and by one that starts from what was kept and
// learns no more. The voice profile is the one of $XDG_DATA_HOME: give each voice a fresh one.
// With VOZERAZ_DEBUG set, standard error says how long the run took ("voice learned from N s of
// your speech in T s").
//
// usage: adapt_bench LEARN_LIST TEST_LIST   (each a file with one recording's path per line)
// prints "learned in T s" (the whole session, decoding too) or "learned nothing", then
// "stock: WORDS" and "adapted: WORDS", the test recordings' words in order.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_converter.hpp"
#include "platform/audio/audio_file.hpp"
#include "platform/audio/stream_converter.hpp"
#include "platform/failure.hpp"
#include "platform/text/join.hpp"
#include "speech/sphinx/sphinx_decoder.hpp"
#include "speech/sphinx/sphinx_speech_service.hpp"
#include "speech/sphinx/voice_profile.hpp"

using namespace vozeraz;
namespace fs = std::filesystem;

namespace {

constexpr double rateHz = 16000;

// Every recording of a list as the recogniser takes it, each followed by a second of quiet.
std::vector<PcmBuffer> buffersOf(const fs::path& list) {
  std::ifstream in(list);
  const AudioFormat target = recognizerFormat(rateHz);
  std::vector<PcmBuffer> buffers;
  const auto take = [&buffers](PcmBuffer converted) { buffers.push_back(std::move(converted)); };
  for (std::string path; std::getline(in, path);) {
    if (path.empty()) continue;
    AudioFile file(path);
    StreamConverter converter(target);
    auto input = PcmBuffer::make(file.processingFormat(), 1600);
    if (!input || !AudioConverter::make(file.processingFormat(), target)) throw Failure(path + ": cannot convert");
    while (file.read(*input) > 0) converter.convert(*input, take);
    converter.drain(take);
    for (int i = 0; i < 10; ++i) {
      PcmBuffer quiet = *PcmBuffer::make(target, 1600);
      quiet.setFrameLength(1600);
      std::fill_n(quiet.channelData<std::int16_t>(0), 1600, std::int16_t{0});
      buffers.push_back(std::move(quiet));
    }
  }
  return buffers;
}

// The words of every final result a recogniser of the user's voice gives for `buffers`.
std::string decode(SphinxSpeechService& speech, const std::vector<PcmBuffer>& buffers,
                   const std::function<bool()>& until = {}) {
  std::mutex mutex;
  std::string words;
  auto recognizer = speech.startRecognizer(
      Locale("en-US"), recognizerFormat(rateHz),
      [&](RecognitionEvent event) {
        std::lock_guard lock(mutex);
        if (event.kind == RecognitionEvent::Kind::finalResult) appendJoined(words, event.text);
        if (event.kind == RecognitionEvent::Kind::problem || event.kind == RecognitionEvent::Kind::failed)
          std::fprintf(stderr, "problem: %s\n", event.text.c_str());
      },
      WritingOptions{.written = false}, Voice::user);
  for (const PcmBuffer& buffer : buffers) recognizer->enqueue(buffer);
  if (until)
    for (int waited = 0; waited < 600 && !until(); ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  recognizer->finish();
  std::lock_guard lock(mutex);
  return words;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 3) {
    std::fprintf(stderr, "usage: adapt_bench LEARN_LIST TEST_LIST\n");
    return 2;
  }
  const ModelCatalog catalog({"/usr/share/pocketsphinx/model"});
  const fs::path kept = voiceProfileFolder(*catalog.find(Locale("en-US"))) / learnedTransformName;
  fs::remove(kept);
  const std::vector<PcmBuffer> learning = buffersOf(argv[1]), test = buffersOf(argv[2]);

  {
    SphinxSpeechService speech{catalog};
    speech.adaptToUser(true);
    const auto start = std::chrono::steady_clock::now();
    decode(speech, learning, [&kept] { return fs::exists(kept); });
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (fs::exists(kept)) std::printf("learned in %.1f s\n", took);
    else std::printf("learned nothing\n");
  }
  SphinxSpeechService stock{catalog}, adapted{catalog};
  adapted.adaptToUser(true);
  adapted.setFirstLearningAfter(1e9);  // what was kept, and nothing learned from the test recordings
  std::printf("stock: %s\n", decode(stock, test).c_str());
  std::printf("adapted: %s\n", decode(adapted, test).c_str());
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "adapt_bench: %s\n", e.what());
  return 1;
}
