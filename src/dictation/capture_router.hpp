#pragma once

#include <memory>
#include <string>

#include "capture/system_audio_source.hpp"
#include "dictation/capture_stop_report.hpp"
#include "dictation/channel.hpp"
#include "echo/stream_clocks.hpp"

namespace vozeraz {

// Routes the system audio stream's buffers: the computer's output audio to the "them" channel
// and, in mode "both", the microphone's to the "you" channel; hands a stream that stops on its
// own or waits for a device to the stop report, and when the streams started to the echo canceller's clocks. Holds no
// state of its own beside those.
class CaptureRouter : public StreamOutput {
 public:
  CaptureRouter(Channel& system, Channel* microphone, CaptureStopReport& stopReport)
      : system_(system), microphone_(microphone), stopReport_(stopReport) {}

  // One captured buffer. Called on the stream's one capture thread, so the two channels are
  // never fed at the same time. Microphone buffers without a microphone channel are dropped.
  void deliver(const PcmBuffer& buffer, StreamOutputType type) override;

  // The stream stopped by itself: hands the description to the stop report. Any thread; the
  // session runs on.
  void didStop(const std::string& description) override;

  // Capture of one type waits for a usable device: hands it to the stop report. Any thread.
  void interrupted(StreamOutputType type, const std::string& description) override;

  // Mode "both" with echo cancelling: when the streams started goes to `clocks`. Before start.
  void timeStreams(std::shared_ptr<StreamClocks> clocks) { clocks_ = std::move(clocks); }
  void firstSampleAt(StreamOutputType type, double steadySeconds) override;

 private:
  Channel& system_;
  Channel* microphone_;
  CaptureStopReport& stopReport_;
  std::shared_ptr<StreamClocks> clocks_;
};

}  // namespace vozeraz
