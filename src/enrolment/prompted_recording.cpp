#include "enrolment/prompted_recording.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/buffer_handoff.hpp"
#include "platform/audio/audio_file.hpp"
#include "platform/audio/stream_converter.hpp"
#include "platform/failure.hpp"
#include "platform/text/join.hpp"
#include "protocol/events.hpp"
#include "protocol/line_output.hpp"
#include "protocol/stop_control.hpp"
#include "platform/audio/speech_frames.hpp"

namespace vozeraz {
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

const char* const prompts[] = {
    "The garden gate was painted a bright shade of green last spring.",
    "Please bring three large boxes of paper to the office on Monday.",
    "A cold wind blew across the harbor as the fishing boats returned.",
    "She measured the flour carefully before adding the warm milk.",
    "Our train leaves the central station at a quarter past seven.",
    "The children watched the fireworks from the top of the hill.",
    "He forgot his umbrella and walked home through the heavy rain.",
    "The museum opens early on weekends during the summer months.",
    "Could you check whether the printer on the second floor works?",
    "The old bridge over the river needs new supports this year.",
    "We ordered soup, bread and a small salad for the whole table.",
    "The doctor asked him to rest his injured knee for a week.",
    "Thousands of birds gather near the lake every autumn morning.",
    "The library keeps a quiet room for students who need to focus.",
    "Her brother plays the violin in the city orchestra on Fridays.",
    "The new software update fixed the problem with the login page.",
    "A yellow kite was caught in the branches of the tall oak tree.",
    "They moved the meeting to the large room next to the kitchen.",
    "The farmer sold fresh eggs and honey at the market on Saturday.",
    "My neighbor fixed the broken fence with a hammer and some nails.",
    "The pilot announced that we would land twenty minutes early.",
    "Bright lights from the stadium could be seen across the valley.",
    "The teacher wrote the answers on the board before the bell rang.",
    "We should replace the batteries in the smoke alarm this weekend.",
    "The chef prepared a spicy dish with rice, beans and roasted corn.",
    "Heavy snow closed the mountain road for most of the afternoon.",
    "The package arrived a day late because of the holiday traffic.",
    "Jack found an old photograph of his grandmother in the attic.",
    "The committee will vote on the budget proposal next Thursday.",
    "Fresh paint covered the walls of the hallway and the staircase.",
    "Judge the quality of the work by the care that went into it.",
    "Five wooden toys were hidden beneath the stairs of the cottage.",
    "The zoo keeper fed the hungry lions just after the show.",
    "Measure the pleasure you get from each choice you make.",
    "Wash the thick wool sweater gently in cool water.",
    "Join us for a cheerful evening of music and laughter.",
    "The vivid orange sunset lasted only a few short moments.",
    "Gather your thoughts before you share them with the group.",
    "Usually the youth club meets at the church on Tuesday.",
    "The shy boy pushed his bicycle up the steep path."};
constexpr int promptCount = static_cast<int>(std::size(prompts));

// How long a prompt waits for speech to start, and how long the speech may run.
constexpr auto waitForSpeech = std::chrono::seconds(15);
constexpr auto longestSpeech = std::chrono::seconds(20);
// Quiet after a final result that ends the recording: a pause inside the sentence ends an
// utterance too, and the rest of the sentence follows within it. The audio of that time must be
// quiet too (see endsInQuiet): on a busy machine the decoder runs behind the microphone, and its
// next partial result can come later than this while the speaker goes on. In a room that never
// falls quiet (a television talking), the decoder's quiet alone ends it after a longer while.
constexpr auto quietAfterSpeech = std::chrono::milliseconds(1200);
constexpr auto decoderQuietAlone = 4 * quietAfterSpeech;

// What one prompt's recording has heard so far. Shared between the handoff's thread (audio), the
// decoder thread (results) and the main thread (waiting).
struct Take {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int16_t> samples;
  std::string heard;
  bool speaking = false;                // a partial result came after the last final one
  std::optional<SteadyClock::time_point> lastFinal;
  std::optional<SteadyClock::time_point> speechStarted;
};

}  // namespace

