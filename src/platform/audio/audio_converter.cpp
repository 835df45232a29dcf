/*
 * Converts a stream of PCM buffers in three stages: convert() mixes samples as interleaved floats
 * into pending_, resample() moves them to resampled_, through soxr when the rates differ, and
 * storeFrames() writes them in the output's sample type. pending_ and the soxr state carry over
 * between calls, so buffers must come in stream order; resampled_ starts empty in each call. After
 * the last input drain() is called until it gives no frames, and from the first drain() on
 * convert() throws.
 */
#include "platform/audio/audio_converter.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/audio/sample_scaling.hpp"
#include "platform/failure.hpp"

namespace vozeraz {
namespace {

struct SoxrDelete {
  void operator()(soxr_t s) const noexcept { soxr_delete(s); }
};
using SoxrHandle = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDelete>;

// Refusing zero channels here matters later: convert() and drain() divide by the channel counts.
bool usable(const AudioFormat& f) {
  return std::isfinite(f.sampleRateHz) && f.sampleRateHz >= AudioConverter::minRateHz &&
         f.sampleRateHz <= AudioConverter::maxRateHz && f.channelCount >= 1 &&
         f.channelCount <= AudioConverter::maxChannels;
}

void storeFrames(const float* interleaved, std::size_t frames, PcmBuffer& out) {
  const std::uint32_t channels = out.format().channelCount;
  // The source is interleaved: with 2 channels, frame 3 of channel 1 is at index 3 * 2 + 1 = 7.
  // The output may step differently between one channel's samples, hence its own stride.
  const std::size_t stride = out.stride();
  for (std::uint32_t c = 0; c < channels; ++c) {
    switch (out.format().sampleType) {
      case SampleType::float32: {
        float* d = out.channelData<float>(c);
        for (std::size_t f = 0; f < frames; ++f) d[f * stride] = interleaved[f * channels + c];
        break;
      }
      case SampleType::int16: {
        auto* d = out.channelData<std::int16_t>(c);
        for (std::size_t f = 0; f < frames; ++f) d[f * stride] = floatToSample<std::int16_t>(interleaved[f * channels + c]);
        break;
      }
      case SampleType::int32: {
        auto* d = out.channelData<std::int32_t>(c);
        for (std::size_t f = 0; f < frames; ++f) d[f * stride] = floatToSample<std::int32_t>(interleaved[f * channels + c]);
        break;
      }
    }
  }
}

}  // namespace

struct AudioConverter::Resampler {
  SoxrHandle handle;
};

std::unique_ptr<AudioConverter> AudioConverter::make(const AudioFormat& from, const AudioFormat& to) {
  if (!usable(from) || !usable(to)) return nullptr;
  // 2 to 1 and 1 to 6 channels pass, 6 to 2 does not: convert() has no rule for mixing between two
  // differing counts above one.
  const bool channelsFit = from.channelCount == to.channelCount || to.channelCount == 1 || from.channelCount == 1;
  if (!channelsFit) return nullptr;
  std::unique_ptr<AudioConverter> converter(new AudioConverter(from, to));
  if (from.sampleRateHz != to.sampleRateHz) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // Created with the output's channel count, since convert() mixes before resampling; float32
    // interleaved on both sides is the layout of pending_ and resampled_.
    SoxrHandle handle(soxr_create(from.sampleRateHz, to.sampleRateHz, to.channelCount, &error, &io, &quality, nullptr));
    if (error || !handle) return nullptr;
    converter->resampler_ = std::make_unique<Resampler>(Resampler{std::move(handle)});
  }
  return converter;
}

AudioConverter::AudioConverter(const AudioFormat& from, const AudioFormat& to) : from_(from), to_(to) {}
// Defaulted here, where Resampler is complete, because unique_ptr needs the whole type to delete
// it.
AudioConverter::~AudioConverter() = default;

