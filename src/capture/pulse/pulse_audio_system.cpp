#include "capture/pulse/pulse_audio_system.hpp"

#include <atomic>
#include <cstdlib>
#include <optional>

#include "capture/pulse/default_device_follower.hpp"
#include "capture/pulse/pulse_connection.hpp"
#include "capture/pulse/pulse_record_stream.hpp"
#include "platform/failure.hpp"
#include "protocol/line_output.hpp"

namespace vozeraz {
namespace {

// Frames per fragment of the system audio streams: about 85 ms at 48 kHz, as the microphone's
// buffers in mode mic. Each fragment wakes the mainloop, a channel's thread and its decoder, so
// 21 ms fragments cost capturing silence in mode both 2.3 % of a core against 1.5 % with these;
// text comes at most 64 ms later, within a partial result's 0.1 s, and the echo canceller's
// frames wait up to 200 ms for their far end, which covers a fragment.
constexpr std::uint32_t systemFramesPerFragment = 4096;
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

// A record stream that follows the device it is told to record: recordFrom() replaces the
// stream when the device changes, or when the stream lost its device; interrupt() stops it while
// there is no device to record, and says why once per outage. Called on the main thread until
// the follower starts, then on the follower's thread until it stops: never on both.
class FollowedStream {
 public:
  using Interrupted = std::function<void(const std::string& description)>;

  // `role` names the stream in VOZERAZ_DEBUG's "capture ROLE from DEVICE" lines, one each time
  // it starts recording a device. `lost` is called on the mainloop thread when the stream fails
  // on its own; `interrupted` on the calling thread when capture waits for a device; `started`,
  // when given, when the first stream's first sample sounded (later streams continue the
  // numbering after a gap, so only the first one tells).
  FollowedStream(std::string role, std::uint32_t framesPerFragment, PulseRecordStream::Deliver deliver,
                 std::function<void()> lost, Interrupted interrupted, PulseRecordStream::Started started = nullptr)
      : role_(std::move(role)),
        framesPerFragment_(framesPerFragment),
        deliver_(std::move(deliver)),
        lost_(std::move(lost)),
        interrupted_(std::move(interrupted)),
        started_(std::move(started)) {}

  // Records `source` in `format`; nothing to do when it records it already. Throws Failure
  // when the new stream cannot start (the old one is gone by then).
  void recordFrom(PulseConnection& connection, const std::string& source, const AudioFormat& format) {
    if (source == source_ && !streamLost_) return;
    stopRecording();
    stream_.emplace(
        connection, source, format, framesPerFragment_, deliver_,
        [this](const std::string&) {
          streamLost_ = true;
          lost_();
        },
        started_);
    started_ = nullptr;  // the first stream that records tells
    source_ = source;
    outage_ = false;
    debugLine("capture", role_ + " from " + source);
  }

  // Stops recording for want of a usable device; the first call of an outage reports `why`
  // (unless `reported` says the caller has), recording again ends the outage.
  void interrupt(const std::string& why, bool reported = false) {
    stopRecording();
    if (outage_) return;
    outage_ = true;
    debugLine("capture", role_ + " interrupted: " + why);
    if (!reported) interrupted_(why);
  }

  // Records the device the follower found, or, when it cannot, interrupts with the cause.
  // Returns whether capture is settled: false when the device may be recordable a moment later.
  bool follow(PulseConnection& connection, const std::string& source, const AudioFormat& format) {
    try {
      recordFrom(connection, source, format);
      return true;
    } catch (const Failure& error) {
      if (!connection.isReady()) return true;  // the server went away: the connection reports it
      interrupt("cannot record " + source + ": " + error.description());
      return false;
    }
  }

  void stopRecording() {
    if (stream_) stream_->disconnect();
    stream_.reset();
    source_.clear();
    streamLost_ = false;
  }

  bool recording() const { return stream_.has_value(); }

