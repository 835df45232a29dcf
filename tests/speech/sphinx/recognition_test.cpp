// Real recognition: flite speech, and a real voice (Asterisk's prompts), fed to a channel as live
// capture delivers it (48 kHz stereo float, 4096-frame buffers), recognised by PocketSphinx with
// the installed English model.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <iterator>
#include <sstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/audio/audio_file.hpp"
#include "platform/audio/stream_converter.hpp"
#include "speech/sphinx/sphinx_speech_service.hpp"
#include "dictation/result_task.hpp"
#include "support/test_audio.hpp"

namespace vozeraz::testing {
namespace {

const AudioFormat captureFormat{48000, 2, SampleType::float32, true};
const AudioFormat deviceFormat16k{16000, 1, SampleType::int16, true};

// Speech (or silence) as a capture source delivers it: buffers of 4096 frames in `format`
// (by default 48 kHz stereo float, the system audio stream's format).
class CaptureAudio {
 public:
  explicit CaptureAudio(AudioFormat format = captureFormat, std::size_t framesPerBuffer = 4096)
      : format_(format), framesPerBuffer_(framesPerBuffer) {}

  // The recording, or `seconds` of it from `fromSeconds` on.
  void speech(const std::filesystem::path& wav, double fromSeconds = 0, double seconds = 1e9) {
    AudioFile file(wav.string());
    const AudioFormat floats{format_.sampleRateHz, format_.channelCount, SampleType::float32, true};
    auto converter = AudioConverter::make(file.processingFormat(), floats);
    auto in = *PcmBuffer::make(file.processingFormat(), 4096);
    const std::size_t channels = format_.channelCount, begin = samples_.size();
    while (file.read(in) > 0) {
      auto out = *PcmBuffer::make(floats, *outputCapacity(floats.sampleRateHz, file.processingFormat().sampleRateHz, 4096));
      converter->convert(in, out);
      samples_.insert(samples_.end(), out.channelData<float>(0),
                      out.channelData<float>(0) + out.frameLength() * channels);
    }
    const auto at = [&](double t) {
      return begin + std::min(samples_.size() - begin,
                              static_cast<std::size_t>(std::max(0.0, t) * format_.sampleRateHz) * channels);
    };
    const std::size_t from = at(fromSeconds), to = std::max(from, at(fromSeconds + seconds));
    samples_.erase(samples_.begin() + static_cast<std::ptrdiff_t>(to), samples_.end());
    samples_.erase(samples_.begin() + static_cast<std::ptrdiff_t>(begin), samples_.begin() + static_cast<std::ptrdiff_t>(from));
  }
  void silence(double seconds, float noiseLevel = 0) {
    std::uniform_real_distribution<float> noise(-noiseLevel, noiseLevel);
    for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * format_.sampleRateHz) * format_.channelCount; ++i)
      samples_.push_back(noiseLevel > 0 ? noise(random_) : 0.0f);
  }
  // From here on, feed() delivers in real time, as capture does; before, as fast as it can.
  void paceFromHere() { pacedFrom_ = samples_.size(); }

  void feed(Channel& channel) const {
    const std::size_t channels = format_.channelCount;
    const auto start = std::chrono::steady_clock::now();
    const AudioFormat floats{format_.sampleRateHz, format_.channelCount, SampleType::float32, true};
    auto toDevice = AudioConverter::make(floats, format_);
    for (std::size_t offset = 0; offset < samples_.size(); offset += framesPerBuffer_ * channels) {
      const std::size_t frames = std::min<std::size_t>(framesPerBuffer_, (samples_.size() - offset) / channels);
      auto samples = *PcmBuffer::make(floats, static_cast<std::uint32_t>(frames));
      std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(offset), frames * channels,
                  samples.channelData<float>(0));
      samples.setFrameLength(static_cast<std::uint32_t>(frames));
      auto buffer = *PcmBuffer::make(format_, static_cast<std::uint32_t>(frames));
      toDevice->convert(samples, buffer);
      channel.feed(buffer);
      if (offset >= pacedFrom_) {
        const double fed = static_cast<double>(offset + frames * channels - pacedFrom_) / channels / format_.sampleRateHz;
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(fed)));
      }
    }
  }

 private:
  AudioFormat format_;
  std::size_t framesPerBuffer_;
  std::vector<float> samples_;
  std::size_t pacedFrom_ = SIZE_MAX;
  std::mt19937 random_{42};
};

