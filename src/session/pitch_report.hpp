#pragma once

#include <string>

namespace vozeraz {

// `vozeraz --pitch FILE`: reads the file in blocks of 8192 frames, converts each to 16 kHz mono
// float, measures whole windows of each block (a block's remainder is dropped) and writes
// "PITCH windows=N median=M" (the upper median, truncated to whole Hz) or "PITCH none". A file
// that cannot be opened or converted ends the process through fail().
void reportPitch(const std::string& path);

}  // namespace vozeraz
