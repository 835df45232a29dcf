#include "speech/whisper/whisper_model.hpp"

namespace vozeraz {

WhisperModel::WhisperModel(const std::filesystem::path& folder)
    : folder_(folder), config_(WhisperConfig::read(folder)), file_(folder / "model.safetensors") {
  const WhisperConfig& c = config_;
  const int width = c.modelWidth;
  conv1Weight = values("model.encoder.conv1.weight", {width, c.melBins, 3});
  conv1Bias = values("model.encoder.conv1.bias", {width});
  conv2Weight = values("model.encoder.conv2.weight", {width, width, 3});
  conv2Bias = values("model.encoder.conv2.bias", {width});
  audioPositions = values("model.encoder.embed_positions.weight", {c.audioPositions, width});
  for (int i = 0; i < c.encoderLayers; ++i) {
    const std::string layer = "model.encoder.layers." + std::to_string(i) + ".";
    encoderLayers.push_back({norm(layer + "self_attn_layer_norm"), attention(layer + "self_attn"),
                             norm(layer + "final_layer_norm"), linear(layer + "fc1", width, c.encoderFfnWidth),
                             linear(layer + "fc2", c.encoderFfnWidth, width)});
  }
  encoderNorm = norm("model.encoder.layer_norm");
  tokenEmbeddings = values("model.decoder.embed_tokens.weight", {c.vocabularySize, width});
  textPositions = values("model.decoder.embed_positions.weight", {c.textPositions, width});
  for (int i = 0; i < c.decoderLayers; ++i) {
    const std::string layer = "model.decoder.layers." + std::to_string(i) + ".";
    decoderLayers.push_back({norm(layer + "self_attn_layer_norm"), attention(layer + "self_attn"),
                             norm(layer + "encoder_attn_layer_norm"), attention(layer + "encoder_attn"),
                             norm(layer + "final_layer_norm"), linear(layer + "fc1", width, c.decoderFfnWidth),
                             linear(layer + "fc2", c.decoderFfnWidth, width)});
  }
  decoderNorm = norm("model.decoder.layer_norm");
}

const float* WhisperModel::values(const std::string& name, const std::vector<std::int64_t>& shape) {
  std::vector<float> converted;
  const std::span<const float> found = floatValues(file_.tensor(name, shape), converted);
  if (converted.empty()) return found.data();
  return converted_.emplace_back(std::move(converted)).data();
}

LinearWeights WhisperModel::linear(const std::string& name, int inWidth, int outWidth, bool withBias) {
  return {values(name + ".weight", {outWidth, inWidth}), withBias ? values(name + ".bias", {outWidth}) : nullptr,
          inWidth, outWidth};
}

NormWeights WhisperModel::norm(const std::string& name) {
  const int width = config_.modelWidth;
  return {values(name + ".weight", {width}), values(name + ".bias", {width})};
}

AttentionWeights WhisperModel::attention(const std::string& name) {
  const int width = config_.modelWidth;
  return {linear(name + ".q_proj", width, width), linear(name + ".k_proj", width, width, false),
          linear(name + ".v_proj", width, width), linear(name + ".out_proj", width, width)};
}

}  // namespace vozeraz
