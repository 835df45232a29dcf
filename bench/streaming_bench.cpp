// The cost of showing an utterance while it is spoken, one recording at a time without a clock:
// each recording is decoded as it grows (every half second, the committed words as the prefix,
// WhisperTranscriber::follow) and once whole (transcribe, as the final result is), and the bench
// prints per recording: the text the partial results ended with, the final text, the partial
// decodings' seconds, the recording's seconds, the pairs of partial results in a row and those
// of them where the later takes back a word the earlier showed before its last two, and when the
// first partial text came (seconds of audio heard). bench/streaming.py turns it into figures.
// The three figures are WhisperTranscriber::Following's: the product's are 1.0 0.4 8.
// usage: streaming_bench MODEL_FOLDER CONTEXT_SECONDS EDGE_SECONDS WINDOW_SECONDS FILE...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/recording_reader.hpp"
#include "partial_text.hpp"
#include "speech/whisper/agreed_text.hpp"
#include "app/model_choice.hpp"
#include "speech/whisper/whisper_transcriber.hpp"

using namespace vozeraz;
using Clock = std::chrono::steady_clock;

namespace {


}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: streaming_bench MODEL_FOLDER CONTEXT_SECONDS EDGE_SECONDS WINDOW_SECONDS FILE...\n"
                 "  (STREAMING_FINAL_SECONDS: the final decoding's shortest encoded window; unset or 0:\n"
                 "  the product's 30 s)\n");
    return 2;
  }
  const char* finalWindow = std::getenv("STREAMING_FINAL_SECONDS");
  const double finalSeconds = finalWindow ? std::atof(finalWindow) : 0;
  const WhisperTranscriber model(argv[1], chosenWeightForm());
  const WhisperTranscriber::Following following{std::atof(argv[2]), std::atof(argv[3]), std::atof(argv[4])};
  const int language = model.languageToken("en").value_or(-1);
  constexpr std::size_t step = 8000;  // half a second
  double finalTime = 0;
  for (int i = 5; i < argc; ++i) {
    std::vector<float> samples;
    if (const auto failure = readRecording(argv[i], [&](std::span<const float> piece) {
          samples.insert(samples.end(), piece.begin(), piece.end());
        })) {
      std::fprintf(stderr, "%s\n", failure->c_str());
      return 1;
    }
    AgreedText agreed([&model](int token) { return model.startsWord(token); });
    std::string shown;
    int pairs = 0, takenBack = 0;
    double seconds = 0, firstAt = -1;
    for (std::size_t heard = step; heard < samples.size() + step; heard += step) {
      const std::span<const float> audio = std::span(samples).first(std::min(heard, samples.size()));
      const Clock::time_point start = Clock::now();
      const HeardText text = model.follow(audio, language, {}, agreed.committed(), following);
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      if (agreed.committed().empty() && !WhisperTranscriber::heardAsSpeech(text.noSpeechProbability, 0, false))
        continue;
      agreed.offer(text.tokens, text.complete);
      const std::string now = model.text(agreed.shown());
      if (now.empty() || now == shown) continue;
      if (firstAt < 0) firstAt = static_cast<double>(audio.size()) / 16000;
      if (!shown.empty()) {
        ++pairs;
        takenBack += takesBack(shown, now);
      }
      shown = now;
    }
    std::string final;
    const Clock::time_point finalStart = Clock::now();
    model.transcribe(
        samples, language, {},
        [&final](const TranscribedSegment& segment) { final += (final.empty() ? "" : " ") + segment.text; }, {},
        finalSeconds);
    finalTime += std::chrono::duration<double>(Clock::now() - finalStart).count();
    std::printf("%s\t%s\t%s\t%.3f\t%.3f\t%d\t%d\t%.2f\n", argv[i], shown.c_str(), final.c_str(), seconds,
                static_cast<double>(samples.size()) / 16000, pairs, takenBack, firstAt);
    std::fflush(stdout);
  }
  std::fprintf(stderr, "final decodings: %.2f s\n", finalTime);
  return 0;
}