class RecognitionTest : public ::testing::Test {
 protected:
  // Feeds the audio on a capture thread, finishes the channel and returns its transcript text
  // and the lines the result task wrote.
  std::string recognise(Channel& channel, const CaptureAudio& audio, std::string* lines = nullptr) {
    ::testing::internal::CaptureStdout();
    asio::co_spawn(io, resultTask(channel, numbers), asio::detached);
    std::thread capture([&] { audio.feed(channel); });
    capture.join();
    channel.finish();
    io.run();
    io.restart();
    const std::string written = ::testing::internal::GetCapturedStdout();
    if (lines) *lines = written;
    return channel.transcript.text();
  }
  // A WAV file as 100 ms buffers in the recogniser's format.
  static std::vector<PcmBuffer> recognizerBuffers(const std::filesystem::path& wav) {
    AudioFile file(wav.string());
    auto converter = AudioConverter::make(file.processingFormat(), deviceFormat16k);
    auto in = *PcmBuffer::make(file.processingFormat(), 1600);
    std::vector<PcmBuffer> buffers;
    while (file.read(in) > 0) {
      auto out = *PcmBuffer::make(deviceFormat16k, *outputCapacity(deviceFormat16k.sampleRateHz, file.processingFormat().sampleRateHz, 1600));
      converter->convert(in, out);
      buffers.push_back(std::move(out));
    }
    return buffers;
  }
  // A recogniser of raw words that appends each event to `events`, under `lock`.
  std::unique_ptr<Recognizer> collectingRecognizer(std::mutex& lock, std::vector<RecognitionEvent>& events) {
    return speech.startRecognizer(
        Locale("en-US"), deviceFormat16k,
        [&lock, &events](RecognitionEvent event) {
          std::lock_guard guard(lock);
          events.push_back(std::move(event));
        },
        WritingOptions{.written = false}, Voice::anyone);
  }
  std::unique_ptr<Channel> channel(ChannelRole role, bool rawText = false) {
    return std::make_unique<Channel>(role, Locale("en-US"), *speech.bestAudioFormat(Locale("en-US")), speech,
                                     io.get_executor(), rawText);
  }

  TemporaryFolder folder;
  asio::io_context io;
  UtteranceNumbers numbers;
  SphinxSpeechService speech{ModelCatalog({"/usr/share/pocketsphinx/model"})};
};

const std::string first = "Hello world. The quick brown fox jumps over the lazy dog.";
const std::string second = "Please send the report to the finance team by Friday.";

struct LeadCase {
  std::string name;
  double seconds;
  float noiseLevel;  // peak of uniform noise; 0: digital silence, as from an idle sink's monitor
  AudioFormat format;
  std::size_t framesPerBuffer;
  friend void PrintTo(const LeadCase& c, std::ostream* os) { *os << c.name; }
};

class LiveLeadTest : public RecognitionTest, public ::testing::WithParamInterface<LeadCase> {};

// The sentence starts at once, with no breath of quiet before its first word.
TEST_P(LiveLeadTest, SentenceAfterQuietIsRecognised) {
  const std::string abrupt = "The quick brown fox jumps over the lazy dog.";
  speak("rms", abrupt, folder / "abrupt.wav");
  CaptureAudio audio(GetParam().format, GetParam().framesPerBuffer);
  audio.silence(GetParam().seconds, GetParam().noiseLevel);
  // Partial results come while the decoder keeps up with the audio, as it does with capture.
  audio.paceFromHere();
  audio.speech(folder / "abrupt.wav");
  audio.silence(1.0, GetParam().noiseLevel);
  auto them = channel(ChannelRole::them);
  std::string lines;
  const std::string text = recognise(*them, audio, &lines);
  EXPECT_GE(recall(abrupt, text), 0.7) << "recognised: " << text;
  EXPECT_NE(lines.find("PARTIAL them: "), std::string::npos) << "no partial results while speech ran";
}