 private:
  std::string role_;
  std::uint32_t framesPerFragment_;
  PulseRecordStream::Deliver deliver_;
  std::function<void()> lost_;
  Interrupted interrupted_;
  bool outage_ = false;  // interrupted and not recording since
  PulseRecordStream::Started started_;  // until the first stream is made
  std::string source_;
  std::atomic<bool> streamLost_{false};  // set on the mainloop thread
  std::optional<PulseRecordStream> stream_;
};

// Where a stream that failed on its own goes: when the server is still there, its device went
// away and the follower finds the new default; otherwise the capture stopped. Mainloop thread.
std::function<void()> onStreamLost(PulseConnection& connection, DefaultDeviceFollower& follower,
                                   std::optional<StopOnce>& stopOnce) {
  return [&connection, &follower, &stopOnce] {
    if (connection.isReady()) follower.poke();
    else (*stopOnce)(connection.lastError());
  };
}

const std::string noMicrophone = "no audio input device";

// outageIsUnsettled: while a source has no usable device, the follower looks again every second
// (DefaultDeviceFollower::retryInterval) rather than only at the server's next change: on
// PipeWire a headset plugged in after the microphone went was, once in a few runs, never taken
// up, the changes it brought having all come while it could not be found yet as the default. A
// look a second costs one query of the server.

// The microphone to record: the named source, whatever it is (the user chose it), or the default
// source; nothing when there is none, or when the default is a sink's monitor. Without a
// microphone, PulseAudio and PipeWire make a monitor the default source: dictating from it
// would write down what the speakers play.
std::optional<PulseSourceSpec> chosenMicrophone(PulseConnection& connection, const PulseServerDefaults& defaults,
                                                const std::string& named) {
  if (!named.empty()) return connection.source(named);
  if (defaults.sourceName.empty()) return std::nullopt;
  auto source = connection.source(defaults.sourceName);
  if (!source || source->isMonitor) return std::nullopt;
  return source;
}

// Why there is no microphone to record.
std::string noMicrophoneFor(const std::string& named) {
  return named.empty() ? noMicrophone : "the audio input device " + named + " is not there";
}

// The source that carries the output's sound: the monitor of the named sink, a named source as
// it is, or the monitor of the default sink; nothing when there is none (yet: a sink that has
// just appeared may not list its monitor), with why in `why`.
std::optional<std::string> chosenOutput(PulseConnection& connection, const PulseServerDefaults& defaults,
                                        const std::string& named, std::string& why) {
  const std::string& sink = named.empty() ? defaults.sinkName : named;
  if (sink.empty()) {
    why = "no audio output device";
    return std::nullopt;
  }
  if (auto monitor = connection.monitorOfSink(sink)) return monitor;
  if (!named.empty() && connection.source(named)) return named;
  why = named.empty() ? "the audio output " + sink + " has no monitor to record"
                      : "the audio output " + named + " is not there";
  return std::nullopt;
}

class PulseMicrophone : public MicrophoneSource {
 public:
  explicit PulseMicrophone(std::string named) : named_(std::move(named)) {}

  AudioFormat inputFormat() override {
    connection_.emplace();
    source_ = chosenMicrophone(*connection_, connection_->defaults(), named_);
    if (!source_ && !named_.empty())
      throw Failure("there is no audio input device named " + named_ + " (vozeraz --devices lists them)");
    return source_ ? recordFormatFor(*source_) : AudioFormat{};
  }

  void start(std::uint32_t framesPerBuffer, BufferCallback deliver, StopCallback stopped,
             InterruptCallback interrupted) override {
    if (!connection_ || !source_) throw Failure("there is no audio input device");
    stopOnce_.emplace(std::move(stopped));
    follower_.emplace(*connection_, [this] { return follow(); });
    stream_.emplace("microphone", framesPerBuffer, std::move(deliver), onStreamLost(*connection_, *follower_, stopOnce_),
                    std::move(interrupted));
    stream_->recordFrom(*connection_, source_->name, recordFormatFor(*source_));
    connection_->onFailure([this](const std::string& description) { (*stopOnce_)(description); });
    follower_->begin();
  }

  void stop() override {
    if (follower_) follower_->stop();
    if (stream_) stream_->stopRecording();
    if (connection_) connection_->stop();
  }

  ~PulseMicrophone() override {
    stop();
    stream_.reset();
  }

 private:
  // Follower thread: records the new default input, or nothing while there is none.
  bool follow() {
    std::optional<PulseSourceSpec> source;
    try {
      source = chosenMicrophone(*connection_, connection_->defaults(), named_);
    } catch (const Failure&) {
      return true;  // the server went away: reported through the connection
    }
    if (!source) {
      stream_->interrupt(noMicrophoneFor(named_));
      return false;  // see outageIsUnsettled
    }
    return stream_->follow(*connection_, source->name, recordFormatFor(*source));
  }

  const std::string named_;
  std::optional<PulseConnection> connection_;
  std::optional<PulseSourceSpec> source_;
  std::optional<StopOnce> stopOnce_;
  std::optional<DefaultDeviceFollower> follower_;
  std::optional<FollowedStream> stream_;
};

class PulseSystemAudio : public SystemAudioSource {
 public:
  explicit PulseSystemAudio(PulseDevices named) : named_(std::move(named)) {}

  void connect() override { connection_.emplace(); }

  bool hasOutput() override {
    defaults_ = connection_->defaults();
    std::string why;
    monitorName_ = chosenOutput(*connection_, defaults_, named_.output, why).value_or("");
    if (monitorName_.empty() && !named_.output.empty())
      throw Failure("there is no audio output named " + named_.output + " (vozeraz --devices lists them)");
    return !monitorName_.empty();
  }

  // The echo-cancel modules of PulseAudio and PipeWire name their source so ("…echo-cancel",
  // "echo-cancel-source"), whatever the name of the device behind it.
  bool inputCancelsEcho() override {
    const std::string name = connection_->defaults().sourceName;
    return name.find("echo-cancel") != std::string::npos || name.find("echo_cancel") != std::string::npos;
  }

