/*
 * Makes and measures sound for tests: synthetic sines, sound files written through libsndfile, and
 * speech synthesized by command-line tools. Speech goes to a WAV file, which speechSpan() can read
 * back to find where the talking lies, while recall() compares a recognised text with the spoken
 * one. The functions share no state; failures to open a file or run a tool are thrown as runtime
 * errors.
 */
#include "support/test_audio.hpp"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <sstream>
#include <cstdlib>
#include <stdexcept>

namespace vozeraz::testing {

PcmBuffer sineBuffer(const AudioFormat& format, std::uint32_t frames, double hz, double amplitude) {
  PcmBuffer buffer = *PcmBuffer::make(format, frames);
  for (std::uint32_t c = 0; c < format.channelCount; ++c) {
    for (std::uint32_t f = 0; f < frames; ++f) {
      const double v = amplitude * std::sin(2 * M_PI * hz * f / format.sampleRateHz);
      // One channel's neighbouring samples lie stride() elements apart.
      const std::size_t i = f * buffer.stride();
      switch (format.sampleType) {
        case SampleType::float32: buffer.channelData<float>(c)[i] = static_cast<float>(v); break;
        // Scales to full range, so an amplitude of 0.5 peaks at 16383 after truncation. Amplitudes
        // must stay within 1, or the integer conversions overflow.
        case SampleType::int16: buffer.channelData<std::int16_t>(c)[i] = static_cast<std::int16_t>(v * 32767); break;
        case SampleType::int32: buffer.channelData<std::int32_t>(c)[i] = static_cast<std::int32_t>(v * 2147483647); break;
      }
    }
  }
  buffer.setFrameLength(frames);
  return buffer;
}

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vozeraz-test-XXXXXX").string();
  // mkdtemp() replaces the X's in place, hence the writable string, and creates the folder in the
  // same step, so parallel tests don't collide.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

int wavFloat() { return SF_FORMAT_WAV | SF_FORMAT_FLOAT; }
int wavPcm16() { return SF_FORMAT_WAV | SF_FORMAT_PCM_16; }
int flacPcm16() { return SF_FORMAT_FLAC | SF_FORMAT_PCM_16; }

void writeSoundFile(const std::filesystem::path& path, const std::vector<float>& interleaved, int rateHz,
                    int channels, int format) {
  SF_INFO info{};
  info.samplerate = rateHz;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) throw std::runtime_error(std::string("cannot write ") + path.string() + ": " + sf_strerror(nullptr));
  // libsndfile counts frames, not samples: 9600 samples in 2 channels are 4800 frames. A trailing
  // incomplete frame is dropped.
  sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
  sf_close(file);
}

std::vector<float> sineSamples(double hz, double amplitude, int rateHz, double seconds, int channels) {
  // A fraction of a frame is cut off; 0.5 s at 16000 Hz gives 8000 frames.
  const auto frames = static_cast<std::size_t>(seconds * rateHz);
  std::vector<float> samples(frames * channels);
  for (std::size_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      samples[f * channels + c] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * f / rateHz));
  return samples;
}

namespace {
// Splits at white space, then drops everything but letters: "Don't stop, 42" becomes "dont" and
// "stop". Being a set, it holds a repeated word once.
std::set<std::string> wordsOf(const std::string& text) {
  std::set<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    std::string clean;
    for (char c : w)
      if (std::isalpha(static_cast<unsigned char>(c))) clean += static_cast<char>(std::tolower(c));
    if (!clean.empty()) words.insert(clean);
  }
  return words;
}
}  // namespace

// Order, repeats and extra recognised words don't count: "the cat the dog" heard as "the dog"
// finds 2 of 3 words, about 0.67. `spoken` must contain a letter, as the result is divided by its
// word count.
double recall(const std::string& spoken, const std::string& recognised) {
  const auto want = wordsOf(spoken), got = wordsOf(recognised);
  std::size_t found = 0;
  for (const auto& w : want) found += got.count(w);
  return static_cast<double>(found) / static_cast<double>(want.size());
}

SpeechSpan speechSpan(const std::filesystem::path& recording) {
  SF_INFO info{};
  SNDFILE* file = sf_open(recording.c_str(), SFM_READ, &info);
  if (!file) throw std::runtime_error("cannot read " + recording.string());
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  // Samples in 10 ms over all channels: 48000 Hz stereo gives 960. The rate must be at least 100
  // Hz, or the block is empty and the loop below never advances.
  const std::size_t block = static_cast<std::size_t>(info.samplerate / 100 * info.channels);
  std::vector<double> energy;
  // A last block shorter than 10 ms is left out.
  for (std::size_t at = 0; at + block <= samples.size(); at += block) {
    double sum = 0;
    for (std::size_t i = at; i < at + block; ++i) sum += samples[i] * samples[i];
    energy.push_back(sum);
  }
  const double loudest = energy.empty() ? 0 : *std::max_element(energy.begin(), energy.end());
  SpeechSpan span{0, 0, static_cast<double>(info.frames) / info.samplerate};
  bool found = false;
  for (std::size_t i = 0; i < energy.size(); ++i) {
    // These are energies, so a factor of 1e-3 is 30 dB. In a silent recording nothing passes, and
    // start and end stay 0.
    if (!(energy[i] >= loudest * 1e-3) || loudest == 0) continue;
    if (!found) span.start = i / 100.0;
    // Moves on with each loud block, so pauses inside the speech are included: loud blocks from 37
    // to 142 give 0.37 s to 1.43 s.
    span.end = (i + 1) / 100.0;
    found = true;
  }
  return span;
}

void speak(const std::string& voice, const std::string& text, const std::filesystem::path& wav) {
  // The text is placed in single quotes for the shell, so it must not contain an apostrophe.
  const std::string command = "flite -voice " + voice + " -t '" + text + "' -o '" + wav.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("flite failed: " + command);
}

void speakWithEspeak(const std::string& voice, const std::string& text, const std::filesystem::path& wav,
                     int pitch) {
  // The tool takes voice, pitch, text and output file by position; the quoted values must not
  // contain a single quote.
  const std::string command = std::string(ESPEAK_SPEAK_TOOL) + " '" + voice + "' " + std::to_string(pitch) + " '" +
                              text + "' '" + wav.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("espeak-ng failed: " + command);
}

}  // namespace vozeraz::testing
