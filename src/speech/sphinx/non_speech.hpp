#pragma once

#include <vector>

#include "speech/sphinx/utterance_cut.hpp"

namespace vozeraz {

// Whether the words of a decoded utterance are the decoder's guesses at a sound that is no speech
// (applause, music, typing, snoring), so that they do not become text. The decoder has no word
// for such sounds and fits what it has. Its pace and its doubt give it away, judged over the
// whole utterance, so that one odd word in speech rarely costs the rest:
// - its words are stretched: on average more than stretchedFramesPerPhone 10 ms frames for each
//   phone of their pronunciations (twice a careful speaker's 10) over more than stretchedFrames
//   frames in all; music and clatter fill seconds with a few short words ("that" over 1.1 s of
//   applause), while a drawn-out "no" of up to 0.7 s stays;
// - its words are slow (more than slowFramesPerPhone frames a phone) and doubted (their mean
//   posterior under doubtedPosterior): a typewriter heard as "the third to do that to the…";
// - it is at most unsureWordsAtMost words and the decoder is unsure of them (their mean posterior
//   under unsurePosterior). Longer utterances at a speaker's pace are not judged by their
//   posteriors: in speech heard badly (a telephone line) many words are doubted, and the right
//   ones among them would go too.
// Measured on game sounds and music against flite, LibriVox and telephone-prompt speech (see the
// README, "Performance").
bool soundsLikeNoSpeech(const std::vector<DecodedSegment>& segments);

inline constexpr double stretchedFramesPerPhone = 20;
inline constexpr int stretchedFrames = 70;
inline constexpr double slowFramesPerPhone = 14;
inline constexpr double doubtedPosterior = 0.3;
inline constexpr double unsurePosterior = 0.2;
inline constexpr int unsureWordsAtMost = 2;

}  // namespace vozeraz
