#include "speech/whisper/timestamp_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vozeraz {
namespace {

constexpr int latestFirstTimestamp = 50;  // 1 s, in 0.02 s steps
constexpr float forbidden = -std::numeric_limits<float>::infinity();

}  // namespace

void applyTimestampRules(std::span<float> logits, std::span<const int> written, const WhisperConfig& config) {
  const int first = config.firstTimestamp;
  const auto size = static_cast<int>(logits.size());
  const auto forbid = [&](int from, int to) {
    for (int token = std::max(0, from); token < std::min(to, size); ++token) logits[token] = forbidden;
  };
  logits[config.noTimestamps] = forbidden;
  const auto count = written.size();
  const bool lastWasTimestamp = count >= 1 && written[count - 1] >= first;
  const bool penultimateWasTimestamp = count < 2 || written[count - 2] >= first;
  if (lastWasTimestamp) {
    if (penultimateWasTimestamp) forbid(first, size);  // a pair: text comes
    else forbid(0, config.endOfText);                 // a lone one: another, or the end
  }
  int latest = -1;
  for (const int token : written)
    if (token >= first) latest = token;
  if (latest >= 0) {
    // Not back in time; a segment that just began with `latest` does not end there too.
    const int earliest = lastWasTimestamp && !penultimateWasTimestamp ? latest : latest + 1;
    forbid(first, earliest);
  }
  if (count == 0) {
    forbid(0, first);  // the text opens with a timestamp
    forbid(first + latestFirstTimestamp + 1, size);
  }
  // The timestamps' probability together against the likeliest text token's.
  float top = forbidden;
  for (const float value : logits) top = std::max(top, value);
  if (top == forbidden) return;
  double sum = 0;
  for (const float value : logits) sum += std::exp(static_cast<double>(value - top));
  const double logSum = std::log(sum) + top;
  double timestamps = 0;
  for (int token = first; token < size; ++token) timestamps += std::exp(static_cast<double>(logits[token]) - logSum);
  float bestText = forbidden;
  for (int token = 0; token < first; ++token) bestText = std::max(bestText, logits[token]);
  if (timestamps > 0 && std::log(timestamps) > bestText - logSum) forbid(0, first);
}

}  // namespace vozeraz
