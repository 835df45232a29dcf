// Echo cancellation for the recogniser: remote sentences played on laptop speakers reach the
// microphone again (delayed, quieter, reverberated, on a drifting clock). For a grid of echo
// delays and levels, prints the remote words that leak under "you" and the user's word errors
// (alone, and speaking over a remote sentence), with and without the canceller.
//
// usage: echo_bench [tune|held-out|held-out-2|held-out-3] [settings...]
//                                                      settings: gate=DB  reach=MS  residual=0|1
//                                                      learnt=DB learntafter=S (the gate once the
//                                                      filter has learnt the call, and when)
//                                                      doubletalk=R (the correlation under which
//                                                      the gate takes the user for talking over
//                                                      the far end; nan: off)
//                                                      lowband=DB (the low band's bar at a call's
//                                                      start; nan: off; by default as a session
//                                                      on the engine has it)
//                                                      webrtc=low|moderate|high (WebRTC in place of ours)
//                                                      show (print what the echo alone and double talk gave)
//                                                      cold (each case starts a call)
//                                                      seed (the server's latencies give the delay)
//                                                      model=DIR (a Whisper model's folder in place of
//                                                      PocketSphinx)
//                                                      longest=MS (the longest echo delay looked for)
//                                                      hold=MS (the wait at a call's start for its
//                                                      first echo path), passes=N (the filter's
//                                                      passes over what it held)
//                                                      delays=MS,MS,... (the grid's delays)
//                                                      margin=MS (the filter's start before a
//                                                      measured delay)
// Sentences and voices of the "tune" set chose the settings; "held-out" ones never did, until
// one of its leaks was looked into (the path margin) and its double talk chose the learnt gate;
// "held-out-2" came after the first of those, "held-out-3" after the gate's double-talk rule (and
// it then showed where the low band at a call's start let a drifting echo through).
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "app/model_choice.hpp"
#include "dictation/echo_settings.hpp"
#include "echo/echo_canceller.hpp"
#include "platform/text/ascii.hpp"
#include "final_text.hpp"
#include "speech/sphinx/sphinx_speech_service.hpp"
#include "speech/whisper/whisper_speech_service.hpp"

using namespace vozeraz;
namespace fs = std::filesystem;

