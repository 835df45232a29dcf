#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vozeraz {

// One stretch of a decoded utterance: a word, or a filler that is no word ("<sil>", "</s>",
// "[NOISE]"), its first and last 10 ms frame counted from the utterance's start, the
// decoder's posterior probability of it, in [0, 1], and the phones of its pronunciation (0 for a
// filler).
struct DecodedSegment {
  std::string word;
  int start = 0;
  int end = 0;
  double posterior = 1;
  int phones = 0;
  bool isWord() const { return !word.empty() && word.front() != '<' && word.front() != '['; }
};

// Where a long utterance that is still speaking is cut (see UtteranceLimit). Its end is the
// least certain part: the decoder has not heard what follows, and the cut may fall inside a word.
// So the segments before `keep` are final, and the audio from frame `redoFrom` on is decoded
// again as the start of the next utterance, with what follows it:
// - from the middle of the pause the utterance was closed in, when it was closed in one (else
//   it reached the hard limit inside speech), where the decoder heard it too: a last segment
//   that is a filler of pauseFrames or more. Going back further decoded a talk without pauses
//   a third again (every pause before was seconds back), and cost no fewer words;
// - else from the middle of the last pause that starts guardFrames or more before the end;
// - else from the start of the last word that starts guardFrames or more before the end;
// - never from more than maxRedoFrames before the end (then nothing is decoded again).
struct UtteranceCut {
  static constexpr int guardFrames = 30;
  static constexpr int maxRedoFrames = 500;
  static constexpr int pauseFrames = 3;

  std::size_t keep = 0;
  int redoFrom = 0;
};

// `segments` in order, `frames` the utterance's length; `closedInPause` when the utterance was
// closed in a pause (UtteranceLimit::inPause()), not at the hard limit inside speech.
UtteranceCut cutUtterance(const std::vector<DecodedSegment>& segments, int frames, bool closedInPause);

}  // namespace vozeraz
