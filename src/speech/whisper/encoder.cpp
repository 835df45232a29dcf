/*
 * Turns one window's mel spectrogram into rows of audio features for the text decoder. Two
 * convolutions, each done as a matrix product over gathered neighbours, bring the frames to the
 * model's width and halve their number. Position rows are added, then the transformer layers
 * rewrite the same buffer in turn before a final norm.
 */
#include "speech/whisper/encoder.hpp"

#include <algorithm>

#include "speech/whisper/feed_forward.hpp"
#include "speech/whisper/kernels.hpp"
#include "speech/whisper/mel_front_end.hpp"

namespace vozeraz {
namespace {

// One pre-norm transformer block, in place on x [rows × width]: self-attention, then the MLP,
// each added to what it read.
void encoderBlock(const EncoderLayerWeights& layer, int heads, int rows, int width, std::vector<float>& x) {
  const std::size_t cells = static_cast<std::size_t>(rows) * width;
  std::vector<float> normed(cells), q(cells), k(cells), v(cells), mixed(cells), out(cells);
  // The norm goes to a buffer of its own because x must stay as it was for the sum after the
  // attention.
  kernels::layerNorm(x.data(), rows, width, layer.attentionNorm.gain, layer.attentionNorm.bias, normed.data());
  const AttentionWeights& a = layer.attention;
  kernels::linear(normed.data(), rows, a.query, q.data());
  kernels::linear(normed.data(), rows, a.key, k.data());
  kernels::linear(normed.data(), rows, a.value, v.data());
  kernels::attention(q.data(), width, k.data(), v.data(), width, rows, rows, heads, width / heads, false, 0,
                     mixed.data());
  kernels::linear(mixed.data(), rows, a.out, out.data());
  kernels::add(x.data(), out.data(), cells);
  addFeedForward(layer.mlpNorm, layer.fc1, layer.fc2, rows, width, x);
}

}  // namespace

std::vector<float> encodeAudio(const WhisperModel& model, std::span<const float> mel, int rows) {
  const WhisperConfig& c = model.config();
  const int width = c.modelWidth;
  // Zero or less means the full context; the cap keeps the read of the position rows below within
  // audioPositions.
  rows = rows <= 0 ? c.audioPositions : std::min(rows, c.audioPositions);
  constexpr int melFrames = MelFrontEnd::melFrames;
  const int frames = 2 * rows;
  const int bins = c.melBins;
  // conv1 (kernel 3, padding 1) as a product: row t holds mel[bin][t − 1 … t + 1], bin by bin.
  std::vector<float> columns(static_cast<std::size_t>(frames) * bins * 3, 0.0f);
  for (int t = 0; t < frames; ++t)
    for (int b = 0; b < bins; ++b)
      for (int k = 0; k < 3; ++k) {
        const int source = t + k - 1;
        // Neighbours outside the window stay 0, which is the padding. The bound is melFrames, not
        // frames, so in a shortened context the last row still sees the real frame after it.
        if (source >= 0 && source < melFrames)
          columns[(static_cast<std::size_t>(t) * bins + b) * 3 + k] = mel[static_cast<std::size_t>(b) * melFrames + source];
      }
  std::vector<float> first(static_cast<std::size_t>(frames) * width);
  kernels::linear(columns.data(), frames, model.conv1, first.data());
  kernels::gelu(first.data(), first.size());
  // conv2 (kernel 3, stride 2, padding 1): row t holds first[2t − 1 … 2t + 1], channel by channel.
  columns.assign(static_cast<std::size_t>(rows) * width * 3, 0.0f);
  for (int t = 0; t < rows; ++t)
    for (int k = 0; k < 3; ++k) {
      // Row 0 reads frames −1, 0 and 1, the first left at zero; row 1 reads 1, 2 and 3.
      const int source = 2 * t + k - 1;
      if (source < 0 || source >= frames) continue;
      const float* from = first.data() + static_cast<std::size_t>(source) * width;
      float* to = columns.data() + static_cast<std::size_t>(t) * width * 3 + k;
      for (int channel = 0; channel < width; ++channel) to[channel * 3] = from[channel];
    }
  std::vector<float> x(static_cast<std::size_t>(rows) * width);
  kernels::linear(columns.data(), rows, model.conv2, x.data());
  kernels::gelu(x.data(), x.size());
  kernels::add(x.data(), model.audioPositions, x.size());
  for (const EncoderLayerWeights& layer : model.encoderLayers) encoderBlock(layer, c.encoderHeads, rows, width, x);
  // Done in place, since nothing needs the values from before the norm any more.
  kernels::layerNorm(x.data(), rows, width, model.encoderNorm.gain, model.encoderNorm.bias, x.data());
  return x;
}

}  // namespace vozeraz