namespace {

const Locale english("en-US");
constexpr double rate = 16000;

struct Set {
  const char* remoteVoice;
  const char* userVoice;
  std::vector<std::string> remote;
  std::vector<std::string> user;
};

const Set tune{"rms", "slt",
               {"The quarterly numbers look better than we expected last month.",
                "Can everyone see the slides I am sharing right now?",
                "We should ship the new version before the holidays."},
               {"Sorry could you repeat that please.", "I think we need two more weeks for testing.",
                "Let me check the calendar and get back to you."}};
const Set heldOut{"awb", "kal16",
                  {"Our customers asked for a simpler way to export their reports.",
                   "The server migration is planned for next Tuesday night.",
                   "Please send me the contract when legal has reviewed it."},
                  {"That sounds good to me.", "What time does the meeting start tomorrow.",
                   "We can move the launch to the first week of March."}};

// Held out once "held-out" had shown where the canceller failed and that was mended: new
// sentences, the one voice no set had, and a user voice that was only remote before.
const Set heldOut2{"kal", "awb",
                   {"The budget review moved to Thursday afternoon at three.",
                    "I will forward the slides to everyone after this call.",
                    "Our team finished the security audit ahead of schedule."},
                   {"Can you share the link in the chat.", "I agree we should wait for the final numbers.",
                    "Let us schedule a follow up meeting next week."}};

// Held out once the others had chosen how the residue gate tells the user over the far end
// from what the filter leaves: new sentences, and a pair of voices no set had.
const Set heldOut3{"slt", "kal",
                   {"The new office opens on the second floor next spring.",
                    "Could you walk us through the numbers for the last quarter?",
                    "Marketing wants a short video for the product launch."},
                   {"I missed the first part of that.", "We still have three open bugs in the installer.",
                    "Send me the draft and I will read it tonight."}};

std::vector<float> speak(const std::string& voice, const std::string& text, const fs::path& folder, int n) {
  const fs::path wav = folder / ("s" + std::to_string(n) + ".wav");
  const std::string command = "flite -voice " + voice + " -t \"" + text + "\" -o " + wav.string() +
                              " && sox -q " + wav.string() + " -r 16000 -c 1 " + (folder / "r.wav").string() +
                              " && mv " + (folder / "r.wav").string() + " " + wav.string();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("flite failed");
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  std::vector<float> samples(static_cast<std::size_t>(info.frames));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

// The room: the direct path `delaySeconds` late at `decibels`, then 150 ms of decaying reverberation
// 12 dB below it, the whole on a clock `ppm` fast.
std::vector<float> echoOf(const std::vector<float>& far, double delaySeconds, double decibels, double ppm,
                          std::size_t length) {
  std::minstd_rand random(7);
  std::normal_distribution<double> noise(0, 1);
  const double gain = std::pow(10.0, decibels / 20);
  std::vector<double> response(1200, 0);
  response[0] = gain;
  for (std::size_t i = 40; i < response.size(); ++i)
    response[i] = gain * 0.25 * noise(random) * std::exp(-static_cast<double>(i) / 800) / 6;
  std::vector<float> echo(length, 0);
  const auto offset = static_cast<std::ptrdiff_t>(delaySeconds * rate);
  for (std::size_t n = 0; n < length; ++n) {
    // The far end's sample at this instant of the microphone's clock.
    const double t = static_cast<double>(static_cast<std::ptrdiff_t>(n) - offset) * (1 + ppm * 1e-6);
    double sum = 0;
    for (std::size_t k = 0; k < response.size(); k += (k < 40 ? 40 : 1)) {
      const double at = t - static_cast<double>(k);
      if (at < 0 || at + 1 >= static_cast<double>(far.size())) continue;
      const auto i = static_cast<std::size_t>(at);
      const double frac = at - static_cast<double>(i);
      sum += response[k] * (far[i] * (1 - frac) + far[i + 1] * frac);
    }
    echo[n] = static_cast<float>(sum);
  }
  return echo;
}

std::vector<std::int16_t> toInt16(const std::vector<float>& samples) {
  std::vector<std::int16_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    out[i] = static_cast<std::int16_t>(std::clamp(samples[i] * 32767.0f, -32768.0f, 32767.0f));
  return out;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (const char c : text + " ") {
    if (isAsciiLetter(c) || c == '\'') word += asciiLower(c);
    else if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
  }
  return out;
}

std::size_t wordErrors(const std::string& reference, const std::string& hypothesis) {
  const auto r = words(reference), h = words(hypothesis);
  std::vector<std::size_t> row(h.size() + 1);
  for (std::size_t j = 0; j <= h.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= r.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= h.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (r[i - 1] == h[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[h.size()];
}

std::shared_ptr<StreamClocks> clocksSaying(std::optional<double> seedMs) {
  if (!seedMs) return nullptr;
  auto clocks = std::make_shared<StreamClocks>();
  clocks->microphoneStarted(0);
  clocks->farEndStarted(*seedMs / 1000);
  return clocks;
}

// One canceller under test, fed the microphone and the far end 10 ms at a time, side by side.
class Canceller {
 public:
  using Deliver = EchoCanceller::Deliver;
  virtual ~Canceller() = default;
  virtual void process(std::span<const std::int16_t> near, std::span<const std::int16_t> far, const Deliver& deliver) = 0;
  virtual void flush(const Deliver& deliver) = 0;
};

class Ours : public Canceller {
 public:
  // `seedMs`: the echo delay the server's stream latencies would give, if any.
  explicit Ours(const EchoCanceller::Settings& settings, std::optional<double> seedMs = std::nullopt)
      : history_(std::make_shared<FarEndHistory>(static_cast<std::size_t>(rate * 5))),
        canceller_(rate, history_, settings, clocksSaying(seedMs), [this](int samples, EchoCanceller::PathSource source) {
          paths_ += " " + std::to_string(std::lround(samples * 1000 / rate)) + " ms" +
                    (source == EchoCanceller::PathSource::measured ? "" : " (server)") + " at " +
                    std::to_string(heard_ * 1000 / static_cast<std::size_t>(rate)) + " ms;";
        }) {}
  void process(std::span<const std::int16_t> near, std::span<const std::int16_t> far, const Deliver& deliver) override {
    history_->append(far);
    heard_ += near.size();
    canceller_.process(near, deliver);
  }
  void flush(const Deliver& deliver) override { canceller_.flush(deliver); }
  // The echo paths the filter took, each with when the microphone had heard so much.
  const std::string& paths() const { return paths_; }

 private:
  std::shared_ptr<FarEndHistory> history_;
  std::size_t heard_ = 0;
  std::string paths_;
  EchoCanceller canceller_;
};

// WebRTC's canceller as PulseAudio's echo-cancel module runs it, told the true echo delay (the
// best it can be given: on a desktop the delay comes from the stream latencies).
class WebRtc : public Canceller {
 public:
  WebRtc(webrtc::EchoCancellation::SuppressionLevel level, int delayMs) : delayMs_(delayMs) {
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    processing_.reset(webrtc::AudioProcessing::Create(config));
    processing_->echo_cancellation()->Enable(true);
    processing_->echo_cancellation()->set_suppression_level(level);
    processing_->high_pass_filter()->Enable(true);
  }
  void process(std::span<const std::int16_t> near, std::span<const std::int16_t> far, const Deliver& deliver) override {
    webrtc::AudioFrame farFrame, nearFrame;
    farFrame.UpdateFrame(0, 0, far.data(), far.size(), static_cast<int>(rate), webrtc::AudioFrame::kNormalSpeech,
                         webrtc::AudioFrame::kVadUnknown, 1);
    nearFrame.UpdateFrame(0, 0, near.data(), near.size(), static_cast<int>(rate), webrtc::AudioFrame::kNormalSpeech,
                          webrtc::AudioFrame::kVadUnknown, 1);
    if (processing_->ProcessReverseStream(&farFrame) != 0) throw std::runtime_error("WebRTC: far end refused");
    processing_->set_stream_delay_ms(delayMs_);
    if (processing_->ProcessStream(&nearFrame) != 0) throw std::runtime_error("WebRTC: microphone refused");
    deliver(std::span<const std::int16_t>(nearFrame.data_, nearFrame.samples_per_channel_));
  }
  void flush(const Deliver&) override {}

 private:
  std::unique_ptr<webrtc::AudioProcessing> processing_;
  int delayMs_;
};

// The microphone through a canceller, the far end beside it, then decoded as the user's channel
// would be. `warmNear` and `warmFar` run through the canceller first, unheard: the call before this
// moment, in which the canceller found the echo path.
std::string transcribe(SpeechService& speech, const std::vector<std::int16_t>& near,
                       const std::vector<std::int16_t>& far, Canceller& canceller,
                       const std::vector<std::int16_t>& warmNear, const std::vector<std::int16_t>& warmFar) {
  const AudioFormat format = *speech.bestAudioFormat(english);
  FinalText text;
  auto recognizer = speech.startRecognizer(english, format, text.sink(), WritingOptions{.written = false}, Voice::anyone);
  const auto enqueue = [&](std::span<const std::int16_t> samples) {
    PcmBuffer buffer = *PcmBuffer::make(format, static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer.channelData<std::int16_t>(0));
    buffer.setFrameLength(static_cast<std::uint32_t>(samples.size()));
    recognizer->enqueue(std::move(buffer));
  };
  for (std::size_t pos = 0; pos + 160 <= warmNear.size(); pos += 160)
    canceller.process(std::span(warmNear).subspan(pos, 160), std::span(warmFar).subspan(pos, 160),
                      [](std::span<const std::int16_t>) {});
  const std::vector<std::int16_t> silence(160, 0);
  for (std::size_t pos = 0; pos + 160 <= near.size(); pos += 160) {
    const auto farFrame = pos + 160 <= far.size() ? std::span(far).subspan(pos, 160) : std::span(silence);
    canceller.process(std::span(near).subspan(pos, 160), farFrame, enqueue);
  }
  canceller.flush(enqueue);
  recognizer->finish();
  return text.text();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string setName = argc > 1 ? argv[1] : "tune";
  const Set& set = setName == "held-out"     ? heldOut
                   : setName == "held-out-2" ? heldOut2
                   : setName == "held-out-3" ? heldOut3
                                             : tune;
  EchoCanceller::Settings settings;
  std::optional<webrtc::EchoCancellation::SuppressionLevel> webRtcLevel;
  bool show = false;
  bool cold = false;  // each case starts a call: the canceller has heard nothing before
  bool seed = false;  // the server's latencies give the true echo delay
  std::string whisperFolder;  // empty: PocketSphinx
  std::optional<double> lowBand;  // else as a session on the engine sets it
  // Bluetooth and large server buffers put the echo up to half a second late.
  std::vector<double> delays = {0.0, 0.05, 0.12, 0.22, 0.3, 0.4, 0.5};
  for (int a = 2; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg.rfind("gate=", 0) == 0) settings.gateDecibels = std::stod(arg.substr(5));
    if (arg.rfind("reach=", 0) == 0) settings.gateReachMs = std::stoi(arg.substr(6));
    if (arg.rfind("learnt=", 0) == 0) settings.learntGateDecibels = std::stod(arg.substr(7));
    if (arg.rfind("learntafter=", 0) == 0) settings.learntAfterSeconds = std::stod(arg.substr(12));
    if (arg.rfind("doubletalk=", 0) == 0) settings.doubleTalkCorrelation = std::stod(arg.substr(11));
    if (arg.rfind("lowband=", 0) == 0) lowBand = std::stod(arg.substr(8));
    if (arg.rfind("residual=", 0) == 0) settings.residualSuppression = arg.substr(9) == "1";
    if (arg == "show") show = true;
    if (arg == "cold") cold = true;
    if (arg == "seed") seed = true;
    if (arg == "webrtc=low") webRtcLevel = webrtc::EchoCancellation::kLowSuppression;
    if (arg == "webrtc=moderate") webRtcLevel = webrtc::EchoCancellation::kModerateSuppression;
    if (arg == "webrtc=high") webRtcLevel = webrtc::EchoCancellation::kHighSuppression;
    if (arg.rfind("model=", 0) == 0) whisperFolder = arg.substr(6);
    if (arg.rfind("longest=", 0) == 0) settings.maxDelayMs = std::stoi(arg.substr(8));
    if (arg.rfind("hold=", 0) == 0) settings.startHoldMs = std::stoi(arg.substr(5));
    if (arg.rfind("passes=", 0) == 0) settings.heldLearningPasses = std::stoi(arg.substr(7));
    if (arg.rfind("margin=", 0) == 0) settings.pathMarginMs = std::stod(arg.substr(7));
    if (arg.rfind("delays=", 0) == 0) {
      delays.clear();
      std::istringstream list(arg.substr(7));
      for (std::string ms; std::getline(list, ms, ',');) delays.push_back(std::stod(ms) / 1000);
    }
  }
  EchoCanceller::Settings off = settings;
  off.enabled = false;
  char folderName[] = "/tmp/vozeraz-echo-XXXXXX";
  const fs::path folder = mkdtemp(folderName);
  std::unique_ptr<SpeechService> engine;
  if (whisperFolder.empty())
    engine = std::make_unique<SphinxSpeechService>(ModelCatalog({"/usr/share/pocketsphinx/model"}));
  else
    engine = std::make_unique<WhisperSpeechService>(std::make_shared<const WhisperTranscriber>(whisperFolder, chosenWeightForm()));
  SpeechService& speech = *engine;
  settings.lowBandDecibels = lowBand.value_or(echoSettingsFor(speech).lowBandDecibels);

  std::vector<std::vector<float>> remote, user;
  int n = 0;
  for (const auto& s : set.remote) remote.push_back(speak(set.remoteVoice, s, folder, n++));
  for (const auto& s : set.user) user.push_back(speak(set.userVoice, s, folder, n++));

  std::cout << "set " << setName << ", "
            << (whisperFolder.empty() ? std::string("PocketSphinx") : "Whisper " + whisperFolder) << ", ";
  if (cold) std::cout << "each case a call's start, " << (seed ? "the delay from the server's latencies, " : "");
  if (webRtcLevel) std::cout << "WebRTC's canceller, suppression level " << *webRtcLevel << " (0 low, 2 high)\n";
  else
    std::cout << "gate " << settings.gateDecibels << " dB ("
              << (std::isnan(settings.gateDecibels) ? "off" : std::to_string(settings.learntGateDecibels) + " dB after " +
                                                           std::to_string(settings.learntAfterSeconds) + " s")
              << ") over ±" << settings.gateReachMs << " ms, double talk under a correlation of "
              << settings.doubleTalkCorrelation << ", the low band's bar " << settings.lowBandDecibels << " dB, residual "
              << settings.residualSuppression << ", a call's start held " << settings.startHoldMs << " ms with "
              << settings.heldLearningPasses << " passes\n";
  std::cout << "delay_ms level_db drift_ppm | leaked_off leaked_on | user_err_off user_err_on (words) | "
               "double_err_off double_err_on\n";
  std::size_t totals[6] = {};
  std::size_t userWords = 0;
  const double levels[] = {-1.0, -7.0};
  for (const double delay : delays)
    for (const double level : levels) {
      const double ppm = delay == 0.12 ? 100 : 0;
      std::size_t row[6] = {};
      // The call so far: the other remote sentences and their echo, then a second of quiet.
      std::vector<float> warm;
      for (const auto& r : remote) warm.insert(warm.end(), r.begin(), r.end());
      warm.resize(warm.size() + static_cast<std::size_t>(rate), 0);
      const auto warmFar = cold ? std::vector<std::int16_t>{} : toInt16(warm);
      const auto warmNear = cold ? std::vector<std::int16_t>{} : toInt16(echoOf(warm, delay, level, ppm, warm.size()));
      std::size_t count = 0;
      const auto with = [&]() -> std::unique_ptr<Canceller> {
        if (webRtcLevel) return std::make_unique<WebRtc>(*webRtcLevel, static_cast<int>(std::lround(delay * 1000)));
        return std::make_unique<Ours>(settings, seed ? std::optional<double>(delay * 1000) : std::nullopt);
      };
      const auto without = [&]() -> std::unique_ptr<Canceller> { return std::make_unique<Ours>(off); };
      for (std::size_t i = 0; i < remote.size(); ++i) {
        // Echo only: the remote sentence, then 1.5 s of its echo's end; the user silent.
        const std::size_t length = remote[i].size() + static_cast<std::size_t>(rate * 1.5);
        std::vector<float> far = remote[i];
        far.resize(length, 0);
        // Its echo goes on from the call's: a drifting clock does not start again with a sentence.
        std::vector<float> call = cold ? std::vector<float>{} : warm;
        call.insert(call.end(), far.begin(), far.end());
        const auto callEcho = echoOf(call, delay, level, ppm, call.size());
        const std::vector<float> echo(callEcho.begin() + static_cast<std::ptrdiff_t>(call.size() - far.size()), callEcho.end());
        const auto farInt = toInt16(far);
        row[0] += wordErrors("", transcribe(speech, toInt16(echo), farInt, *without(), warmNear, warmFar));
        const auto leakedThrough = with();
        const std::string leaked = transcribe(speech, toInt16(echo), farInt, *leakedThrough, warmNear, warmFar);
        row[1] += wordErrors("", leaked);
        if (show && !leaked.empty()) {
          const auto* ours = dynamic_cast<const Ours*>(leakedThrough.get());
          std::printf("  echo alone leaked: %s (echo paths:%s)\n", leaked.c_str(), ours ? ours->paths().c_str() : " -");
        }
        // The user alone, the far end silent (and with it no echo).
        std::vector<float> alone = user[i];
        alone.resize(user[i].size() + static_cast<std::size_t>(rate), 0);
        const std::vector<std::int16_t> silence(alone.size(), 0);
        row[2] += wordErrors(set.user[i], transcribe(speech, toInt16(alone), silence, *without(), warmNear, warmFar));
        row[3] += wordErrors(set.user[i], transcribe(speech, toInt16(alone), silence, *with(), {}, {}));
        // Double talk: the user starts a second into the remote sentence.
        std::vector<float> mix = echo;
        const std::size_t start = static_cast<std::size_t>(rate);
        mix.resize(std::max(mix.size(), start + user[i].size() + static_cast<std::size_t>(rate)), 0);
        for (std::size_t k = 0; k < user[i].size(); ++k) mix[start + k] += user[i][k];
        row[4] += wordErrors(set.user[i], transcribe(speech, toInt16(mix), farInt, *without(), warmNear, warmFar));
        const std::string heard = transcribe(speech, toInt16(mix), farInt, *with(), warmNear, warmFar);
        row[5] += wordErrors(set.user[i], heard);
        if (show) std::printf("  double talk heard: %s\n", heard.c_str());
        count += words(set.user[i]).size();
      }
      std::fflush(stdout);
      std::printf("%8.0f %8.0f %9.0f | %10zu %9zu | %12zu %11zu (%zu) | %14zu %13zu\n", delay * 1000, level, ppm,
                  row[0], row[1], row[2], row[3], count, row[4], row[5]);
      for (int k = 0; k < 6; ++k) totals[k] += row[k];
      userWords += count;
    }
  std::printf("total: leaked %zu -> %zu words; user alone %zu -> %zu errors; double talk %zu -> %zu errors (of %zu "
              "words)\n",
              totals[0], totals[1], totals[2], totals[3], totals[4], totals[5], userWords);
  fs::remove_all(folder);
  return 0;
}