std::span<const char* const> enrolmentPrompts() { return prompts; }

bool endsInQuiet(std::span<const std::int16_t> samples, double sampleRateHz, std::chrono::milliseconds quiet) {
  const std::vector<bool> speech = speechFrames(samples, sampleRateHz);
  const auto frames = static_cast<std::size_t>(quiet / speechFrameLength);
  if (frames == 0 || speech.size() < frames) return false;
  const auto loud = std::count(speech.end() - static_cast<std::ptrdiff_t>(frames), speech.end(), true);
  return static_cast<std::size_t>(loud) * 10 < frames;  // a breath or a click is no speech
}

std::optional<int> nextPrompt(const fs::path& folder) {
  std::error_code error;
  if (!fs::exists(folder, error)) return 0;
  int next = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::string stem = it->path().stem().string(), extension = it->path().extension().string();
    const bool prompted = stem.size() == 3 && stem[0] == 'p' && std::isdigit(static_cast<unsigned char>(stem[1])) &&
                          std::isdigit(static_cast<unsigned char>(stem[2])) && (extension == ".wav" || extension == ".txt");
    if (!prompted) return std::nullopt;  // the user's own recordings
    next = std::max(next, std::stoi(stem.substr(1)));
  }
  if (error) return std::nullopt;
  return next < promptCount ? std::optional(next) : std::nullopt;
}

