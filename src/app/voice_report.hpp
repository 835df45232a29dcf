#pragma once

#include <optional>
#include <string>
#include <vector>

#include "speakers/speaker_book.hpp"

namespace vozeraz {

// A recording's voice as the live remote side would measure it at the end of a segment: its
// median pitch over windows of pitchWindowSize samples and the signature of its voiced frames,
// at reportRateHz. Nothing, and `error` set to the ERROR event's message, when the file cannot be
// read or converted to its end (see readRecording).
std::optional<SegmentVoice> measureVoice(const std::string& path, std::string& error);

// `vozeraz --voice FILE...`: measures every file, then labels them in order with one speaker
// book, as one call whose remote segments they were, and writes for each
// "VOICE speaker=N pitch=P voiced=S file=PATH" (P the median pitch truncated to whole Hz or
// "none", S the seconds of frames the signature took, to two places); status 0. A file that
// cannot be measured gives its ERROR line and status 1, and no VOICE line is written: labels
// among part of the recordings would pass for the labels among all.
int reportVoices(const std::vector<std::string>& paths);

}  // namespace vozeraz
