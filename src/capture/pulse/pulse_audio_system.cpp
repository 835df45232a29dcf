#include "capture/pulse/pulse_audio_system.hpp"

#include <optional>

#include "platform/platform_error.hpp"
#include "capture/pulse/pulse_connection.hpp"
#include "capture/pulse/pulse_record_stream.hpp"

namespace vozeraz {
namespace {

// Frames per fragment of the system audio streams: about 21 ms at 48 kHz, so text follows the
// remote voice closely.
constexpr std::uint32_t systemFramesPerFragment = 1024;
const AudioFormat systemAudioFormat{48000, 2, SampleType::float32, true};

// Reports the first of several stop signals (the streams and the connection fail together when
// the server goes away). Mainloop thread only.
class StopOnce {
 public:
  explicit StopOnce(std::function<void(const std::string&)> report) : report_(std::move(report)) {}
  void operator()(const std::string& description) {
    if (reported_) return;
    reported_ = true;
    report_(description);
  }

 private:
  std::function<void(const std::string&)> report_;
  bool reported_ = false;
};

class PulseMicrophone : public MicrophoneSource {
 public:
  AudioFormat inputFormat() override {
    connection_.emplace();
    const PulseServerDefaults defaults = connection_->defaults();
    if (defaults.sourceName.empty()) return {};
    const auto source = connection_->source(defaults.sourceName);
    // Without a microphone, PulseAudio and PipeWire make a sink's monitor the default source:
    // dictating from it would write down what the speakers play.
    if (!source || source->isMonitor) return {};
    sourceName_ = source->name;
    format_ = recordFormatFor(*source);
    return format_;
  }

  void start(std::uint32_t framesPerBuffer, BufferCallback deliver, StopCallback stopped) override {
    if (!connection_ || sourceName_.empty()) throw PlatformError("there is no audio input device");
    stopOnce_.emplace(std::move(stopped));
    auto report = [this](const std::string& description) { (*stopOnce_)(description); };
    stream_.emplace(*connection_, sourceName_, format_, framesPerBuffer, std::move(deliver), report);
    connection_->onFailure(report);
  }

  void stop() override {
    if (stream_) stream_->disconnect();
    if (connection_) connection_->stop();
  }

  ~PulseMicrophone() override {
    stop();
    stream_.reset();
  }

 private:
  std::optional<PulseConnection> connection_;
  std::string sourceName_;
  AudioFormat format_;
  std::optional<StopOnce> stopOnce_;
  std::optional<PulseRecordStream> stream_;
};

class PulseSystemAudio : public SystemAudioSource {
 public:
  void connect() override { connection_.emplace(); }

  bool hasOutput() override {
    const PulseServerDefaults defaults = connection_->defaults();
    if (defaults.sinkName.empty()) return false;
    monitorName_ = connection_->monitorOfSink(defaults.sinkName).value_or("");
    sourceName_ = defaults.sourceName;
    return !monitorName_.empty();
  }

  bool start(StreamOutput& output, bool withMicrophone) override {
    stopOnce_.emplace([&output](const std::string& description) { output.didStop(description); });
    auto report = [this](const std::string& description) { (*stopOnce_)(description); };
    system_.emplace(
        *connection_, monitorName_, systemAudioFormat, systemFramesPerFragment,
        [&output](const PcmBuffer& buffer) { output.deliver(buffer, StreamOutputType::audio); }, report);
    // The default source, unless there is none or it is a monitor (see PulseMicrophone): then
    // the output is captured alone, rather than twice.
    const auto source = withMicrophone && !sourceName_.empty() ? connection_->source(sourceName_) : std::nullopt;
    const bool microphone = source && !source->isMonitor;
    if (microphone) {
      const AudioFormat format = recordFormatFor(*source);
      microphone_.emplace(
          *connection_, source->name, format, systemFramesPerFragment,
          [&output](const PcmBuffer& buffer) { output.deliver(buffer, StreamOutputType::microphone); }, report);
    }
    connection_->onFailure(report);
    return microphone;
  }

  void stop() override {
    if (system_) system_->disconnect();
    if (microphone_) microphone_->disconnect();
    if (connection_) connection_->stop();
  }

  ~PulseSystemAudio() override {
    stop();
    microphone_.reset();
    system_.reset();
  }

 private:
  std::optional<PulseConnection> connection_;
  std::string monitorName_;
  std::string sourceName_;
  std::optional<StopOnce> stopOnce_;
  std::optional<PulseRecordStream> system_;
  std::optional<PulseRecordStream> microphone_;
};

}  // namespace

bool PulseAudioSystem::microphoneAccessGranted() {
  try {
    PulseConnection probe;
  } catch (const PlatformError& error) {
    return !isAccessDenied(error.description());  // other failures are reported where they matter
  }
  return true;
}

std::unique_ptr<MicrophoneSource> PulseAudioSystem::microphone() { return std::make_unique<PulseMicrophone>(); }

std::unique_ptr<SystemAudioSource> PulseAudioSystem::systemAudio() { return std::make_unique<PulseSystemAudio>(); }

}  // namespace vozeraz
