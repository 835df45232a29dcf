#pragma once

#include "capture/stream_audio.hpp"

namespace vozeraz {

// The computer's own audio output (and in mode "both" the microphone), captured as one stream
// whose buffers all arrive on one capture thread.
class SystemAudioSource {
 public:
  virtual ~SystemAudioSource() = default;

  // Reaches the audio system. Throws PlatformError with its description.
  virtual void connect() = 0;

  // Whether there is an output to capture. After connect().
  virtual bool hasOutput() = 0;

  // Starts delivering output audio, and with `withMicrophone` the default input too, to
  // `output`, which must outlive the stream; a stream that stops by itself reports it through
  // output.didStop(). Throws PlatformError with the system's description.
  virtual void start(StreamAudio& output, bool withMicrophone) = 0;

  // Stops delivery: when it returns no buffer is being delivered or will be. Never fails, also
  // after the stream stopped by itself. Main thread.
  virtual void stop() = 0;
};

}  // namespace vozeraz
