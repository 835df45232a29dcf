#pragma once

#include <string>
#include <string_view>

namespace vozeraz {

// `bytes` as valid UTF-8: each byte that does not belong to a well-formed character (a stray
// continuation byte, a cut or overlong sequence, a surrogate) becomes U+FFFD, as decoders
// replace them. A model's tokens are bytes, and text drawn at a high temperature need not be
// characters; what reaches a host must be.
std::string validUtf8(std::string_view bytes);

}  // namespace vozeraz
