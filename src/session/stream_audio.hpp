#pragma once

#include <string>

#include "capture/system_audio_source.hpp"
#include "session/capture_stop_report.hpp"
#include "speech/channel.hpp"

namespace vozeraz {

// The system audio stream's output: routes the computer's output audio to the "them" channel
// and, in mode "both", microphone audio to the "you" channel; reports a stream that stops on its
// own. Holds no state of its own beside the two channels and the report.
class StreamAudio : public StreamOutput {
 public:
  StreamAudio(Channel& system, Channel* microphone, CaptureStopReport& stopReport)
      : system_(system), microphone_(microphone), stopReport_(stopReport) {}

  // One captured buffer. Called on the stream's one capture thread, so the two channels are
  // never fed at the same time. Buffers of no frames, and microphone buffers without a
  // microphone channel, are dropped.
  void deliver(const PcmBuffer& buffer, StreamOutputType type) override;

  // The stream stopped by itself: hands the description to the stop report. Any thread; the
  // session runs on.
  void didStop(const std::string& description) override;

 private:
  Channel& system_;
  Channel* microphone_;
  CaptureStopReport& stopReport_;
};

}  // namespace vozeraz
