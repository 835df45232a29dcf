#pragma once

#include <string>

namespace vozeraz {

// The decoder library's log, which would otherwise mix into the protocol streams, kept out of
// them; its errors are kept per thread, so that a failure to load a model can say the decoder's
// own reason. Any thread.
void keepDecoderLog();

// The last error or fatal message the decoder library wrote on this thread since the previous
// call, without its source location ("" when none); clears it.
std::string takeDecoderError();

// `description`, then ": " and takeDecoderError() when there is one.
std::string withDecoderError(const std::string& description);

}  // namespace vozeraz
