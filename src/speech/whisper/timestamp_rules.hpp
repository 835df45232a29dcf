#pragma once

#include <span>

#include "speech/whisper/whisper_config.hpp"

namespace vozeraz {

// The rules that keep a Whisper decoding's timestamp tokens well-formed, applied to the logits of
// the next token after `written` (this window's tokens so far, without the prefix), by setting
// the forbidden ones to −∞: the text opens with a timestamp no later than 1 s; timestamps come in
// pairs (one ends a segment, the next begins the following one), so after a lone timestamp comes
// another or <|endoftext|>, after a pair text; they never go back in time; and when the
// timestamps together are likelier than any one text token, a timestamp comes.
void applyTimestampRules(std::span<float> logits, std::span<const int> written, const WhisperConfig& config);

// The seconds a timestamp token stands for, from the window's start.
constexpr double timestampSeconds(int token, const WhisperConfig& config) {
  return (token - config.firstTimestamp) * 0.02;
}

}  // namespace vozeraz