// Whether the start of speech after exact zeros survives depends on where it falls in the
// decoder's frames: the same sentence after leads a few milliseconds apart.
TEST_F(RecognitionTest, SentenceAfterDigitalSilenceAtAnyOffset) {
  const std::string abrupt = "The quick brown fox jumps over the lazy dog.";
  speak("rms", abrupt, folder / "abrupt.wav");
  for (int k = 0; k < 8; ++k) {
    CaptureAudio audio(captureFormat, 1024);
    audio.silence(5.0 + 0.0131 * k);
    audio.speech(folder / "abrupt.wav");
    audio.silence(1.0);
    auto them = channel(ChannelRole::them);
    const std::string text = recognise(*them, audio);
    EXPECT_GE(recall(abrupt, text), 0.7) << "lead " << 5.0 + 0.0131 * k << " s, recognised: " << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Leads, LiveLeadTest,
                         ::testing::Values(LeadCase{"digitalSilence", 10, 0, captureFormat, 1024},
                                           LeadCase{"lowNoise", 3, 0.005f, captureFormat, 1024},
                                           LeadCase{"digitalSilence16k", 10, 0, deviceFormat16k, 1365},
                                           LeadCase{"lowNoise16k", 3, 0.005f, deviceFormat16k, 1365}),
                         [](const auto& info) { return info.param.name; });

// The first sentence a channel hears in a telephone-band voice (flite's kal speaks at 8 kHz)
// comes out as well as the same sentence said again after it: the decoder starts from the
// model's cepstral mean, far from this audio's, and wrote a quarter of "Hello world…" and less of
// the others before it decoded a channel's first utterance again.
TEST_F(RecognitionTest, TheFirstSentenceOfATelephoneBandVoiceComesOutAsItsRepeat) {
  for (const std::string sentence : {"Hello world. The quick brown fox jumps over the lazy dog.",
                                     "Can you call me back when you have a minute?",
                                     "We need to finish the project before the end of the month."}) {
    speak("kal", sentence, folder / "kal.wav");
    CaptureAudio audio;
    audio.silence(0.5);
    audio.speech(folder / "kal.wav");
    audio.silence(1.5);
    audio.speech(folder / "kal.wav");
    audio.silence(1.5);
    auto them = channel(ChannelRole::them, true);
    recognise(*them, audio);
    // The first sentence's utterances start before the middle of the quiet after it.
    const std::vector<Utterance>& said = them->transcript.utterances();
    ASSERT_FALSE(said.empty());
    const double between = said.front().start + speechSpan(folder / "kal.wav").length + 0.75;
    std::string first, again;
    for (const Utterance& utterance : said) (utterance.start < between ? first : again) += utterance.text + " ";
    ASSERT_GE(recall(sentence, again), 0.5) << "said again: " << again;
    EXPECT_GE(recall(sentence, first), recall(sentence, again) - 0.15) << "said first: " << first << "; again: " << again;
  }
}

TEST_F(RecognitionTest, TwoVoicesAreTwoSpeakers) {
  speak("rms", first, folder / "first.wav");
  speak("slt", second, folder / "second.wav");
  SpeakerBook book;
  auto them = channel(ChannelRole::them);

  CaptureAudio one;
  one.silence(0.5);
  one.speech(folder / "first.wav");
  one.silence(1.5);
  ::testing::internal::CaptureStdout();
  asio::co_spawn(io, resultTask(*them, numbers), asio::detached);
  one.feed(*them);
  them->waitUntilFed();
  EXPECT_EQ(them->speakerLabel(book), "speaker 1");

  CaptureAudio two;
  two.speech(folder / "second.wav");
  two.silence(1.5);
  two.feed(*them);
  them->waitUntilFed();
  EXPECT_EQ(them->speakerLabel(book), "speaker 2");
  them->finish();
  io.run();
  ::testing::internal::GetCapturedStdout();
  const std::string text = them->transcript.text();
  EXPECT_GE(recall(first + " " + second, text), 0.7) << "recognised: " << text;
}

// Two decoders at once, as in mode "both", give the same text on every run of the same input:
// each channel dithers from a generator of its own.
TEST_F(RecognitionTest, TwoChannelsAtOnceRepeatTheirText) {
  speak("rms", first, folder / "first.wav");
  CaptureAudio audio;
  audio.silence(2.0);
  audio.speech(folder / "first.wav");
  audio.silence(1.0);
  std::vector<std::string> texts;
  for (int run = 0; run < 3; ++run) {
    auto you = channel(ChannelRole::you);
    auto them = channel(ChannelRole::them);
    ::testing::internal::CaptureStdout();
    asio::co_spawn(io, resultTask(*you, numbers), asio::detached);
    asio::co_spawn(io, resultTask(*them, numbers), asio::detached);
    std::thread feedYou([&] { audio.feed(*you); });
    std::thread feedThem([&] { audio.feed(*them); });
    feedYou.join();
    feedThem.join();
    you->finish();
    them->finish();
    io.run();
    io.restart();
    ::testing::internal::GetCapturedStdout();
    texts.push_back(you->transcript.text() + " | " + them->transcript.text());
  }
  EXPECT_GE(recall(first, texts[0].substr(0, texts[0].find(" | "))), 0.7) << texts[0];
  EXPECT_EQ(texts[1], texts[0]);
  EXPECT_EQ(texts[2], texts[0]);
}

// A talk without pauses long enough for the speech detector (a lecture, a podcast) is cut into
// bounded utterances, at short pauses, without losing its words.
TEST_F(RecognitionTest, ATalkWithoutPausesIsCutIntoBoundedUtterances) {
  const std::string talk =
      "Good morning and welcome to the quarterly review. Our sales grew in every region this year, "
      "and the new product line sold better than we planned. The team in the north opened two offices, "
      "while the team in the south hired twenty people. Costs stayed close to the budget, although travel "
      "was higher than expected in the spring. Next year we want to improve the support service, reduce "
      "the time it takes to answer a customer, and train every new colleague in the first month. "
      "Thank you all for the hard work, and please send your questions to the finance team by Friday.";
  speak("rms", talk, folder / "talk.wav");
  std::mutex lock;
  std::vector<std::string> finals;
  auto recognizer = speech.startRecognizer(
      Locale("en-US"), deviceFormat16k,
      [&](RecognitionEvent event) {
        std::lock_guard guard(lock);
        if (event.kind == RecognitionEvent::Kind::finalResult) finals.push_back(event.text);
      },
      WritingOptions{.written = false}, Voice::anyone);
  double seconds = 0;
  for (PcmBuffer& buffer : recognizerBuffers(folder / "talk.wav")) {
    seconds += buffer.frameLength() / deviceFormat16k.sampleRateHz;
    recognizer->enqueue(std::move(buffer));
  }
  recognizer->finish();
  ASSERT_GE(seconds, 30.0) << "the talk should be longer than two utterance limits";
  std::string all;
  std::size_t longest = 0;
  for (const std::string& text : finals) {
    all += text + " ";
    std::istringstream words(text);
    longest = std::max<std::size_t>(longest, std::distance(std::istream_iterator<std::string>(words), {}));
  }
  EXPECT_GE(finals.size(), 3u) << all;
  EXPECT_LE(longest, 60u) << "an utterance ran past the limit: " << all;
  EXPECT_GE(recall(talk, all), 0.85) << all;
}

// Names, numbers and questions come out written as a person writes them: of the words the
// recogniser got right (its raw words, from the same audio), nearly all are written right.
TEST_F(RecognitionTest, WordsItGotRightAreWrittenRight) {
  struct Sentence {
    std::string spoken;
    std::vector<std::pair<std::string, std::string>> targets;  // raw words → written form
  };
  const std::vector<Sentence> sentences{
      {"I will send the report to Mary on Friday.", {{"i", "I"}, {"mary", "Mary"}, {"friday", "Friday"}}},
      {"We sold two hundred fifty tickets in London last year.", {{"two hundred fifty", "250"}, {"london", "London"}}},
      {"Can you call Susan tomorrow?", {{"can", "Can"}, {"susan", "Susan"}}},
      {"The meeting in New York starts at ten.", {{"new york", "New York"}, {"at ten", "at 10"}}},
      {"What time does the train leave?", {{"what", "What"}}},
      {"The budget grew by twenty percent in April.", {{"twenty percent", "20%"}, {"april", "April"}}}};
  auto containsWords = [](const std::string& text, const std::string& words) {
    return (" " + text + " ").find(" " + words + " ") != std::string::npos;
  };
  int heard = 0, written = 0;
  std::string report;
  for (std::size_t s = 0; s < sentences.size(); ++s) {
    speak("rms", sentences[s].spoken, folder / "sentence.wav");
    CaptureAudio audio;
    audio.silence(0.5);
    audio.speech(folder / "sentence.wav");
    audio.silence(1.5);
    auto raw = channel(ChannelRole::you, true);
    auto text = channel(ChannelRole::you);
    const std::string rawText = recognise(*raw, audio);
    const std::string writtenText = recognise(*text, audio);
    report += "\n  " + rawText + " → " + writtenText;
    ASSERT_FALSE(writtenText.empty()) << report;
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(writtenText.front()))) << writtenText;
    const bool question = sentences[s].spoken.back() == '?';
    for (const auto& [words, form] : sentences[s].targets) {
      if (!containsWords(rawText, words)) continue;
      ++heard;
      const bool right = writtenText.find(form) != std::string::npos;
      written += right;
      if (!right) report += "  (missing " + form + ")";
    }
    // A question is one when the recogniser heard the word that opens it.
    const std::string opener = sentences[s].targets.front().first;
    if (!question || rawText.rfind(opener + " ", 0) == 0) {
      ++heard;
      written += writtenText.back() == (question ? '?' : '.');
    }
  }
  ASSERT_GE(heard, 12) << "the recogniser got too few of the words to judge the writing:" << report;
  EXPECT_GE(written, heard * 93 / 100) << written << " of " << heard << " written right:" << report;
}

