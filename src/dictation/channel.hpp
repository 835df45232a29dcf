#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <utility>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>

#include "capture/buffer_handoff.hpp"
#include "echo/echo_canceller.hpp"
#include "echo/far_end_history.hpp"
#include "platform/audio/audio_format.hpp"
#include "platform/audio/pcm_buffer.hpp"
#include "platform/audio/stream_converter.hpp"
#include "platform/locale/locale.hpp"
#include "speakers/pitch_tracker.hpp"
#include "speakers/signature_tracker.hpp"
#include "speakers/speaker_book.hpp"
#include "dictation/result_queue.hpp"
#include "dictation/transcript.hpp"
#include "speech/speech_service.hpp"

namespace vozeraz {

// Whose voice a channel carries: the user dictating alone (mode "mic", no label), the user in a
// call ("you"), or the remote side of a call ("them", whose voices are told apart by pitch).
enum class ChannelRole { dictation, you, them };

// The role's label, heading the channel's "PARTIAL " lines: "", "you" or "them".
std::string_view roleLabel(ChannelRole role);
// The source a role hears, as ERROR lines name it: "microphone" or "system audio".
std::string sourceName(ChannelRole role);
// The source a role hears, as JSON events name it: "mic" or "system".
std::string_view eventSource(ChannelRole role);

// One audio source's path into the recogniser. Captured buffers are copied off the capture thread
// onto the channel's own thread, which converts them to the recogniser's format, measures their
// pitch and queues them; recognised text comes back through results() into `transcript`.
class Channel {
 public:
  // Starts the channel's own recogniser, its results written text unless `rawText` (spoken
  // punctuation only for the user's own voice); throws Failure when it cannot start.
  // Main executor.
  Channel(ChannelRole role, const Locale& locale, const AudioFormat& format, SpeechService& speech,
          asio::any_io_executor mainExecutor, bool rawText = false);
  ~Channel();

  const ChannelRole role;
  const AudioFormat format;  // the recogniser's audio format
  Transcript transcript;     // main executor only

  // Mode "both": the system channel keeps what it hears in `farEnd`, and the microphone channel
  // cancels its echo from what it hears (see EchoCanceller). Main executor, before the first
  // feed().
  void keepFarEnd(std::shared_ptr<FarEndHistory> farEnd) { farEnd_ = std::move(farEnd); }
  void cancelEchoOf(std::shared_ptr<const FarEndHistory> farEnd, const EchoCanceller::Settings& settings,
                    std::shared_ptr<const StreamClocks> clocks = nullptr, EchoCanceller::PathReport report = nullptr) {
    echo_.emplace(format.sampleRateHz, std::move(farEnd), settings, std::move(clocks), std::move(report));
  }

  // Called once, with why, when the channel first drops audio it cannot convert (or has no
  // memory for): on the channel's thread, or in endInput(). Main executor, before the first feed().
  void onAudioDropped(std::function<void(const std::string& description)> report) { dropped_ = std::move(report); }

  // Hands one captured buffer (any format) to the channel's thread. Capture thread, one call at a
  // time per channel; only copies, never blocks on the recogniser. Buffers of no frames are left
  // out; buffers that cannot be converted are dropped (see StreamConverter) and reported once
  // (see onAudioDropped).
  void feed(const PcmBuffer& buffer);

  // While muted, the channel hears silence in place of its audio: nothing it captures reaches
  // the recogniser or the pitch measurements (the far end it keeps for the echo canceller still
  // hears it, so that a muted remote side is still cancelled from the microphone). Takes effect
  // from the next buffer captured, whatever is still on its way. Any thread.
  void setMuted(bool muted) { muted_ = muted; }

  // Blocks until every buffer fed before the call has been converted, measured and queued for the
  // recogniser. For tests and measurements; main executor.
  void waitUntilFed() { handoff_.waitUntilProcessed(); }

  // Ends the input: the channel's thread converts what is queued, the converter gives out the
  // last milliseconds it holds, and the recogniser gets all of it; the call returns while the
  // recogniser still analyses it. Main executor; once, after capture has stopped calling feed().
  void endInput();

  // Ends the input if endInput() has not, and blocks until the recogniser has analysed all of
  // it and delivered its last results; then results() ends. Main executor.
  void finish();

  // The recogniser's events, in order. Main executor.
  ResultQueue& results() { return *results_; }

