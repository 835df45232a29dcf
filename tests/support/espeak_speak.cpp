// espeak_speak VOICE PITCH TEXT WAV: speaks TEXT with espeak-ng's VOICE (such as "en+m3") at
// PITCH (0 to 100; 50 is the voice's own) into a mono 16-bit WAV file at espeak-ng's rate.
// A program of its own, as flite is, so that the synthesiser's global state stays out of the
// programs under test.
#include <espeak-ng/speak_lib.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<short> spoken;

int keep(short* samples, int count, espeak_EVENT*) {
  if (samples) spoken.insert(spoken.end(), samples, samples + count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: espeak_speak VOICE PITCH TEXT WAV\n");
    return 2;
  }
  const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
  if (rate <= 0) return 1;
  espeak_SetSynthCallback(keep);
  if (espeak_SetVoiceByName(argv[1]) != EE_OK) {
    std::fprintf(stderr, "espeak_speak: no voice %s\n", argv[1]);
    return 1;
  }
  espeak_SetParameter(espeakPITCH, std::atoi(argv[2]), 0);
  if (espeak_Synth(argv[3], std::strlen(argv[3]) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr) !=
          EE_OK ||
      espeak_Synchronize() != EE_OK)
    return 1;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(argv[4], SFM_WRITE, &info);
  if (!file) return 1;
  const bool written = sf_write_short(file, spoken.data(), static_cast<sf_count_t>(spoken.size())) ==
                       static_cast<sf_count_t>(spoken.size());
  return sf_close(file) == 0 && written ? 0 : 1;
}