// Audio that arrives faster than the decoder takes it (a busy machine, here all at once): the
// partial results, which only serve PARTIAL lines, wait until it catches up; the text is whole.
// The audio is converted first and queued in one go, so that it is all waiting before the
// decoder has analysed its first buffer, however busy the machine running the test is.
TEST_F(RecognitionTest, PartialResultsWaitWhileTheDecoderIsBehind) {
  speak("rms", first, folder / "first.wav");
  std::vector<PcmBuffer> buffers;
  const auto silence = [&](double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 10); ++i) {
      auto quiet = *PcmBuffer::make(deviceFormat16k, 1600);
      std::fill_n(quiet.channelData<std::int16_t>(0), 1600, std::int16_t{0});
      quiet.setFrameLength(1600);
      buffers.push_back(std::move(quiet));
    }
  };
  silence(0.5);
  for (PcmBuffer& buffer : recognizerBuffers(folder / "first.wav")) buffers.push_back(std::move(buffer));
  silence(2.0);
  std::mutex lock;
  std::vector<RecognitionEvent> events;
  auto recognizer = collectingRecognizer(lock, events);
  for (PcmBuffer& buffer : buffers) recognizer->enqueue(std::move(buffer));
  recognizer->finish();
  std::string partials, text;
  for (const RecognitionEvent& event : events) {
    if (event.kind == RecognitionEvent::Kind::partialResult) partials += event.text + "\n";
    if (event.kind == RecognitionEvent::Kind::finalResult) text += event.text + " ";
  }
  EXPECT_EQ(partials, "") << "partial results while the decoder was behind";
  EXPECT_GE(recall(first, text), 0.7) << "recognised: " << text;
}

