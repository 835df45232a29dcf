/*
 * Reads sound files as float frames and writes mono WAV files, both through libsndfile. Opening an
 * AudioFile fixes its processing format from the file's header, and each read() goes on where the
 * previous one ended. The libsndfile handle sits in a unique_ptr from the moment it is opened, so
 * a throw on the way still closes it.
 */
#include "platform/audio/audio_file.hpp"

#include <sndfile.h>

#include <type_traits>

#include "platform/audio/audio_converter.hpp"
#include "platform/failure.hpp"
#include "platform/files/file_check.hpp"

namespace vozeraz {
namespace {
struct SndfileDelete {
  void operator()(SNDFILE* f) const noexcept { sf_close(f); }
};
}  // namespace

struct AudioFile::Handle {
  std::unique_ptr<SNDFILE, SndfileDelete> file;
};

AudioFile::AudioFile(const std::string& path) {
  if (const auto problem = fileProblem(path)) throw Failure(*problem);
  // libsndfile wants the format field zero when it opens a file for reading.
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileDelete> file(sf_open(path.c_str(), SFM_READ, &info));
  // With no handle to ask, nullptr fetches the error of the failed open.
  if (!file) throw Failure(std::string("not audio that libsndfile reads (") + sf_strerror(nullptr) + ")");
  if (info.channels < 1 || static_cast<unsigned>(info.channels) > AudioConverter::maxChannels || info.samplerate <= 0)
    throw Failure("the file declares no usable channel count or sample rate");
  format_ = AudioFormat{static_cast<double>(info.samplerate), static_cast<std::uint32_t>(info.channels),
                        SampleType::float32, true};
  handle_ = std::make_unique<Handle>(Handle{std::move(file)});
}

AudioFile::~AudioFile() = default;

std::uint32_t AudioFile::read(PcmBuffer& buffer) {
  if (!(buffer.format() == format_)) throw Failure("the buffer is not in the file's processing format");
  SNDFILE* file = handle_->file.get();
  // Counted in frames, not samples: with 2 channels, a capacity of 1024 takes up to 2048 floats.
  const sf_count_t frames = sf_readf_float(file, buffer.channelData<float>(0), buffer.frameCapacity());
  if (sf_error(file) != SF_ERR_NO_ERROR) throw Failure(sf_strerror(file));
  buffer.setFrameLength(static_cast<std::uint32_t>(frames));
  return buffer.frameLength();
}

void writeWavFile(const std::string& path, double sampleRateHz, std::span<const std::int16_t> samples) {
  SF_INFO info{};
  // The cast drops any fraction: 22050.5 is stored as 22050.
  info.samplerate = static_cast<int>(sampleRateHz);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  std::unique_ptr<SNDFILE, SndfileDelete> file(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!file) throw Failure(sf_strerror(nullptr));
  if (sf_write_short(file.get(), samples.data(), static_cast<sf_count_t>(samples.size())) !=
      static_cast<sf_count_t>(samples.size()))
    throw Failure(sf_strerror(file.get()));
}

}  // namespace vozeraz
