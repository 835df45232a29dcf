#include "speech/sphinx/utterance_cut.hpp"

namespace vozeraz {

UtteranceCut cutUtterance(const std::vector<DecodedSegment>& segments, int frames) {
  const int latest = frames - UtteranceCut::guardFrames, earliest = frames - UtteranceCut::maxRedoFrames;
  // The pause the utterance was closed in, where the decoder heard one too.
  if (segments.size() > 1) {
    const DecodedSegment& last = segments.back();
    if (!last.isWord() && last.end - last.start + 1 >= UtteranceCut::pauseFrames && last.end >= frames - 2)
      return {segments.size() - 1, (last.start + last.end) / 2};
  }
  // The first segment is never where the cut goes back to: the utterance would start over.
  for (std::size_t i = segments.size(); i-- > 1 && segments[i].start >= earliest;) {
    const DecodedSegment& s = segments[i];
    if (!s.isWord() && s.end - s.start + 1 >= UtteranceCut::pauseFrames && s.start <= latest)
      return {i, (s.start + s.end) / 2};
  }
  for (std::size_t i = segments.size(); i-- > 1 && segments[i].start >= earliest;) {
    const DecodedSegment& s = segments[i];
    if (s.isWord() && s.start <= latest) return {i, s.start};
  }
  return {segments.size(), frames};
}

}  // namespace vozeraz
