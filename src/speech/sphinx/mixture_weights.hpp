#pragma once

#include <filesystem>

namespace vozeraz {

// Writes the float mixture weights (`mixture_weights`, the model tools' format) of an acoustic
// model that ships them only quantized (`sendump`, 8 bits per weight, as Debian's en-us model
// does): the adaptation tools read and write only the float form. Throws Failure, naming
// the file, when `sendump` cannot be read or is not a sendump file, or `mixtureWeights` cannot be
// written.
void writeMixtureWeights(const std::filesystem::path& sendump, const std::filesystem::path& mixtureWeights);

}  // namespace vozeraz
