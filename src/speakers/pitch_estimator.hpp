#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vozeraz {

// Samples in one pitch analysis window (128 ms at 16 kHz).
inline constexpr std::int64_t pitchWindowSize = 2048;

// The range of voice pitches, in Hz: the estimator looks for nothing outside it, and the speaker
// book takes nothing outside it.
inline constexpr double lowestPitchHz = 60.0;
inline constexpr double highestPitchHz = 400.0;

// The voice pitch of one window of mono samples (−1.0 to 1.0) in Hz, by time-domain
// autocorrelation between lowestPitchHz and highestPitchHz behind a loudness gate and a
// periodicity test; nothing for short, quiet or aperiodic windows. `rateHz` must be finite and
// positive. Pure: allocates nothing, takes no lock, safe on any thread (it runs on the channel's
// thread).
//
// Every result is bit-identical to estimatePitchReference(): each lag's products are formed in
// single precision and summed in double precision in ascending index order; only independent
// lags run side by side.
std::optional<double> estimatePitch(std::span<const float> window, double rateHz);

// Which vector path estimatePitch() takes: the best the processor has (on x86-64 AVX-512, else
// AVX2, else the baseline; elsewhere the baseline), or one path by name, where the build and the
// processor have it; tests hold every path to the reference.
enum class PitchKernel { best, avx512, avx2, baseline };
void usePitchKernel(PitchKernel kernel);
bool pitchKernelAvailable(PitchKernel kernel);

// The same computation written one lag at a time: the definition the fast one is held to.
std::optional<double> estimatePitchReference(std::span<const float> window, double rateHz);

}  // namespace vozeraz
