#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/audio_format.hpp"
#include "platform/audio/pcm_buffer.hpp"
#include "capture/pulse/pulse_connection.hpp"
#include "capture/recorded_audio.hpp"

struct pa_stream;

namespace vozeraz {

// A record stream on one source of a connection, delivering PcmBuffers in `format` (one buffer
// per fragment the server hands over) on the connection's mainloop thread.
class PulseRecordStream {
 public:
  using Deliver = std::function<void(const PcmBuffer&)>;
  using Stopped = std::function<void(const std::string& description)>;
  // When the stream's first sample sounded, in seconds of the steady clock: for a monitor, when
  // the sink played it; for a device, when it was captured.
  using Started = std::function<void(double steadySeconds)>;

  // Connects the stream and waits until it records. Throws Failure with the server's
  // description. `stopped` is called once, on the mainloop thread, if the stream fails later;
  // `started`, when given, once on the mainloop thread, as soon as the server's timing tells.
  PulseRecordStream(PulseConnection& connection, const std::string& sourceName, const AudioFormat& format,
                    std::uint32_t framesPerFragment, Deliver deliver, Stopped stopped, Started started = nullptr);
  // Releases the stream, under the mainloop lock. Call disconnect() or stop the connection
  // first, so that no callback can run on a released object; not from a callback.
  ~PulseRecordStream();
  PulseRecordStream(const PulseRecordStream&) = delete;
  PulseRecordStream& operator=(const PulseRecordStream&) = delete;

  // Stops delivery and reports; call with the connection's mainloop running, not from a callback.
  void disconnect();

 private:
  struct StreamDelete {
    void operator()(pa_stream* s) const noexcept;
  };
  static void readable(pa_stream* s, std::size_t bytes, void* self);
  void tellStart(pa_stream* s);
  static void stateChanged(pa_stream* s, void* self);

  PulseConnection& connection_;
  AudioFormat format_;
  RecordedAudio recorded_;  // mainloop thread
  Stopped stopped_;  // mainloop thread, or under the lock
  Started started_;  // the same; emptied once called
  bool recording_ = false;
  std::unique_ptr<pa_stream, StreamDelete> stream_;
};

// The sample format to ask the server for: the source's own when we can read it, else float.
AudioFormat recordFormatFor(const PulseSourceSpec& source);

}  // namespace vozeraz
