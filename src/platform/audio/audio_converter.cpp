#include "platform/audio/audio_converter.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/audio/sample_scaling.hpp"
#include "platform/platform_error.hpp"

namespace vozeraz {
namespace {

struct SoxrDelete {
  void operator()(soxr_t s) const noexcept { soxr_delete(s); }
};
using SoxrHandle = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDelete>;

bool usable(const AudioFormat& f) {
  return std::isfinite(f.sampleRateHz) && f.sampleRateHz >= AudioConverter::minRateHz &&
         f.sampleRateHz <= AudioConverter::maxRateHz && f.channelCount >= 1 &&
         f.channelCount <= AudioConverter::maxChannels;
}

void storeFrames(const float* interleaved, std::size_t frames, PcmBuffer& out) {
  const std::uint32_t channels = out.format().channelCount;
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
  const bool channelsFit = from.channelCount == to.channelCount || to.channelCount == 1 || from.channelCount == 1;
  if (!channelsFit) return nullptr;
  std::unique_ptr<AudioConverter> converter(new AudioConverter(from, to));
  if (from.sampleRateHz != to.sampleRateHz) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    SoxrHandle handle(soxr_create(from.sampleRateHz, to.sampleRateHz, to.channelCount, &error, &io, &quality, nullptr));
    if (error || !handle) return nullptr;
    converter->resampler_ = std::make_unique<Resampler>(Resampler{std::move(handle)});
  }
  return converter;
}

AudioConverter::AudioConverter(const AudioFormat& from, const AudioFormat& to) : from_(from), to_(to) {}
AudioConverter::~AudioConverter() = default;

void AudioConverter::convert(const PcmBuffer& input, PcmBuffer& output) {
  if (!(input.format() == from_) || !(output.format() == to_))
    throw PlatformError("the buffers do not match the converter's formats");
  const std::uint32_t inChannels = from_.channelCount;
  const std::uint32_t outChannels = to_.channelCount;
  const std::size_t frames = input.frameLength();

  // Mix to the output's channel layout first (resampling fewer channels is cheaper), appending
  // to the frames still waiting from the previous call.
  const std::size_t waiting = pending_.size();
  pending_.resize(waiting + frames * outChannels);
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

  const std::size_t capacity = output.frameCapacity();
  std::size_t producedFrames = 0;
  const std::size_t pendingFrames = pending_.size() / outChannels;
  std::size_t consumedFrames = 0;
  if (!resampler_) {
    producedFrames = consumedFrames = std::min(pendingFrames, capacity);
    storeFrames(pending_.data(), producedFrames, output);
  } else {
    resampled_.resize(capacity * outChannels);
    std::size_t done = 0;
    const soxr_error_t error = soxr_process(resampler_->handle.get(), pending_.data(), pendingFrames, &consumedFrames,
                                            resampled_.data(), capacity, &done);
    if (error) {
      pending_.clear();
      throw PlatformError(std::string("resampling failed: ") + error);
    }
    producedFrames = done;
    storeFrames(resampled_.data(), producedFrames, output);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumedFrames * outChannels));
  output.setFrameLength(static_cast<std::uint32_t>(producedFrames));
}

}  // namespace vozeraz
