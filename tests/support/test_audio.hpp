#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/audio/pcm_buffer.hpp"

namespace vozeraz::testing {

// A folder of its own under the system's temporary folder, removed with the object.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes interleaved float samples as a sound file; `format` is a libsndfile major|minor format.
void writeSoundFile(const std::filesystem::path& path, const std::vector<float>& interleaved, int rateHz,
                    int channels, int format);
int wavFloat();
int wavPcm16();
int flacPcm16();

// A buffer of `frames` frames of a sine in any format, every channel alike.
PcmBuffer sineBuffer(const AudioFormat& format, std::uint32_t frames, double hz = 200, double amplitude = 0.5);

// `channels` copies of a sine, interleaved.
std::vector<float> sineSamples(double hz, double amplitude, int rateHz, double seconds, int channels = 1);

// The share of the words of `spoken` (letters only, any case) found in `recognised`.
double recall(const std::string& spoken, const std::string& recognised);

// Speaks `text` with flite's voice (rms, awb: male; slt: female) into a 16 kHz mono WAV file.
void speak(const std::string& voice, const std::string& text, const std::filesystem::path& wav);

// Speaks `text` with espeak-ng's voice (such as "en+m3", "en+f2") at `pitch` (0 to 100, 50 the
// voice's own) into a mono WAV file at espeak-ng's rate (22.05 kHz).
void speakWithEspeak(const std::string& voice, const std::string& text, const std::filesystem::path& wav,
                     int pitch = 50);

// Where the speech in a recording lies, in seconds from its start: the first and the last 10 ms
// whose level is within 30 dB of the loudest 10 ms; and how long the recording is.
struct SpeechSpan {
  double start = 0;
  double end = 0;
  double length = 0;
};
SpeechSpan speechSpan(const std::filesystem::path& recording);

}  // namespace vozeraz::testing
