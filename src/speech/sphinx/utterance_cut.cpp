#include "speech/sphinx/utterance_cut.hpp"

namespace vozeraz {

UtteranceCut cutUtterance(const std::vector<DecodedSegment>& segments, int frames, bool closedInPause) {
  const int latest = frames - UtteranceCut::guardFrames, earliest = frames - UtteranceCut::maxRedoFrames;
  // The pause the utterance was closed in, where the decoder heard one too (its segments reach
  // the utterance's last frame).
  if (closedInPause && segments.size() > 1) {
    const DecodedSegment& last = segments.back();
    const int middle = (last.start + last.end) / 2;
    if (!last.isWord() && last.end - last.start + 1 >= UtteranceCut::pauseFrames && middle >= earliest)
      return {segments.size() - 1, middle};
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
