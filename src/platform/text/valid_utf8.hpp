#pragma once

#include <string>
#include <string_view>

namespace vozeraz {

// `bytes` as valid UTF-8: each ill-formed part (a stray continuation byte, the start of a
// character cut short, each byte of an overlong form or a surrogate) becomes one U+FFFD, as
// ICU's decoder finds them. A model's tokens are bytes, and text drawn at a high temperature need not be
// characters; what reaches a host must be.
std::string validUtf8(std::string_view bytes);

}  // namespace vozeraz
