/*
 * Picks a channel by buffer type, anything but audio counting as microphone, and feeds it on the
 * calling thread.
 */
#include "session/stream_audio.hpp"

namespace vozeraz {

void StreamAudio::deliver(const PcmBuffer& buffer, StreamOutputType type) {
  Channel* channel = type == StreamOutputType::audio ? &system_ : microphone_;
  if (!channel || buffer.frameLength() == 0) return;
  channel->feed(buffer);
}

void StreamAudio::didStop(const std::string& description) { stopReport_.stopped(description); }

}  // namespace vozeraz
