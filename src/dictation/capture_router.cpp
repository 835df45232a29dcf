/*
 * Passes each event of the capture stream straight on: buffers to a channel, stops and outages to
 * the stop report, start times to the echo canceller's clocks.
 */
#include "dictation/capture_router.hpp"

namespace vozeraz {

void CaptureRouter::deliver(const PcmBuffer& buffer, StreamOutputType type) {
  Channel* channel = type == StreamOutputType::audio ? &system_ : microphone_;
  if (channel) channel->feed(buffer);
}

void CaptureRouter::didStop(const std::string& description) { stopReport_.stopped(description); }

void CaptureRouter::interrupted(StreamOutputType type, const std::string& description) {
  stopReport_.interrupted(sourceName(type == StreamOutputType::audio ? ChannelRole::them : ChannelRole::you), description);
}

void CaptureRouter::firstSampleAt(StreamOutputType type, double steadySeconds) {
  // Without a prior timeStreams() call there are no clocks, and the start times are dropped.
  if (!clocks_) return;
  if (type == StreamOutputType::audio) clocks_->farEndStarted(steadySeconds);
  else clocks_->microphoneStarted(steadySeconds);
}

}  // namespace vozeraz
