#include "capture/pulse/pulse_record_stream.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>

#include "platform/failure.hpp"

namespace vozeraz {
namespace {

pa_sample_format_t pulseFormat(SampleType type) {
  switch (type) {
    case SampleType::float32: return PA_SAMPLE_FLOAT32NE;
    case SampleType::int16: return PA_SAMPLE_S16NE;
    case SampleType::int32: return PA_SAMPLE_S32NE;
  }
  return PA_SAMPLE_FLOAT32NE;
}

// When a stream's latency is read to tell when it started.
constexpr double settledSeconds = 0.5;

}  // namespace

AudioFormat recordFormatFor(const PulseSourceSpec& source) {
  SampleType type = SampleType::float32;
  if (source.sampleFormat == PA_SAMPLE_S16NE) type = SampleType::int16;
  if (source.sampleFormat == PA_SAMPLE_S32NE) type = SampleType::int32;
  return AudioFormat{source.sampleRateHz, source.channels, type, true};
}

void PulseRecordStream::StreamDelete::operator()(pa_stream* s) const noexcept { pa_stream_unref(s); }

PulseRecordStream::PulseRecordStream(PulseConnection& connection, const std::string& sourceName,
                                     const AudioFormat& format, std::uint32_t framesPerFragment, Deliver deliver,
                                     Stopped stopped, Started started)
    : connection_(connection),
      format_(format),
      recorded_(format, std::move(deliver)),
      stopped_(std::move(stopped)),
      started_(std::move(started)) {
  pa_sample_spec sampleFormat{pulseFormat(format.sampleType), static_cast<std::uint32_t>(format.sampleRateHz),
                      static_cast<std::uint8_t>(format.channelCount)};
  if (!pa_sample_spec_valid(&sampleFormat)) throw Failure("the audio source's format is not usable");
  PulseConnection::Lock lock(connection_);
  // The stream is released here, under the lock, when it cannot start: the mainloop may be
  // running other streams of the connection.
  auto refuse = [this] {
    const std::string description = connection_.lastError();
    if (stream_) {
      pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
      pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) pa_stream_disconnect(stream_.get());
      stream_.reset();
    }
    return Failure(description);
  };
  stream_.reset(pa_stream_new(connection_.context(), "vozeraz capture", &sampleFormat, nullptr));
  if (!stream_) throw refuse();
  pa_stream_set_read_callback(stream_.get(), &PulseRecordStream::readable, this);
  pa_stream_set_state_callback(stream_.get(), &PulseRecordStream::stateChanged, this);
  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's default for each field
  attr.fragsize = framesPerFragment * static_cast<std::uint32_t>(pa_frame_size(&sampleFormat));
  // Timing updates let the stream say when its samples sounded (tellStart).
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                    (started_ ? PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE : 0));
  if (pa_stream_connect_record(stream_.get(), sourceName.c_str(), &attr, flags) < 0)
    throw refuse();
  while (true) {
    const pa_stream_state_t state = pa_stream_get_state(stream_.get());
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) throw refuse();
    connection_.wait();
  }
  recording_ = true;
}

PulseRecordStream::~PulseRecordStream() {
  PulseConnection::Lock lock(connection_);
  stream_.reset();
}

void PulseRecordStream::disconnect() {
  PulseConnection::Lock lock(connection_);
  stopped_ = nullptr;
  started_ = nullptr;
  pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
  pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) pa_stream_disconnect(stream_.get());
}

void PulseRecordStream::readable(pa_stream* s, std::size_t, void* self) {
  auto& stream = *static_cast<PulseRecordStream*>(self);
  while (pa_stream_readable_size(s) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
    if (stream.started_ && stream.recorded_.frames() >= stream.format_.sampleRateHz * settledSeconds)
      stream.tellStart(s);
    stream.recorded_.take(data, bytes);  // a hole (data null) as silence
    pa_stream_drop(s);
  }
}

// The stream's latency is how long ago the sample at its read index sounded (for a monitor, the
// sink's own latency taken off: when the speakers played it, which may be still to come). Read
// before the next peek, that sample is number recorded_.frames() (holes count). It is read once
// the stream has settled (a monitor's latency reads 0 until it has recorded more than the sink's
// own latency, and the first timing updates are few); until the server's timing has come, the
// next read tries again.
void PulseRecordStream::tellStart(pa_stream* s) {
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(s, &latency, &negative) != 0) return;
  const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  const double age = (negative ? -1.0 : 1.0) * static_cast<double>(latency) / 1e6;
  const double start = now - age - static_cast<double>(recorded_.frames()) / format_.sampleRateHz;
  auto started = std::move(started_);
  started_ = nullptr;
  started(start);
}

void PulseRecordStream::stateChanged(pa_stream* s, void* self) {
  auto& stream = *static_cast<PulseRecordStream*>(self);
  if (stream.recording_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && stream.stopped_) {
    auto stopped = std::move(stream.stopped_);
    stream.stopped_ = nullptr;
    const char* why = pa_stream_get_state(s) == PA_STREAM_TERMINATED ? "the audio server ended the stream"
                                                                      : pa_strerror(pa_context_errno(pa_stream_get_context(s)));
    stopped(why);
  }
  stream.connection_.signal();
}

}  // namespace vozeraz