int recordPrompts(const fs::path& folder, int first, const Locale& locale, SpeechService& speech, AudioSystem& audio) {
  if (locale.languageCode() != "en")
    throw Failure("there are no prompt sentences in " + locale.bcp47() + ": put your own recordings in " +
                  folder.string() + " (NAME.wav with NAME.txt holding what was said)");
  const std::optional<AudioFormat> format = speech.bestAudioFormat(locale);
  if (!format) throw Failure("no audio format for the speech model");
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw Failure("cannot make " + folder.string() + ": " + error.message());

  // "stop" or the end of standard input ends the recording early; the reader stays blocked on
  // standard input until the process ends.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  std::thread([stopped] {
    readUntilStopLine();
    *stopped = true;
  }).detach();

  // The take that converted audio goes to, and its recogniser; none between prompts. Shared
  // between the handoff's thread (audio) and this thread (prompts).
  std::mutex routing;
  std::shared_ptr<Take> current;
  std::unique_ptr<Recognizer> recognizer;

  // The capture callback only copies; the handoff's thread converts and routes.
  StreamConverter converter(*format);
  std::atomic<bool> conversionFailed{false};
  BufferHandoff handoff([&](PcmBuffer captured) {
    const auto route = [&](PcmBuffer converted) {
      std::lock_guard lock(routing);
      if (!current || !recognizer) return;
      {
        std::lock_guard takeLock(current->mutex);
        const std::int16_t* samples = converted.channelData<std::int16_t>(0);
        current->samples.insert(current->samples.end(), samples, samples + converted.frameLength());
      }
      recognizer->enqueue(std::move(converted));
    };
    try {
      converter.convert(captured, route);
    } catch (const Failure& error) {
      // The take misses a moment of audio; the user hears why, once.
      if (!conversionFailed.exchange(true)) emitError(ErrorCode::audioDropped, "audio from the microphone dropped: " + error.description());
    }
  });

  std::unique_ptr<MicrophoneSource> microphone = audio.microphone();
  const AudioFormat input = microphone->inputFormat();
  if (!(input.sampleRateHz > 0)) throw Failure("no audio input device");
  // Capture, then the handoff, stop before the state above goes, however this function ends.
  struct StopCapture {
    MicrophoneSource& microphone;
    BufferHandoff& handoff;
    ~StopCapture() {
      microphone.stop();
      handoff.finish();
    }
  } stopCapture{*microphone, handoff};
  microphone->start(4096, [&handoff](const PcmBuffer& buffer) { handoff.push(buffer); },
                    [stopped](const std::string& description) {
                      emitError(ErrorCode::captureStopped, captureStoppedMessage(description));
                      *stopped = true;
                    },
                    [](const std::string& description) {
                      emitError(ErrorCode::captureInterrupted, captureInterruptedMessage("microphone", description));
                    });

  int saved = 0;
  for (int i = first; i < promptCount && !*stopped; ++i) {
    auto take = std::make_shared<Take>();
    std::unique_ptr<Recognizer> fresh = speech.startRecognizer(
        locale, *format, [take](RecognitionEvent event) {
          std::lock_guard lock(take->mutex);
          if (event.kind == RecognitionEvent::Kind::partialResult) {
            take->speaking = true;
            if (!take->speechStarted) take->speechStarted = SteadyClock::now();
          } else if (event.kind == RecognitionEvent::Kind::finalResult) {
            appendJoined(take->heard, event.text);
            take->speaking = false;
            take->lastFinal = SteadyClock::now();
            if (!take->speechStarted) take->speechStarted = take->lastFinal;
          }
          take->changed.notify_all();
        },
        WritingOptions{.written = false}, Voice::anyone);
    handoff.waitUntilProcessed();  // audio captured before the prompt goes to no take
    {
      std::lock_guard lock(routing);
      recognizer = std::move(fresh);
      current = take;
    }
    emit("PROMPT " + std::to_string(i + 1) + "/" + std::to_string(promptCount) + " " + prompts[i]);
    const auto shown = SteadyClock::now();
    // The take is whole when the speech ended in quiet; one that ran too long is not, and the
    // next prompt waits until the speech has ended all the same (or twice the longest speech).
    bool whole = false, tooLong = false;
    {
      std::unique_lock lock(take->mutex);
      while (!*stopped) {
        const auto now = SteadyClock::now();
        if (!take->speechStarted && now - shown > waitForSpeech) break;
        if (take->speechStarted && now - *take->speechStarted > longestSpeech) tooLong = true;
        if (take->speechStarted && now - *take->speechStarted > 2 * longestSpeech) break;
        if (take->lastFinal && !take->speaking && now - *take->lastFinal > quietAfterSpeech &&
            (now - *take->lastFinal > decoderQuietAlone ||
             endsInQuiet(take->samples, format->sampleRateHz, quietAfterSpeech))) {
          whole = !tooLong;
          break;
        }
        take->changed.wait_for(lock, std::chrono::milliseconds(100));
      }
    }
    handoff.waitUntilProcessed();  // audio captured until now belongs to this take
    std::unique_ptr<Recognizer> finished;
    {
      std::lock_guard lock(routing);
      current.reset();
      finished = std::move(recognizer);
    }
    finished->finish();
    std::lock_guard lock(take->mutex);
    if (take->heard.empty()) {
      // Nothing was said (or the recording was stopped first): no recording for this prompt.
      emit("HEARD ");
      continue;
    }
    if (!whole) {
      // Cut short (stopped, or longer than a sentence takes): a part is not kept as the whole.
      emit("HEARD " + take->heard);
      if (tooLong)
        emit("ERROR the recording of prompt " + std::to_string(i + 1) + " ran past " +
             std::to_string(longestSpeech.count()) + " s: not kept");
      continue;
    }
    char name[16];
    std::snprintf(name, sizeof name, "p%02d", i + 1);
    writeWavFile((folder / (std::string(name) + ".wav")).string(), format->sampleRateHz, take->samples);
    std::ofstream(folder / (std::string(name) + ".txt")) << prompts[i] << "\n";
    ++saved;
    emit("HEARD " + take->heard);
  }
  return saved;
}

}  // namespace vozeraz
