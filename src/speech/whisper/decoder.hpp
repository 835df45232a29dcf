#pragma once

#include <span>
#include <vector>

#include "speech/whisper/whisper_model.hpp"

namespace vozeraz {

// The text decoder over one window's audio, for one channel: the cross-attention's keys and
// values of the audio (made once), and the self-attention's keys and values of every token fed
// so far, so that each new token costs one row. One thread at a time.
class TextDecoder {
 public:
  // `audio` is encodeAudio()'s output: rows of modelWidth (audioPositions, or fewer for a
  // shorter context).
  TextDecoder(const WhisperModel& model, std::span<const float> audio);

  // Feeds `tokens` at positions length() onwards (as one batch) and returns the logits that
  // follow the fed rows listed in `rows` (indices into `tokens`), vocabularySize each, in that
  // order. Throws ModelFileError when the tokens would pass the model's textPositions.
  // With `alignment`, it also gets the cross-attention scores (scaled, before the softmax) of the
  // model's alignment heads, in their order: one [tokens × audioRows()] matrix each.
  // Only the first `choosable` tokens' logits are computed (all when 0); the others are −∞: a
  // step that may not write the timestamps and special tokens after <|endoftext|> need not
  // compute them.
  std::vector<float> feed(std::span<const int> tokens, std::span<const int> rows,
                          std::vector<std::vector<float>>* alignment = nullptr, int choosable = 0);

  // Forgets the tokens after the first `tokens`, to feed others in their place.
  void rewind(int tokens);

  int length() const { return length_; }
  int audioRows() const { return audioRows_; }

 private:
  struct LayerCache {
    std::vector<float> audioKeys, audioValues;  // audioPositions × width
    std::vector<float> keys, values;            // textPositions × width, the first length_ rows used
  };

  const WhisperModel& model_;
  int audioRows_;
  int length_ = 0;
  std::vector<LayerCache> layers_;
};

}  // namespace vozeraz
