#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "speech/whisper/kernels.hpp"
#include "speech/whisper/quantized_weights.hpp"
#include "speech/whisper/safetensors.hpp"
#include "speech/whisper/whisper_config.hpp"

namespace vozeraz {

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

// How the large matrices are held: as the model's file has them (f32), or as int8 rows with a
// scale each, 4 to 7 times faster to multiply and a quarter of the memory.
enum class WeightForm { f32, int8 };

// A Whisper model's weights as the Hugging Face hub holds them (model.safetensors beside
// config.json and generation_config.json), every tensor checked against the configuration's
// shapes. f32 tensors are read where they lie in the mapped file; f16 and bf16 ones are
// converted once. With WeightForm::int8, every Linear layer's weights, the convolutions' and the
// token embeddings are read from their int8 form, kept beside the model's file as
// vozeraz-int8.weights (QuantizedWeights; made on first use, and again whenever the model's file
// changes or the store is damaged); the other tensors stay f32. One read-only copy serves every
// channel of a session: any thread.
class WhisperModel {
 public:
  // Throws ModelFileError (a missing or damaged file, a tensor of another shape, another
  // architecture).
  explicit WhisperModel(const std::filesystem::path& folder, WeightForm form = WeightForm::int8);

  const WhisperConfig& config() const { return config_; }
  const std::filesystem::path& folder() const { return folder_; }
  WeightForm form() const { return form_; }
  // Why the int8 form could not be kept beside the model (it was then made in memory, at each
  // start); empty when it was, or for f32.
  const std::string& storeProblem() const;
  // The bytes of the tensors copied out of the file, which this model holds beside it.
  std::size_t copiedBytes() const;

  // The file the int8 form is kept in, in the model's folder.
  static constexpr const char* quantizedFileName = "vozeraz-int8.weights";

  // Encoder: two convolutions (kernel 3; the second of stride 2), positions, layers, a norm.
  LinearWeights conv1;  // [width × melBins·3]: the convolution as a product over 3 frames
  LinearWeights conv2;  // [width × width·3]
  const float* audioPositions = nullptr;  // [audioPositions × width]
  std::vector<EncoderLayerWeights> encoderLayers;
  NormWeights encoderNorm;

  // Decoder: token embeddings (also the output projection: [vocabularySize × width], no bias),
  // positions, layers, a norm.
  LinearWeights tokenEmbeddings;
  const float* textPositions = nullptr;    // [textPositions × width]
  std::vector<DecoderLayerWeights> decoderLayers;
  NormWeights decoderNorm;

 private:
  const float* values(const std::string& name, const std::vector<std::int64_t>& shape);
  const float* matrix(const std::string& name, const std::vector<std::int64_t>& shape);
  LinearWeights linear(const std::string& name, int inWidth, int outWidth, bool withBias = true);
  NormWeights norm(const std::string& name);
  void quantize();
  AttentionWeights attention(const std::string& name);

  std::filesystem::path folder_;
  WeightForm form_;
  WhisperConfig config_;
  SafetensorsFile file_;
  // The tensors copied out of the file: not f32 there, or at an offset floats may not be read from.
  std::vector<std::vector<float>> converted_;
  // The matrices' tensors, in the order named: the int8 form's source.
  std::vector<std::pair<std::string, std::vector<std::int64_t>>> matrixSources_;
  std::unique_ptr<QuantizedWeights> quantized_;
};

}  // namespace vozeraz
