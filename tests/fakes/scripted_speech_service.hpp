#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure.hpp"
#include "speech/speech_service.hpp"

namespace vozeraz::testing {

// One scripted result: delivered `atSeconds` after the recogniser started, or, when absent,
// during finish() (before the sequence ends).
struct ScriptedEvent {
  std::size_t recognizer;  // the order in which recognisers were started (0, 1, …)
  std::optional<double> atSeconds;
  RecognitionEvent event;
};

// How many of a service's recognisers there are and how many have had their input ended.
struct InputEnds {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t recognizers = 0, ended = 0;  // under mutex
};

// A recogniser that says exactly what its script says, at the times it says, and keeps what it
// was fed. A `failed` event closes its sequence. With `together`, its end-of-input results wait
// until every recogniser of its service has had its input ended, as real decoders closing their
// last utterances at once would; after a generous deadline it fails instead.
class ScriptedRecognizer : public Recognizer {
 public:
  ScriptedRecognizer(std::vector<ScriptedEvent> script, RecognitionSink sink, std::shared_ptr<InputEnds> ends,
                     bool together);
  ~ScriptedRecognizer() override;
  void enqueue(PcmBuffer buffer) override;
  void endInput() override;
  void finish() override;

  std::size_t buffersQueued() const { return buffers_; }
  std::size_t framesQueued() const { return frames_; }
  std::size_t soundingFramesQueued() const { return sounding_; }  // frames that are not zero

 private:
  void deliver(const RecognitionEvent& event);  // under mutex_

  std::vector<ScriptedEvent> script_;
  RecognitionSink sink_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finishing_ = false;
  bool closed_ = false;
  std::shared_ptr<InputEnds> ends_;
  bool together_;
  std::atomic<std::size_t> buffers_{0}, frames_{0}, sounding_{0};
  std::thread timer_;
};

// A speech service of scripted recognisers with the given supported locales; its format is
// 16 kHz mono 16-bit, like the real one.
class ScriptedSpeechService : public SpeechService {
 public:
  std::vector<Locale> supported{Locale("en-US")};
  std::vector<ScriptedEvent> script;
  std::optional<std::string> startFailure;  // every recogniser start fails with this
  std::vector<ScriptedRecognizer*> started;
  std::vector<ListedWord> listedWords;          // as the session gave them
  std::vector<std::string> unpronounceable;     // reported back as left out
  bool endsTogether = false;                    // see ScriptedRecognizer
  std::shared_ptr<InputEnds> inputEnds = std::make_shared<InputEnds>();

  std::vector<Locale> supportedLocales() override { return supported; }
  std::unique_ptr<AssetInstallation> installationRequest(const Locale&) override { return nullptr; }
  std::optional<AudioFormat> bestAudioFormat(const Locale&) override {
    return AudioFormat{16000, 1, SampleType::int16, true};
  }
  std::unique_ptr<Recognizer> startRecognizer(const Locale&, const AudioFormat&, RecognitionSink sink,
                                              const WritingOptions&, Voice) override;
  void useWords(std::vector<ListedWord> words) override { listedWords = std::move(words); }
  std::vector<std::string> unpronounceableWords() override { return unpronounceable; }
};

}  // namespace vozeraz::testing
