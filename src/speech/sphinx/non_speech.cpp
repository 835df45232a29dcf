/*
 * Totals words, phones, frames and posteriors over an utterance and rejects it when one of three
 * tests holds.
 */
#include "speech/sphinx/non_speech.hpp"

namespace vozeraz {

bool soundsLikeNoSpeech(const std::vector<DecodedSegment>& segments) {
  int words = 0, frames = 0, phones = 0;
  double posteriors = 0;
  for (const DecodedSegment& s : segments) {
    if (!s.isWord()) continue;
    ++words;
    posteriors += s.posterior;
    if (s.phones == 0) continue;  // a word the dictionary cannot say has no pace
    // Both ends count: frames 10 to 19 make 10.
    frames += s.end - s.start + 1;
    phones += s.phones;
  }
  // Without words nothing is rejected, and the mean below cannot divide by zero.
  if (words == 0) return false;
  const double pace = phones > 0 ? static_cast<double>(frames) / phones : 0, posterior = posteriors / words;
  return (pace > stretchedFramesPerPhone && frames > stretchedFrames) ||
         (pace > slowFramesPerPhone && posterior < doubtedPosterior) ||
         (words <= unsureWordsAtMost && posterior < unsurePosterior);
}

}  // namespace vozeraz
