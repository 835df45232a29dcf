#include "dictation/channel.hpp"

#include <algorithm>

#include "platform/failure.hpp"

namespace vozeraz {

std::string_view roleLabel(ChannelRole role) {
  switch (role) {
    case ChannelRole::dictation: return "";
    case ChannelRole::you: return "you";
    case ChannelRole::them: return "them";
  }
  return "";
}

std::string sourceName(ChannelRole role) { return role == ChannelRole::them ? "system audio" : "microphone"; }

std::string_view eventSource(ChannelRole role) { return role == ChannelRole::them ? "system" : "mic"; }

Channel::Channel(ChannelRole role, const Locale& locale, const AudioFormat& format, SpeechService& speech,
                 asio::any_io_executor mainExecutor, bool rawText)
    : role(role),
      format(format),
      converter_(format),
      results_(std::make_shared<ResultQueue>(std::move(mainExecutor))),
      recognizer_(speech.startRecognizer(locale, format, results_->sink(),
                                         WritingOptions{!rawText, role != ChannelRole::them},
                                         role == ChannelRole::them ? Voice::anyone : Voice::user)),
      handoff_([this](PcmBuffer captured) { convert(captured); }) {}

Channel::~Channel() = default;

void Channel::feed(const PcmBuffer& buffer) {
  if (buffer.frameLength() == 0) return;
  // A buffer arrives after its last sample was captured, late by the server's latency and by
  // however long this thread waited: the earliest start its arrival implies is the best bound.
  capturedSeconds_ += buffer.frameLength() / buffer.format().sampleRateHz;
  const double impliedStart = monotonicSeconds() - capturedSeconds_;
  if (impliedStart < firstSampleAt_.load(std::memory_order_relaxed)) firstSampleAt_ = impliedStart;
  {
    // Whether the buffer was captured muted goes with it, in order, so that buffers still on
    // their way when the host unmutes stay muted.
    std::lock_guard lock(mutedLock_);
    capturedMuted_.push_back(muted_.load());
  }
  handoff_.push(buffer);
}

void Channel::convert(const PcmBuffer& captured) {
  {
    std::lock_guard lock(mutedLock_);
    if (!capturedMuted_.empty()) {
      const bool muted = capturedMuted_.front();
      capturedMuted_.pop_front();
      if (hearsSilence_ && !muted) unmuteGuardFrames_ = static_cast<std::size_t>(format.sampleRateHz * unmuteGuardSeconds);
      hearsSilence_ = muted;
    }
  }
  try {
    converter_.convert(captured, [this](PcmBuffer converted) { cancelEcho(std::move(converted)); });
  } catch (const Failure& error) {
    // The recogniser hears a gap. (The format is not tried again until another comes.)
    drop(error.description());
  }
}

void Channel::drop(const std::string& description) {
  if (dropReported_) return;
  dropReported_ = true;
  if (dropped_) dropped_(description);
}

void Channel::cancelEcho(PcmBuffer converted) {
  std::int16_t* samples = converted.channelData<std::int16_t>(0);
  const std::size_t count = converted.frameLength();
  // The echo canceller's reference is the system audio as captured, muted or not.
  if (farEnd_) farEnd_->append(std::span(samples, count));
  // The samples captured muted, and after an unmute the resampler's tail of them.
  std::size_t silenced = count;
  if (!hearsSilence_) {
    silenced = std::min(unmuteGuardFrames_, count);
    unmuteGuardFrames_ -= silenced;
  }
  if (!echo_) {
    std::fill_n(samples, silenced, std::int16_t{0});
    return queue(std::move(converted));
  }
  // The canceller hears the microphone as it is (on silence its filter would hand out the echo
  // it expects, the remote voice) and gives every sample out once, in order, but up to seconds
  // later at a call's start: the muted ones are silenced as they come out.
  if (silenced > 0) heldMuted_.push_back({silenced, true});
  if (count > silenced) heldMuted_.push_back({count - silenced, false});
  // The canceller gives out 10 ms blocks; the recogniser takes a buffer's worth at once, since
  // each buffer it is handed costs it a wake-up and a look at its hypothesis.
  cancelled_.clear();
  echo_->process(std::span(samples, count), [this](std::span<const std::int16_t> out) {
    cancelled_.insert(cancelled_.end(), out.begin(), out.end());
  });
  queueCancelled();
}

// Queues cancelled_, the canceller's next samples, with those captured muted silenced.
void Channel::queueCancelled() {
  for (std::size_t at = 0; at < cancelled_.size() && !heldMuted_.empty();) {
    auto& [samples, muted] = heldMuted_.front();
    const std::size_t run = std::min(samples, cancelled_.size() - at);
    if (muted) std::fill_n(cancelled_.begin() + static_cast<std::ptrdiff_t>(at), run, std::int16_t{0});
    at += run;
    samples -= run;
    if (samples == 0) heldMuted_.pop_front();
  }
  queue(std::span<const std::int16_t>(cancelled_));
}

void Channel::queue(std::span<const std::int16_t> samples) {
  if (samples.empty()) return;
  auto buffer = PcmBuffer::make(format, static_cast<std::uint32_t>(samples.size()));
  if (!buffer) return drop("no memory for converted audio");
  std::copy(samples.begin(), samples.end(), buffer->channelData<std::int16_t>(0));
  buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
  queue(std::move(*buffer));
}

void Channel::queue(PcmBuffer converted) {
  // Only the remote side's speakers are told apart; other channels' voices would never be read.
  if (role == ChannelRole::them) {
    pitch_.add(converted);
    signature_.add(converted);
  }
  recognizer_->enqueue(std::move(converted));
}

void Channel::endInput() {
  if (inputEnded_) return;
  inputEnded_ = true;
  handoff_.finish();
  // The channel's thread has ended: its converter is the main executor's now.
  try {
    converter_.drain([this](PcmBuffer converted) { cancelEcho(std::move(converted)); });
  } catch (const Failure& error) {
    drop(error.description());  // the resampler's last milliseconds; what was queued stands
  }
  if (echo_) {
    cancelled_.clear();
    echo_->flush([this](std::span<const std::int16_t> out) { cancelled_.insert(cancelled_.end(), out.begin(), out.end()); });
    queueCancelled();
  }
  recognizer_->endInput();
}

void Channel::finish() {
  endInput();
  recognizer_->finish();
}

SpeechEvent Channel::segmentEvent(SpeakerBook& book, const std::vector<Utterance>& utterances) {
  SpeechEvent segment{std::string(eventSource(role)), speakerLabel(book), {}, joinedText(utterances)};
  for (const Utterance& utterance : utterances) {
    segment.utterances.push_back(utterance.id);
    segment.words.insert(segment.words.end(), utterance.words.begin(), utterance.words.end());
  }
  if (!utterances.empty()) {
    segment.start = utterances.front().start;
    segment.end = utterances.back().end;
  }
  return segment;
}

std::string Channel::speakerLabel(SpeakerBook& book) {
  switch (role) {
    case ChannelRole::dictation: return {};
    case ChannelRole::you: return "you";
    case ChannelRole::them: return book.label(takeVoice());
  }
  return {};
}

}  // namespace vozeraz
