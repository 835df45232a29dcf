#pragma once

#include <string>

namespace vozeraz {

// `vozeraz --pitch FILE`: reads the file in blocks of 8192 frames, converts it to 16 kHz mono
// float as one stream (to its last frame: the converter is drained at the end), measures it in
// back-to-back windows of pitchWindowSize samples, windows running across blocks, and writes
// "PITCH windows=N median=M" (the upper median, truncated to whole Hz) or "PITCH none". A file
// that cannot be opened, converted or read to its end ends the process through fail(): a report
// of part of a recording would pass for the whole.
void reportPitch(const std::string& path);

}  // namespace vozeraz
