#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "speech/whisper/safetensors.hpp"
#include "speech/whisper/whisper_config.hpp"

namespace vozeraz {

// A Linear layer: weight [outWidth × inWidth], bias [outWidth] or none.
struct LinearWeights {
  const float* weight = nullptr;
  const float* bias = nullptr;
  int inWidth = 0;
  int outWidth = 0;
};

struct NormWeights {
  const float* gain = nullptr;
  const float* bias = nullptr;
};

struct AttentionWeights {
  LinearWeights query, key, value, out;  // key has no bias
};

struct EncoderLayerWeights {
  NormWeights attentionNorm;
  AttentionWeights attention;
  NormWeights mlpNorm;
  LinearWeights fc1, fc2;
};

struct DecoderLayerWeights {
  NormWeights selfAttentionNorm;
  AttentionWeights selfAttention;
  NormWeights crossAttentionNorm;
  AttentionWeights crossAttention;
  NormWeights mlpNorm;
  LinearWeights fc1, fc2;
};

// A Whisper model's weights as the Hugging Face hub holds them (model.safetensors beside
// config.json and generation_config.json), every tensor checked against the configuration's
// shapes. f32 tensors are read where they lie in the mapped file; f16 and bf16 ones are
// converted once. One read-only copy serves every channel of a session: any thread.
class WhisperModel {
 public:
  // Throws ModelFileError (a missing or damaged file, a tensor of another shape, another
  // architecture).
  explicit WhisperModel(const std::filesystem::path& folder);

  const WhisperConfig& config() const { return config_; }
  const std::filesystem::path& folder() const { return folder_; }

  // Encoder: two convolutions (kernel 3; the second of stride 2), positions, layers, a norm.
  const float* conv1Weight = nullptr;  // [width × melBins × 3]
  const float* conv1Bias = nullptr;
  const float* conv2Weight = nullptr;  // [width × width × 3]
  const float* conv2Bias = nullptr;
  const float* audioPositions = nullptr;  // [audioPositions × width]
  std::vector<EncoderLayerWeights> encoderLayers;
  NormWeights encoderNorm;

  // Decoder: token embeddings (also the output projection), positions, layers, a norm.
  const float* tokenEmbeddings = nullptr;  // [vocabularySize × width]
  const float* textPositions = nullptr;    // [textPositions × width]
  std::vector<DecoderLayerWeights> decoderLayers;
  NormWeights decoderNorm;

 private:
  const float* values(const std::string& name, const std::vector<std::int64_t>& shape);
  LinearWeights linear(const std::string& name, int inWidth, int outWidth, bool withBias = true);
  NormWeights norm(const std::string& name);
  AttentionWeights attention(const std::string& name);

  std::filesystem::path folder_;
  WhisperConfig config_;
  SafetensorsFile file_;
  std::vector<std::vector<float>> converted_;  // the tensors that were not f32 in the file
};

}  // namespace vozeraz