// Names and tools, listed: found in running speech and written as listed, those the stock
// dictionary lacks and those it has as rare words ("Kafka", "Bartholomew": without the list heard
// as "would cost them", "python you"); a sentence without them gets none of them. "Grafana" is
// said as the CMU rules read it (G R EY F AE N AH; espeak-ng alone: "great and").
TEST_F(RecognitionTest, ListedWordsAreRecognisedAsListedAndOnlyWhereSaid) {
  const std::vector<std::string> listed{"Priyanka", "Kubernetes", "Terraform", "Datadog", "Jenkins", "Okonkwo",
                                        "Kafka", "Bartholomew", "Grafana"};
  std::vector<ListedWord> words;
  for (const auto& word : listed) words.push_back({word, {}, "words", 1});
  speech.useWords(words);
  const std::vector<std::pair<std::string, std::string>> sentences{
      {"Please ask Priyanka to join the call.", "Priyanka"},
      {"We deploy it with Kubernetes every week.", "Kubernetes"},
      {"We deploy it with Jenkins every week.", "Jenkins"},
      {"We deploy it with Kafka every week.", "Kafka"},
      {"We deploy it with Grafana every week.", "Grafana"},
      {"Please ask Bartholomew to join the call.", "Bartholomew"},
      {"The quick brown fox jumps over the lazy dog.", ""},
      {"Please send the report to the finance team by Friday.", ""}};
  for (const auto& [sentence, word] : sentences) {
    speak("slt", sentence, folder / "sentence.wav");
    CaptureAudio audio;
    audio.silence(0.5);
    audio.speech(folder / "sentence.wav");
    audio.silence(1.5);
    auto you = channel(ChannelRole::you);
    const std::string text = recognise(*you, audio);
    for (const auto& other : listed) {
      if (other != word) {
        EXPECT_EQ(text.find(other), std::string::npos) << "\"" << other << "\" in: " << text;
      }
    }
    if (!word.empty()) {
      EXPECT_NE(text.find(word), std::string::npos) << "no \"" << word << "\" in: " << text;
    }
  }
  EXPECT_TRUE(speech.unpronounceableWords().empty());
}