  bool start(StreamOutput& output, bool withMicrophone) override {
    stopOnce_.emplace([&output](const std::string& description) { output.didStop(description); });
    follower_.emplace(*connection_, [this] { return follow(); });
    system_.emplace(
        "system", systemFramesPerFragment, [&output](const PcmBuffer& buffer) { output.deliver(buffer, StreamOutputType::audio); },
        onStreamLost(*connection_, *follower_, stopOnce_),
        [&output](const std::string& why) { output.interrupted(StreamOutputType::audio, why); },
        [&output](double seconds) { output.firstSampleAt(StreamOutputType::audio, seconds); });
    system_->recordFrom(*connection_, monitorName_, systemAudioFormat);
    // The output is captured alone, rather than twice, when the default input is a monitor.
    if (withMicrophone) {
      microphone_.emplace(
          "microphone", systemFramesPerFragment,
          [&output](const PcmBuffer& buffer) { output.deliver(buffer, StreamOutputType::microphone); },
          onStreamLost(*connection_, *follower_, stopOnce_),
          [&output](const std::string& why) { output.interrupted(StreamOutputType::microphone, why); },
          [&output](double seconds) { output.firstSampleAt(StreamOutputType::microphone, seconds); });
      if (const auto source = chosenMicrophone(*connection_, defaults_, named_.microphone))
        microphone_->recordFrom(*connection_, source->name, recordFormatFor(*source));
      else microphone_->interrupt(noMicrophoneFor(named_.microphone), /*reported=*/true);  // the session says it runs without
    }
    connection_->onFailure([this](const std::string& description) { (*stopOnce_)(description); });
    follower_->begin();
    return microphone_ && microphone_->recording();
  }

  void stop() override {
    if (follower_) follower_->stop();
    if (system_) system_->stopRecording();
    if (microphone_) microphone_->stopRecording();
    if (connection_) connection_->stop();
  }

  ~PulseSystemAudio() override {
    stop();
    microphone_.reset();
    system_.reset();
  }

 private:
  // Follower thread: records the monitor of the new default output and, in mode "both", the new
  // default input (nothing while there is none).
  bool follow() {
    std::optional<std::string> monitor;
    std::string noMonitor;
    std::optional<PulseSourceSpec> source;
    try {
      const PulseServerDefaults defaults = connection_->defaults();
      monitor = chosenOutput(*connection_, defaults, named_.output, noMonitor);
      if (microphone_) source = chosenMicrophone(*connection_, defaults, named_.microphone);
    } catch (const Failure&) {
      return true;  // the server went away: reported through the connection
    }
    bool settled = true;
    if (!monitor) {
      system_->interrupt(noMonitor);
      settled = false;  // see outageIsUnsettled
    } else settled = system_->follow(*connection_, *monitor, systemAudioFormat);
    if (microphone_) {
      if (!source) {
        microphone_->interrupt(noMicrophoneFor(named_.microphone));
        settled = false;  // see outageIsUnsettled
      } else settled = microphone_->follow(*connection_, source->name, recordFormatFor(*source)) && settled;
    }
    return settled;
  }

  const PulseDevices named_;
  std::optional<PulseConnection> connection_;
  PulseServerDefaults defaults_;
  std::string monitorName_;
  std::optional<StopOnce> stopOnce_;
  std::optional<DefaultDeviceFollower> follower_;
  std::optional<FollowedStream> system_;
  std::optional<FollowedStream> microphone_;
};

}  // namespace

bool PulseAudioSystem::microphoneAccessGranted() {
  try {
    PulseConnection probe;
  } catch (const Failure& error) {
    return !isAccessDenied(error.description());  // other failures are reported where they matter
  }
  return true;
}

std::unique_ptr<MicrophoneSource> PulseAudioSystem::microphone() {
  return std::make_unique<PulseMicrophone>(devices_.microphone);
}

std::unique_ptr<SystemAudioSource> PulseAudioSystem::systemAudio() { return std::make_unique<PulseSystemAudio>(devices_); }

std::vector<CaptureDevice> PulseAudioSystem::devices() {
  PulseConnection connection;
  const PulseServerDefaults defaults = connection.defaults();
  std::vector<CaptureDevice> found;
  // The default is the one a session records when none is named on its command line: the one
  // PULSE_SOURCE or PULSE_SINK names, else the server's.
  const std::string microphone = devices_.microphone.empty() ? defaults.sourceName : devices_.microphone;
  const std::string output = devices_.output.empty() ? defaults.sinkName : devices_.output;
  for (const PulseDeviceEntry& source : connection.sources())
    if (!source.isMonitor) found.push_back({true, source.name, source.description, source.name == microphone});
  for (const PulseDeviceEntry& sink : connection.sinks())
    found.push_back({false, sink.name, sink.description, sink.name == output});
  return found;
}

PulseDevices PulseDevices::fromEnvironment() {
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  return {variable("PULSE_SOURCE"), variable("PULSE_SINK")};
}

}  // namespace vozeraz
