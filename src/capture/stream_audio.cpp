/*
 * Feeds each captured buffer to the channel for its type, dropping empty buffers and those without
 * a channel, and emits an ERROR line when the stream stops by itself.
 */
#include "capture/stream_audio.hpp"

#include "session/line_output.hpp"

namespace vozeraz {

void StreamAudio::deliver(const PcmBuffer& buffer, StreamOutputType type) {
  Channel* channel = type == StreamOutputType::audio ? &system_
                     : type == StreamOutputType::microphone ? microphone_
                                                            : nullptr;
  if (!channel || buffer.frameLength() == 0) return;
  channel->feed(buffer);
}

void StreamAudio::didStop(const std::string& description) { emit("ERROR capture stopped: " + description); }

}  // namespace vozeraz
