#include "dictation/capture_router.hpp"

namespace vozeraz {

void CaptureRouter::deliver(const PcmBuffer& buffer, StreamOutputType type) {
  Channel* channel = type == StreamOutputType::audio ? &system_ : microphone_;
  if (channel) channel->feed(buffer);
}

void CaptureRouter::didStop(const std::string& description) { stopReport_.stopped(description); }

}  // namespace vozeraz