  // The remote side's voice since the last take (median pitch, signature), emptying the
  // measurements. Main executor.
  SegmentVoice takeVoice() { return {pitch_.take(), signature_.take()}; }

  // The label that heads this channel's text in "SEGMENT " and "FINAL " lines: "you" for the
  // user in a call, the book's speaker label for the remote side (taking its voice), empty for
  // dictation. Main executor.
  std::string speakerLabel(SpeakerBook& book);

  // The session's clock: READY came at `readyAt` (monotonicSeconds()). Main executor, once,
  // before its results are read.
  void startSessionClock(double readyAt) { readyAt_ = readyAt; }
  // Seconds of the recogniser's audio (see RecognitionEvent) as seconds since READY: counted in
  // samples from when the channel's first sample was captured, so that a busy machine, which
  // delays the samples but keeps them all, moves no time; one clock for every channel. Before
  // any sample (a recogniser that heard none), READY counts as the first; speech captured before
  // READY counts as at READY. Main executor.
  double sinceReady(double recognizerSeconds) const {
    const double first = firstSampleAt_.load(std::memory_order_relaxed);
    return std::max(0.0, (std::isfinite(first) ? first - readyAt_ : 0.0) + recognizerSeconds);
  }

  // How long ago the recogniser's audio at `recognizerSeconds` was captured, on the same clock
  // (0 before any sample). Main executor.
  double secondsAgo(double recognizerSeconds) const {
    const double first = firstSampleAt_.load(std::memory_order_relaxed);
    return std::isfinite(first) ? monotonicSeconds() - (first + recognizerSeconds) : 0.0;
  }

  // The "segment" event of `utterances` (held by the transcript, in order), headed by
  // speakerLabel(book). Main executor.
  SpeechEvent segmentEvent(SpeakerBook& book, const std::vector<Utterance>& utterances);

  // How many converters the channel has built (or tried to build): one per change of input
  // format. After finish().
  std::size_t converterBuilds() const { return converter_.converterBuilds(); }

 private:
  void convert(const PcmBuffer& captured);               // channel thread
  void cancelEcho(PcmBuffer converted);                  // channel thread
  void queueCancelled();                                 // channel thread, or endInput()
  void queue(std::span<const std::int16_t> samples);     // channel thread
  void queue(PcmBuffer converted);                       // channel thread
  void drop(const std::string& description);            // channel thread, or endInput()

  StreamConverter converter_;  // channel thread; main executor once the handoff has finished
  std::optional<EchoCanceller> echo_;             // the same
  std::vector<std::int16_t> cancelled_;           // one buffer's cancelled blocks; the handoff's thread
  // The samples in the canceller, in order, as runs captured muted or not: its output is silenced
  // by them. The handoff's thread, then endInput().
  std::deque<std::pair<std::size_t, bool>> heldMuted_;
  std::shared_ptr<FarEndHistory> farEnd_;         // set before the first feed(); written on the channel thread
  PitchTracker pitch_;
  SignatureTracker signature_;
  std::function<void(const std::string&)> dropped_;  // set before the first feed()
  std::atomic<bool> muted_{false};
  std::mutex mutedLock_;
  std::deque<bool> capturedMuted_;  // under mutedLock_: whether each buffer on its way was captured muted
  bool hearsSilence_ = false;       // channel thread: the buffer being converted was captured muted
  // The resampler holds a few milliseconds: after an unmute, what comes out first is still the
  // muted audio's tail, and is silenced too. Channel thread.
  static constexpr double unmuteGuardSeconds = 0.06;
  std::size_t unmuteGuardFrames_ = 0;
  // When the first sample was captured, on monotonicSeconds(): the earliest that the arrival of
  // each captured buffer implies (see feed()). Written on the capture thread.
  std::atomic<double> firstSampleAt_{std::numeric_limits<double>::infinity()};
  double capturedSeconds_ = 0;  // capture thread
  double readyAt_ = 0;          // main executor
  bool dropReported_ = false;                        // channel thread; endInput() once it has ended
  bool inputEnded_ = false;                          // main executor
  std::shared_ptr<ResultQueue> results_;
  std::unique_ptr<Recognizer> recognizer_;
  BufferHandoff handoff_;  // last: its thread, which uses the members above, ends first
};

}  // namespace vozeraz
