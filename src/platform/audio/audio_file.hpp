#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/audio/audio_format.hpp"
#include "platform/audio/pcm_buffer.hpp"

namespace vozeraz {

// A sound file opened for reading (any format libsndfile reads). Frames come in the processing
// format: 32-bit float, interleaved, at the file's own rate and channel count.
class AudioFile {
 public:
  // Throws Failure with libsndfile's description when the path cannot be opened as audio.
  explicit AudioFile(const std::string& path);
  ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  const AudioFormat& processingFormat() const { return format_; }

  // Reads up to the buffer's capacity and sets its frame length; 0 at the end of the file.
  // Throws Failure when the read fails or the buffer is not in the processing format.
  std::uint32_t read(PcmBuffer& buffer);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  AudioFormat format_;
};

// Writes 16-bit mono samples as a WAV file. Throws Failure with libsndfile's description.
void writeWavFile(const std::string& path, double sampleRateHz, std::span<const std::int16_t> samples);

}  // namespace vozeraz
