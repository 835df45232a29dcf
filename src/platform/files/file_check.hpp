#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vozeraz {

// Why the file at `path` cannot be read as a file of data, in the words an ERROR line gives a
// person: "not found", "a folder, not a file" (or another kind of thing), "empty" (only when
// `emptyIsAProblem`), "unreadable: permission denied" (or the system's word for it). Nothing
// when it can be opened for reading. Opens the file to find out, so it is true for this process.
std::optional<std::string> fileProblem(const std::filesystem::path& path, bool emptyIsAProblem = true);

}  // namespace vozeraz
