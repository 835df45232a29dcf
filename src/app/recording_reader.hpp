#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace vozeraz {

// The sample rate the reports measure at: the recogniser's, so that a recording is measured as
// live audio of the remote side would be.
inline constexpr double reportRateHz = 16000.0;

// Reads the audio file at `path` in blocks of 8192 frames and converts it to reportRateHz mono
// float as one stream (to its last frame: the converter is drained at the end), calling `measure`
// with each converted piece in order. Returns nothing when the whole file was measured, else the
// ERROR event's message: "cannot read <path>: <why>" for a file that cannot be opened or read to
// its end (not found, not a file, empty, unreadable, not audio that libsndfile reads, damaged), "cannot convert" for a format that cannot be converted, "cannot convert <path>: <why>"
// for a conversion that fails part way. A report of part of a recording would pass for the whole.
std::optional<std::string> readRecording(const std::string& path,
                                         const std::function<void(std::span<const float>)>& measure);

}  // namespace vozeraz
