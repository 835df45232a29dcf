/*
 * Converts captured audio to the recogniser's format and hands it on. feed() keeps one converter
 * for as long as the input format stays the same; on a change, and again in finish(),
 * drainConverter() pushes out what the old converter still holds. Both routes end in queue(),
 * which measures pitch for the remote side before the recogniser takes the buffer.
 */
#include "speech/channel.hpp"

#include <cmath>
#include <limits>

#include "platform/platform_error.hpp"

namespace vozeraz {

std::optional<std::uint32_t> outputCapacity(double outputRateHz, double inputRateHz, std::uint32_t frames) {
  // 480 frames from 48000 Hz to 16000 Hz give 160 + 1024 = 1184. An input rate of 0 gives infinity
  // or NaN, which the next check rejects before the cast.
  const double capacity = outputRateHz / inputRateHz * frames + 1024;
  if (!std::isfinite(capacity) || capacity < 0 || capacity > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  return static_cast<std::uint32_t>(capacity);
}

std::string_view roleLabel(ChannelRole role) {
  switch (role) {
    case ChannelRole::dictation: return "";
    case ChannelRole::you: return "you";
    case ChannelRole::them: return "them";
  }
  return "";
}

// results_ is declared ahead of recognizer_, so the queue exists by the time its sink is passed
// on.
Channel::Channel(ChannelRole role, const Locale& locale, const AudioFormat& format, SpeechService& speech,
                 asio::any_io_executor mainExecutor, bool rawText)
    : role(role),
      format(format),
      results_(std::make_shared<ResultQueue>(std::move(mainExecutor))),
      recognizer_(speech.startRecognizer(locale, format, results_->sink(),
                                         WritingOptions{!rawText, role != ChannelRole::them},
                                         role == ChannelRole::them ? Voice::anyone : Voice::user)) {}

Channel::~Channel() = default;

void Channel::feed(const PcmBuffer& buffer) {
  const AudioFormat& input = buffer.format();
  if (!converterInput_ || !(*converterInput_ == input)) {
    drainConverter();  // the previous format's input has ended
    converter_ = AudioConverter::make(input, format);
    converterInput_ = input;
    ++converterBuilds_;
  }
  if (!converter_) return;
  const auto capacity = outputCapacity(format.sampleRateHz, input.sampleRateHz, buffer.frameLength());
  if (!capacity) return;
  auto converted = PcmBuffer::make(format, *capacity);
  if (!converted) return;
  try {
    converter_->convert(buffer, *converted);
  } catch (const PlatformError&) {
    return;
  }
  if (converted->frameLength() == 0) return;
  queue(std::move(*converted));
}

void Channel::queue(PcmBuffer converted) {
  // Only the remote side's speakers are told apart; other channels' pitches would never be read.
  if (role == ChannelRole::them) pitch_.add(converted);
  recognizer_->enqueue(std::move(converted));
}

void Channel::drainConverter() {
  if (!converter_) return;
  while (auto tail = PcmBuffer::make(format, drainFrames)) {
    try {
      converter_->drain(*tail);
    } catch (const PlatformError&) {
      break;
    }
    if (tail->frameLength() == 0) break;
    queue(std::move(*tail));
  }
  converter_.reset();
}

void Channel::finish() {
  // The tail must be queued before the recogniser is told to finish.
  drainConverter();
  recognizer_->finish();
}

std::string Channel::speakerLabel(SpeakerBook& book) {
  switch (role) {
    case ChannelRole::dictation: return {};
    case ChannelRole::you: return "you";
    // Only the pitch is passed, so the segment's signature has no frames and the book goes by
    // pitch alone.
    case ChannelRole::them: return book.label(takePitch());
  }
  return {};
}

}  // namespace vozeraz
