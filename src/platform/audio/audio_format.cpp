/*
 * Gives the byte width that buffer sizing multiplies by and the one-line text that names a format
 * in messages.
 */
#include "platform/audio/audio_format.hpp"

#include <cstdio>

namespace vozeraz {

std::size_t bytesPerSample(SampleType type) {
  switch (type) {
    case SampleType::float32: return 4;
    case SampleType::int16: return 2;
    case SampleType::int32: return 4;
  }
  return 4;
}

std::string AudioFormat::description() const {
  const char* type = sampleType == SampleType::float32 ? "Float32"
                     : sampleType == SampleType::int16 ? "Int16"
                                                       : "Int32";
  char text[128];
  // The layout is named only above one channel, because both layouts place a single channel alike:
  // "1 ch, 16000 Hz, Int16".
  std::snprintf(text, sizeof text, "%u ch, %g Hz, %s%s", channelCount, sampleRateHz, type,
                channelCount > 1 ? (interleaved ? ", interleaved" : ", deinterleaved") : "");
  return text;
}

}  // namespace vozeraz
