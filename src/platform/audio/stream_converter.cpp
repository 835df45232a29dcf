/*
 * Feeds buffers of changing formats through one converter at a time. convert() compares each
 * input's format with the remembered one, drains and replaces the converter on a change, then
 * passes on whatever frames come out. The caller finishes with drain(), since the converter may
 * still hold frames after the last buffer.
 */
#include "platform/audio/stream_converter.hpp"

#include <cmath>
#include <limits>

#include "platform/failure.hpp"

namespace vozeraz {

// From 16000 to 48000 Hz, 1000 frames give 3 × 1000 + 1024 = 4024. A zero input rate gives
// infinity or NaN, which the finite check refuses.
std::optional<std::uint32_t> outputCapacity(double outputRateHz, double inputRateHz, std::uint32_t frames) {
  const double capacity = outputRateHz / inputRateHz * frames + 1024;
  if (!std::isfinite(capacity) || capacity < 0 || capacity > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  return static_cast<std::uint32_t>(capacity);
}

StreamConverter::StreamConverter(const AudioFormat& target) : target_(target) {}
StreamConverter::~StreamConverter() = default;

void StreamConverter::convert(const PcmBuffer& input, const Deliver& deliver) {
  const AudioFormat& format = input.format();
  if (!input_ || !(*input_ == format)) {
    try {
      drain(deliver);  // the previous format's input has ended
    } catch (const Failure&) {
      // Only the previous format's last milliseconds are lost; the new format starts afresh.
    }
    // Set before the build, so a format that cannot be converted throws once and its later buffers
    // stop at the null check below.
    input_ = format;
    converter_ = AudioConverter::make(format, target_);
    ++converterBuilds_;
    if (!converter_) throw Failure("audio as " + format.description() + " cannot be converted");
  }
  if (!converter_) return;
  const auto capacity = outputCapacity(target_.sampleRateHz, format.sampleRateHz, input.frameLength());
  if (!capacity) throw Failure("a buffer of " + std::to_string(input.frameLength()) + " frames cannot be converted");
  auto converted = PcmBuffer::make(target_, *capacity);
  if (!converted) throw Failure("no memory for converted audio");
  converter_->convert(input, *converted);
  if (converted->frameLength() > 0) deliver(std::move(*converted));
}

void StreamConverter::drain(const Deliver& deliver) {
  // Both members are cleared before anything can throw, so even a failed drain leaves the next
  // convert() to start afresh.
  const std::unique_ptr<AudioConverter> ending = std::move(converter_);
  input_.reset();
  if (!ending) return;
  while (true) {
    auto tail = PcmBuffer::make(target_, drainFrames);
    if (!tail) throw Failure("no memory for converted audio");
    ending->drain(*tail);
    // An empty buffer is the converter's sign that nothing is left.
    if (tail->frameLength() == 0) return;
    deliver(std::move(*tail));
  }
}

}  // namespace vozeraz
