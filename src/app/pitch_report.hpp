#pragma once

#include <string>

namespace vozeraz {

// `vozeraz --pitch FILE`: reads the file in blocks of 8192 frames, converts it to 16 kHz mono
// float as one stream (to its last frame: the converter is drained at the end), measures it in
// back-to-back windows of pitchWindowSize samples, windows running across blocks, and writes
// "PITCH windows=N median=M" (the upper median, truncated to whole Hz) or "PITCH none"; returns
// status 0. A file that cannot be opened or read to its end, or whose format cannot be converted,
// gives an ERROR line ("cannot read <path>", "cannot convert") and status 1: a report of part of
// a recording would pass for the whole; so does a conversion that fails part way ("cannot
// convert <path>: <why>").
int reportPitch(const std::string& path);

}  // namespace vozeraz
