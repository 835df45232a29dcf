#pragma once

#include <memory>
#include <vector>

#include "platform/audio/audio_format.hpp"
#include "platform/audio/pcm_buffer.hpp"

namespace vozeraz {

// Converts PCM between two formats: sample type, channel count (a mix to mono averages every
// channel; mono is copied to every output channel) and sample rate. Rate conversion streams
// through libsoxr and keeps its history from call to call, until drain() ends the input.
// With equal rates frames pass straight through, with no resampler and no delay.
// One converter serves one stream of buffers on one thread at a time.
class AudioConverter {
 public:
  // Rates this layer accepts, in Hz; formats outside are refused rather than attempted.
  static constexpr double minRateHz = 1000;
  static constexpr double maxRateHz = 768000;
  static constexpr unsigned maxChannels = 256;

  // A converter for the pair, or nullptr when the pair is not supported.
  static std::unique_ptr<AudioConverter> make(const AudioFormat& from, const AudioFormat& to);
  ~AudioConverter();

  // Converts all of `input` (in the `from` format) into `output` (in the `to` format), filling it
  // up to its capacity and setting its frame length. Frames that do not fit wait for the next
  // call. Throws Failure when the buffers do not match the converter's formats or the
  // resampler fails.
  void convert(const PcmBuffer& input, PcmBuffer& output);

  // Ends the input: fills `output` (up to its capacity) with the frames still waiting and those
  // the resampler holds in its filter, and sets its frame length. Call until it gives no frames;
  // convert() refuses input afterwards. Throws Failure as convert() does.
  void drain(PcmBuffer& output);

 private:
  struct Resampler;
  AudioConverter(const AudioFormat& from, const AudioFormat& to);

  AudioFormat from_;
  AudioFormat to_;
  // Moves up to `room` frames from pending_ (through the resampler, if any) to the end of
  // resampled_; with `inputEnded` and nothing pending, flushes the resampler. Returns the count.
  std::size_t resample(std::size_t room, bool inputEnded);

  std::unique_ptr<Resampler> resampler_;  // absent when the rates are equal
  bool drained_ = false;
  std::vector<float> pending_;            // input mixed to the output's channels, not yet taken
                                          // by an output buffer; interleaved
  std::vector<float> resampled_;          // output frames before the sample-type conversion
};

}  // namespace vozeraz
