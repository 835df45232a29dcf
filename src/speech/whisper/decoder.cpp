/*
 * Runs the text side of the model step by step over one window of audio. The constructor projects
 * the audio into keys and values once for each layer; feed() then sends a batch of tokens through
 * the layers, writes their self-attention keys and values behind the earlier ones and moves
 * length_ on. rewind() lowers length_ and leaves the cached rows, which the next feed() overwrites
 * from there. The model is held by reference, so it must outlive the decoder.
 */
#include "speech/whisper/decoder.hpp"

#include <algorithm>
#include <limits>

#include "speech/whisper/feed_forward.hpp"
#include "speech/whisper/kernels.hpp"

namespace vozeraz {

TextDecoder::TextDecoder(const WhisperModel& model, std::span<const float> audio)
    : model_(model), audioRows_(static_cast<int>(audio.size() / model.config().modelWidth)) {
  const WhisperConfig& c = model.config();
  const int width = c.modelWidth;
  const std::size_t audioCells = static_cast<std::size_t>(audioRows_) * width;
  for (const DecoderLayerWeights& layer : model.decoderLayers) {
    LayerCache& cache = layers_.emplace_back();
    cache.audioKeys.resize(audioCells);
    cache.audioValues.resize(audioCells);
    const AttentionWeights& a = layer.crossAttention;
    kernels::linear(audio.data(), audioRows_, a.key, cache.audioKeys.data());
    kernels::linear(audio.data(), audioRows_, a.value, cache.audioValues.data());
    // Room for the model's full textPositions is made here, so feed() writes rows in place and
    // never grows the cache.
    cache.keys.resize(static_cast<std::size_t>(c.textPositions) * width);
    cache.values.resize(cache.keys.size());
  }
}

// A count above length_ changes nothing, since the rows beyond it hold no valid tokens; a negative
// one counts as 0.
void TextDecoder::rewind(int tokens) { length_ = std::clamp(tokens, 0, length_); }

std::vector<float> TextDecoder::feed(std::span<const int> tokens, std::span<const int> rows,
                                     std::vector<std::vector<float>>* alignment, int choosable) {
  const WhisperConfig& c = model_.config();
  const int width = c.modelWidth;
  const int count = static_cast<int>(tokens.size());
  // Checked before the cache is touched, so a throw leaves length_ and the cached rows as they
  // were.
  if (length_ + count > c.textPositions)
    throw ModelFileError("the text would pass the model's " + std::to_string(c.textPositions) + " positions");
  const std::size_t cells = static_cast<std::size_t>(count) * width;
  std::vector<float> x(cells);
  // Positions count from the start of the text, not of the batch: with 4 tokens already fed, the
  // third of this batch takes position row 6.
  for (int i = 0; i < count; ++i) {
    float* row = x.data() + static_cast<std::size_t>(i) * width;
    kernels::weightRow(model_.tokenEmbeddings, tokens[i], row);
    kernels::add(row, model_.textPositions + static_cast<std::size_t>(length_ + i) * width, width);
  }
  std::vector<float> normed(cells), q(cells), mixed(cells), out(cells);
  const int heads = c.decoderHeads;
  // What the caller's matrices held is replaced. They get their full size before the layers run,
  // because kept will point into them.
  if (alignment) alignment->assign(c.alignmentHeads.size(), std::vector<float>(static_cast<std::size_t>(count) * audioRows_));
  std::vector<float*> kept(heads);
  for (std::size_t l = 0; l < model_.decoderLayers.size(); ++l) {
    const DecoderLayerWeights& layer = model_.decoderLayers[l];
    LayerCache& cache = layers_[l];
    // Self-attention over the tokens so far and these, each seeing those before it.
    kernels::layerNorm(x.data(), count, width, layer.selfAttentionNorm.gain, layer.selfAttentionNorm.bias,
                       normed.data());
    const AttentionWeights& self = layer.selfAttention;
    // The new rows go straight into the cache behind the old ones, so the attention below finds
    // both in one block: with 4 tokens cached and 3 fed, 3 queries meet 7 keys.
    float* newKeys = cache.keys.data() + static_cast<std::size_t>(length_) * width;
    float* newValues = cache.values.data() + static_cast<std::size_t>(length_) * width;
    kernels::linear(normed.data(), count, self.query, q.data());
    kernels::linear(normed.data(), count, self.key, newKeys);
    kernels::linear(normed.data(), count, self.value, newValues);
    kernels::attention(q.data(), width, cache.keys.data(), cache.values.data(), width, count, length_ + count, heads,
                       width / heads, true, length_, mixed.data());
    kernels::linear(mixed.data(), count, self.out, out.data());
    kernels::add(x.data(), out.data(), cells);
    // Cross-attention over the window's audio.
    kernels::layerNorm(x.data(), count, width, layer.crossAttentionNorm.gain, layer.crossAttentionNorm.bias,
                       normed.data());
    const AttentionWeights& cross = layer.crossAttention;
    kernels::linear(normed.data(), count, cross.query, q.data());
    std::fill(kept.begin(), kept.end(), nullptr);
    bool keeps = false;
    // Each alignment head is a pair of layer and head. The pointers are set afresh for each layer,
    // and a head that is not listed stays null.
    for (std::size_t a = 0; alignment && a < c.alignmentHeads.size(); ++a)
      if (c.alignmentHeads[a].first == static_cast<int>(l)) {
        kept[c.alignmentHeads[a].second] = (*alignment)[a].data();
        keeps = true;
      }
    kernels::attention(q.data(), width, cache.audioKeys.data(), cache.audioValues.data(), width, count, audioRows_,
                       heads, width / heads, false, 0, mixed.data(), keeps ? kept.data() : nullptr);
    kernels::linear(mixed.data(), count, cross.out, out.data());
    kernels::add(x.data(), out.data(), cells);
    addFeedForward(layer.mlpNorm, layer.fc1, layer.fc2, count, width, x);
  }
  // Moved on only after the last layer, as each layer places its new rows by the old length.
  length_ += count;
  if (rows.empty()) return {};
  // The logits of the rows asked for: the final norm, then the token embeddings transposed.
  std::vector<float> picked(rows.size() * width);
  for (std::size_t r = 0; r < rows.size(); ++r)
    kernels::layerNorm(x.data() + static_cast<std::size_t>(rows[r]) * width, 1, width, model_.decoderNorm.gain,
                       model_.decoderNorm.bias, picked.data() + r * width);
  const int vocabulary = c.vocabularySize;
  // The copy lets outWidth be narrowed without changing the model. With a vocabulary of 100 and
  // choosable 60, 60 logits a row are computed and the last 40 stay at −∞.
  LinearWeights projection = model_.tokenEmbeddings;
  projection.outWidth = choosable > 0 ? std::min(choosable, vocabulary) : vocabulary;
  std::vector<float> logits(rows.size() * vocabulary, -std::numeric_limits<float>::infinity());
  std::vector<float> computed(rows.size() * projection.outWidth);
  kernels::linear(picked.data(), static_cast<int>(rows.size()), projection, computed.data());
  // Computed rows are packed at the narrowed width while the result keeps a full vocabulary per
  // row, so they are copied one by one.
  for (std::size_t r = 0; r < rows.size(); ++r)
    std::copy_n(computed.data() + r * projection.outWidth, projection.outWidth, logits.data() + r * vocabulary);
  return logits;
}

}  // namespace vozeraz
