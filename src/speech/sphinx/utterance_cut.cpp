#include "speech/sphinx/utterance_cut.hpp"

namespace vozeraz {

UtteranceCut cutUtterance(const std::vector<DecodedSegment>& segments, int frames) {
  const int latest = frames - UtteranceCut::guardFrames, earliest = frames - UtteranceCut::maxRedoFrames;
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