// A real voice (Asterisk's prompts: Allison, telephone band) saying a listed name, and saying
// none where a listed word was once likely: "password four two four two" came out as "password or
// two for Digium" while listed words took the place of "them".
TEST_F(RecognitionTest, ARealVoiceGetsAListedNameOnlyWhereItSaysIt) {
  const std::filesystem::path prompts = "/usr/share/asterisk/sounds/en_US_f_Allison";
  speech.useWords({{"Digium", {}, "words", 1}, {"PBX", {}, "words", 2}});
  struct Case {
    const char* prompt;
    double from, seconds;
    bool saysDigium;
  };
  for (const Case& c : {Case{"demo-instruct", 43, 7, false}, Case{"demo-nogo", 0, 11, true}}) {
    CaptureAudio audio;
    audio.silence(0.5);
    audio.speech(prompts / (std::string(c.prompt) + ".wav"), c.from, c.seconds);
    audio.silence(1.5);
    auto them = channel(ChannelRole::them);
    const std::string text = recognise(*them, audio);
    EXPECT_EQ(text.find("Digium") != std::string::npos, c.saysDigium) << c.prompt << ": " << text;
    EXPECT_EQ(text.find("PBX"), std::string::npos) << c.prompt << ": " << text;
  }
}

// A listed pronunciation with a phone the model lacks stops the recogniser from starting, naming
// the list, line and phone; a word without any pronunciation is left out and reported.
TEST_F(RecognitionTest, ListedWordsTheModelCannotTake) {
  speech.useWords({{"Okonkwo", {"OW", "K", "XX"}, "team.txt", 3}});
  try {
    channel(ChannelRole::you);
    FAIL() << "started";
  } catch (const WordListError& error) {
    EXPECT_EQ(error.description(),
              "team.txt line 3: the pronunciation \"OW K XX\" has the phone \"XX\", which the speech model lacks");
  }
  speech.useWords({{"\u266a", {}, "team.txt", 1}, {"Priyanka", {}, "team.txt", 2}});
  channel(ChannelRole::you);
  EXPECT_EQ(speech.unpronounceableWords(), std::vector<std::string>{"\u266a"});
}

