#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>

#include "platform/audio/audio_converter.hpp"
#include "platform/audio/audio_format.hpp"
#include "platform/audio/pcm_buffer.hpp"
#include "platform/locale/locale.hpp"
#include "speakers/pitch_tracker.hpp"
#include "speakers/speaker_book.hpp"
#include "speech/result_queue.hpp"
#include "speech/speech_service.hpp"
#include "speech/transcript.hpp"

namespace vozeraz {

// Whose voice a channel carries: the user dictating alone (mode "mic", no label), the user in a
// call ("you"), or the remote side of a call ("them", whose voices are told apart by pitch).
enum class ChannelRole { dictation, you, them };

// The role's label, heading the channel's "PARTIAL " lines: "", "you" or "them".
std::string_view roleLabel(ChannelRole role);

// One audio source's path into the recogniser: captured buffers in, converted to the
// recogniser's format, measured for pitch and queued; recognised text comes back through
// results() into `transcript`.
class Channel {
 public:
  // Starts the channel's own recogniser, its results written text unless `rawText` (spoken
  // punctuation only for the user's own voice); throws PlatformError when it cannot start.
  // Main executor.
  Channel(ChannelRole role, const Locale& locale, const AudioFormat& format, SpeechService& speech,
          asio::any_io_executor mainExecutor, bool rawText = false);
  ~Channel();

  const ChannelRole role;
  const AudioFormat format;  // the recogniser's audio format
  Transcript transcript;     // main executor only

  // Converts one captured buffer (any format) and queues it for the recogniser. Called on the
  // capture thread, one call at a time per channel; never blocks on the recogniser. Buffers that
  // cannot be converted are dropped silently; the converter is kept per input format, and a
  // format that could not be converted is not retried until another format comes.
  void feed(const PcmBuffer& buffer);

  // Ends the input (the converter gives out the last milliseconds it holds) and blocks until the
  // recogniser has analysed all of it and delivered its last results; then results() ends.
  // Main executor; once, after capture has stopped calling feed().
  void finish();

  // The recogniser's events, in order. Main executor.
  ResultQueue& results() { return *results_; }

  // The median pitch since the last take, emptying the measurements. Main executor.
  std::optional<double> takePitch() { return pitch_.take(); }

  // The label that heads this channel's text in "SEGMENT " and "FINAL " lines: "you" for the
  // user in a call, the book's speaker label for the remote side (taking the pitch), empty for
  // dictation. Main executor.
  std::string speakerLabel(SpeakerBook& book);

  // How many converters feed() has built (or tried to build): one per change of input format.
  std::size_t converterBuilds() const { return converterBuilds_; }

 private:
  static constexpr std::uint32_t drainFrames = 4096;

  void queue(PcmBuffer converted);  // capture thread
  // Ends the current converter's input, queueing what it still holds, and drops it. Capture
  // thread, or main executor once capture has stopped.
  void drainConverter();

  // Capture thread only (and finish(), once capture has stopped).
  std::optional<AudioFormat> converterInput_;
  std::unique_ptr<AudioConverter> converter_;
  std::size_t converterBuilds_ = 0;

  PitchTracker pitch_;
  std::shared_ptr<ResultQueue> results_;
  std::unique_ptr<Recognizer> recognizer_;
};

// Output frames a conversion from `inputRateHz` may produce for `frames` input frames:
// (output rate ÷ input rate) × frames + 1024, truncated; nothing when that is not a finite
// 32-bit count.
std::optional<std::uint32_t> outputCapacity(double outputRateHz, double inputRateHz, std::uint32_t frames);

}  // namespace vozeraz