void AudioConverter::convert(const PcmBuffer& input, PcmBuffer& output) {
  if (!(input.format() == from_) || !(output.format() == to_))
    throw Failure("the buffers do not match the converter's formats");
  if (drained_) throw Failure("the converter's input has ended");
  const std::uint32_t inChannels = from_.channelCount;
  const std::uint32_t outChannels = to_.channelCount;
  const std::size_t frames = input.frameLength();

  // Mix to the output's channel layout first (resampling fewer channels is cheaper), appending
  // to the frames still waiting from the previous call.
  const std::size_t waiting = pending_.size();
  pending_.resize(waiting + frames * outChannels);
  // Taken after the resize, which may move the storage. `waiting` counts samples, not frames: 100
  // stereo frames left over put the new ones at offset 200.
  float* mixed = pending_.data() + waiting;
  for (std::size_t f = 0; f < frames; ++f) {
    if (outChannels == inChannels) {
      for (std::uint32_t c = 0; c < outChannels; ++c) mixed[f * outChannels + c] = sampleAsFloat(input, c, f);
    } else if (outChannels == 1) {
      double sum = 0;
      for (std::uint32_t c = 0; c < inChannels; ++c) sum += sampleAsFloat(input, c, f);
      mixed[f] = static_cast<float>(sum / inChannels);
    } else {
      const float v = sampleAsFloat(input, 0, f);
      for (std::uint32_t c = 0; c < outChannels; ++c) mixed[f * outChannels + c] = v;
    }
  }

  resampled_.clear();
  // Asking for no more than the capacity keeps storeFrames() within the output; input not taken
  // stays in pending_.
  resample(output.frameCapacity(), false);
  storeFrames(resampled_.data(), resampled_.size() / outChannels, output);
  output.setFrameLength(static_cast<std::uint32_t>(resampled_.size() / outChannels));
}

void AudioConverter::drain(PcmBuffer& output) {
  if (!(output.format() == to_)) throw Failure("the buffer does not match the converter's output format");
  drained_ = true;
  const std::uint32_t channels = to_.channelCount;
  const std::size_t capacity = output.frameCapacity();
  resampled_.clear();
  resample(capacity, true);  // what waits for room first, then what the resampler still holds
  // With frames pending, the first pass fed them as ordinary input and flushed nothing. Once they
  // are all taken, this pass flushes into the room left: after 1000 of 4096 frames it asks for
  // 3096. If some still wait, the flush is left to a later call, as the resampler must have all
  // input before it is told of the end.
  if (pending_.empty() && resampled_.size() / channels < capacity)
    resample(capacity - resampled_.size() / channels, true);
  storeFrames(resampled_.data(), resampled_.size() / channels, output);
  output.setFrameLength(static_cast<std::uint32_t>(resampled_.size() / channels));
}

std::size_t AudioConverter::resample(std::size_t room, bool inputEnded) {
  const std::uint32_t channels = to_.channelCount;
  const std::size_t had = resampled_.size() / channels;
  const std::size_t pendingFrames = pending_.size() / channels;
  // Grown to the full room because the frames are written straight into it, then cut to what was
  // produced. `had` is above zero only in drain()'s second pass, which appends to the first.
  resampled_.resize((had + room) * channels);
  float* out = resampled_.data() + had * channels;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  if (!resampler_) {
    produced = consumed = std::min(pendingFrames, room);
    std::copy_n(pending_.data(), produced * channels, out);
  } else {
    // A null input tells the resampler that the input ended: it then gives out what its filter
    // still holds.
    const bool flush = inputEnded && pendingFrames == 0;
    // The resampler may take fewer frames than offered; `consumed` says how many leave pending_.
    // In a flush it stays 0, so the erase below removes nothing.
    const soxr_error_t error = soxr_process(resampler_->handle.get(), flush ? nullptr : pending_.data(),
                                            flush ? 0 : pendingFrames, flush ? nullptr : &consumed, out, room, &produced);
    if (error) {
      // Drops the waiting input and the unfilled room, so resampled_ keeps only frames from before
      // this call.
      pending_.clear();
      resampled_.resize(had * channels);
      throw Failure(std::string("resampling failed: ") + error);
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed * channels));
  resampled_.resize((had + produced) * channels);
  return produced;
}

}  // namespace vozeraz