// Audio queued after finish() is discarded: the recogniser has ended (one `ended` event, its
// decoder thread gone) and it hears nothing more, however much comes.
TEST_F(RecognitionTest, AudioAfterFinishIsDiscarded) {
  speak("rms", first, folder / "late.wav");
  std::mutex lock;
  std::vector<RecognitionEvent> events;
  auto recognizer = collectingRecognizer(lock, events);
  recognizer->finish();
  for (PcmBuffer& buffer : recognizerBuffers(folder / "late.wav")) recognizer->enqueue(std::move(buffer));
  recognizer->finish();
  recognizer.reset();
  ASSERT_EQ(events.size(), 1u) << "the recogniser reported more than its end";
  EXPECT_EQ(events[0].kind, RecognitionEvent::Kind::ended);
}

// A game's applause, typewriter and snoring (Debian's frozen-bubble-data), which the decoder alone
// hears as words ("that", "the third to do that"), write nothing; a short reply among them is
// written all the same.
TEST_F(RecognitionTest, SoundsThatAreNoSpeechWriteNoWords) {
  const std::filesystem::path sounds = "/usr/share/games/frozen-bubble/snd";
  const std::string reply = "Yes, thank you very much.";
  speak("slt", reply, folder / "reply.wav");
  CaptureAudio audio;
  audio.silence(0.5, 0.002f);
  for (const char* sound : {"applause.ogg", "snore.ogg", "applause.ogg"}) {
    audio.speech(sounds / sound);
    audio.silence(1.0, 0.002f);
  }
  for (int key = 0; key < 12; ++key) {
    audio.speech(sounds / "typewriter.ogg");
    audio.silence(0.15, 0.002f);
  }
  audio.silence(1.0, 0.002f);
  audio.speech(folder / "reply.wav");
  audio.silence(1.0, 0.002f);
  const auto wordCount = [](const std::string& text) {
    std::istringstream words(text);
    return std::distance(std::istream_iterator<std::string>(words), {});
  };
  speech.setRecognizerHabits({.dropsNonSpeech = false});
  auto unjudged = channel(ChannelRole::you, true);
  const std::string heard = recognise(*unjudged, audio);
  ASSERT_GT(wordCount(heard), wordCount(reply)) << "the decoder alone should hear the sounds as words: " << heard;
  speech.setRecognizerHabits({});
  auto you = channel(ChannelRole::you, true);
  const std::string text = recognise(*you, audio);
  EXPECT_GE(recall(reply, text), 0.8) << "the reply was lost: " << text;
  EXPECT_LE(wordCount(text), wordCount(reply)) << "sounds were written as words: " << text;
}

TEST_F(RecognitionTest, NothingButSilenceGivesNoText) {
  CaptureAudio audio;
  audio.silence(3.0);
  auto you = channel(ChannelRole::you);
  std::string lines;
  EXPECT_EQ(recognise(*you, audio, &lines), "");
  EXPECT_EQ(lines, "");
}

}  // namespace
}  // namespace vozeraz::testing
