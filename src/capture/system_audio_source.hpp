#pragma once

#include <string>

#include "platform/audio/pcm_buffer.hpp"

namespace vozeraz {

// The kinds of buffers a system audio stream delivers.
enum class StreamOutputType { audio, microphone };

// Where a system audio stream delivers: implemented by the session, which routes each kind of
// buffer to its channel. Every call comes on the stream's one capture thread.
class StreamOutput {
 public:
  virtual ~StreamOutput() = default;

  // One captured buffer of the computer's output (`audio`) or of the microphone.
  virtual void deliver(const PcmBuffer& buffer, StreamOutputType type) = 0;

  // The stream stopped by itself, with the system's description; called at most once.
  virtual void didStop(const std::string& description) = 0;

  // Capture of one type waits for a usable device, with why (no default device, or the new
  // one cannot be recorded); it resumes by itself when one comes back. Once per outage.
  virtual void interrupted(StreamOutputType type, const std::string& description) = 0;

  // When the first sample of the first buffer of a type sounded, in seconds of the steady clock,
  // as the audio server's latencies tell: for `audio`, when the speakers played it; for the
  // microphone, when it was captured. At most once per type, and only when the server tells.
  virtual void firstSampleAt(StreamOutputType, double) {}
};

// The computer's own audio output (and in mode "both" the microphone), captured as one stream
// whose buffers all arrive on one capture thread. Capture follows the default output and input
// when they change (a headset plugged in), within about a second; while a default cannot be
// recorded it says so through StreamOutput::interrupted() and tries again every second.
class SystemAudioSource {
 public:
  virtual ~SystemAudioSource() = default;

  // Reaches the audio system. Throws Failure with its description.
  virtual void connect() = 0;

  // Whether there is an output to capture. After connect().
  virtual bool hasOutput() = 0;

  // Whether the default input already cancels the echo of the output: the desktop's own
  // echo-cancel source (PulseAudio's module-echo-cancel, PipeWire's echo-cancel module). After
  // connect().
  virtual bool inputCancelsEcho() { return false; }

  // Starts delivering output audio, and with `withMicrophone` the default input too, to
  // `output`, which must outlive the stream (until stop() returns, or the source is destroyed).
  // Returns whether the microphone is captured: false without `withMicrophone`, and when the
  // system has no microphone (no input device, or only the monitor of an output, which is never
  // taken for one); the output audio is captured either way. Throws Failure with the
  // system's description.
  virtual bool start(StreamOutput& output, bool withMicrophone) = 0;

  // Stops delivery: when it returns no buffer is being delivered or will be. Never fails, also
  // after the stream stopped by itself. Main thread.
  virtual void stop() = 0;
};

}  // namespace vozeraz
