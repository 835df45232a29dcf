#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/audio/audio_format.hpp"
#include "platform/audio/pcm_buffer.hpp"

namespace vozeraz {

// Called with each captured buffer, on the source's capture thread, one call at a time.
using BufferCallback = std::function<void(const PcmBuffer&)>;
// Called once, on the capture thread, when capture stops by itself; with the system's description.
using StopCallback = std::function<void(const std::string& description)>;
// Called on a thread of the source's when capture waits for a usable input device, with why (the
// default input is gone, is an output's monitor, or cannot be recorded); capture resumes by
// itself when one comes back. Once per outage.
using InterruptCallback = std::function<void(const std::string& description)>;

// The microphone of mode "mic": the default input device, captured in its own format.
class MicrophoneSource {
 public:
  virtual ~MicrophoneSource() = default;

  // The input device's own format, read before starting; a sample rate of 0 means there is no
  // input device. Throws Failure when the audio system cannot be asked.
  virtual AudioFormat inputFormat() = 0;

  // Starts delivering buffers in inputFormat(), asking for `framesPerBuffer` frames each (the
  // sizes delivered are the device's). When the default input changes, capture follows it and
  // the buffers come in the new device's format. Throws Failure with the system's
  // description.
  virtual void start(std::uint32_t framesPerBuffer, BufferCallback deliver, StopCallback stopped,
                     InterruptCallback interrupted) = 0;

  // Stops delivery: when it returns the callback is not running and is not called again.
  // Never fails. Main thread.
  virtual void stop() = 0;
};

}  // namespace vozeraz
