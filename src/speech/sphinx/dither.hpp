#pragma once

#include <cstdint>
#include <random>
#include <span>

namespace vozeraz {

// The dither the decoder's own option adds (one step up on a quarter of the samples), so that
// stretches of exact zeros (the monitor of an idle sink) do not defeat its speech detector. Each
// recogniser holds its own seeded generator: the library's draws from one process-wide generator
// without a lock, which two decoders race on, and runs would not repeat. Decoder thread.
class Dither {
 public:
  void apply(std::span<std::int16_t> samples) {
    for (std::int16_t& sample : samples)
      if (random_() % 4 == 0 && sample < INT16_MAX) ++sample;
  }

 private:
  std::minstd_rand random_{1};
};

}  // namespace vozeraz
