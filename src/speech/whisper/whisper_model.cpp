/*
 * Loads a Whisper model's tensors into pointers grouped by layer, as f32 or with the large
 * matrices exchanged for int8. The constructor reads the configuration, then asks file_ for each
 * tensor by name through matrix() and values(); matrix() also notes its requests in
 * matrixSources_. For int8, quantize() runs last and pairs those notes with the layers by
 * position, so both must list the matrices in the same order. The f32 pointers lead into file_ or
 * converted_ and last as long as the model.
 */
#include "speech/whisper/whisper_model.hpp"

#include <functional>
#include <numeric>
#include <stdexcept>

namespace vozeraz {

WhisperModel::WhisperModel(const std::filesystem::path& folder, WeightForm form)
    : folder_(folder), form_(form), config_(WhisperConfig::read(folder)), file_(folder / "model.safetensors") {
  const WhisperConfig& c = config_;
  const int width = c.modelWidth;
  // The three frames of the kernel are flattened into the input: with 80 mel bins, a row holds 240
  // values.
  conv1 = {.weight = matrix("model.encoder.conv1.weight", {width, c.melBins, 3}),
           .bias = values("model.encoder.conv1.bias", {width}), .inWidth = c.melBins * 3, .outWidth = width};
  conv2 = {.weight = matrix("model.encoder.conv2.weight", {width, width, 3}),
           .bias = values("model.encoder.conv2.bias", {width}), .inWidth = width * 3, .outWidth = width};
  // Positions go through values(), not matrix(): they stay f32 in both forms and are not noted for
  // quantize().
  audioPositions = values("model.encoder.embed_positions.weight", {c.audioPositions, width});
  for (int i = 0; i < c.encoderLayers; ++i) {
    const std::string layer = "model.encoder.layers." + std::to_string(i) + ".";
    // A braced list is evaluated left to right, so its order is the order in which the matrices
    // are noted. Moving a member means changing quantize() to match.
    encoderLayers.push_back({norm(layer + "self_attn_layer_norm"), attention(layer + "self_attn"),
                             norm(layer + "final_layer_norm"), linear(layer + "fc1", width, c.encoderFfnWidth),
                             linear(layer + "fc2", c.encoderFfnWidth, width)});
  }
  encoderNorm = norm("model.encoder.layer_norm");
  tokenEmbeddings = {.weight = matrix("model.decoder.embed_tokens.weight", {c.vocabularySize, width}),
                     .inWidth = width, .outWidth = c.vocabularySize};
  textPositions = values("model.decoder.embed_positions.weight", {c.textPositions, width});
  for (int i = 0; i < c.decoderLayers; ++i) {
    const std::string layer = "model.decoder.layers." + std::to_string(i) + ".";
    decoderLayers.push_back({norm(layer + "self_attn_layer_norm"), attention(layer + "self_attn"),
                             norm(layer + "encoder_attn_layer_norm"), attention(layer + "encoder_attn"),
                             norm(layer + "final_layer_norm"), linear(layer + "fc1", width, c.decoderFfnWidth),
                             linear(layer + "fc2", c.decoderFfnWidth, width)});
  }
  decoderNorm = norm("model.decoder.layer_norm");
  // Must come after the last push_back: quantize() takes the addresses of elements in the layer
  // vectors, which growth would move.
  if (form_ == WeightForm::int8) quantize();
}

void WhisperModel::quantize() {
  // In the order the constructor named them (matrixSources_).
  std::vector<LinearWeights*> layers{&conv1, &conv2};
  // The same order as attention() names them: query, key, value, out.
  const auto attention = [&](AttentionWeights& a) {
    for (LinearWeights* w : {&a.query, &a.key, &a.value, &a.out}) layers.push_back(w);
  };
  for (EncoderLayerWeights& layer : encoderLayers) {
    attention(layer.attention);
    layers.insert(layers.end(), {&layer.fc1, &layer.fc2});
  }
  layers.push_back(&tokenEmbeddings);
  for (DecoderLayerWeights& layer : decoderLayers) {
    attention(layer.selfAttention);
    attention(layer.crossAttention);
    layers.insert(layers.end(), {&layer.fc1, &layer.fc2});
  }
  // Each named matrix is its layer's: [outWidth, …] holding outWidth × inWidth values.
  const auto named = [&](std::size_t i) {
    // For a convolution of shape [384, 80, 3], 92160 values must equal 384 rows of 240. Sizes
    // alone are compared, so the order of equally shaped matrices, such as query and key, rests on
    // the two lists agreeing.
    const std::vector<std::int64_t>& shape = matrixSources_[i].second;
    const auto count = std::accumulate(shape.begin(), shape.end(), std::int64_t{1}, std::multiplies<>());
    return !shape.empty() && shape[0] == layers[i]->outWidth &&
           count == static_cast<std::int64_t>(layers[i]->outWidth) * layers[i]->inWidth;
  };
  // An encoder layer brings 6 matrices and a decoder layer 10, beside the two convolutions and the
  // embeddings: 4 layers of each make 2 + 24 + 1 + 40 = 67.
  if (layers.size() != matrixSources_.size()) throw std::logic_error("the model's matrices are not those it named");
  for (std::size_t i = 0; i < layers.size(); ++i)
    if (!named(i)) throw std::logic_error(matrixSources_[i].first + " is not the matrix of the layer it stands for");
  std::vector<MatrixToQuantize> matrices;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const LinearWeights& w = *layers[i];
    // Lets the f32 values be fetched on demand, also for a matrix whose weight is null. The
    // pointer returned may lie in scratch, so it holds only until scratch is next changed.
    matrices.push_back({w.weight, w.outWidth, w.inWidth, [this, i](std::vector<float>& scratch) {
                          const auto& [name, shape] = matrixSources_[i];
                          return floatValues(file_.tensor(name, shape), scratch).data();
                        }});
  }
  quantized_ = std::make_unique<QuantizedWeights>(file_.path(), folder_ / quantizedFileName, matrices);
  for (std::size_t i = 0; i < layers.size(); ++i) {
    // Results are taken by the index their matrix had in the request. The f32 pointer is then
    // cleared, leaving the layer with its int8 values and scales; the bias stays f32.
    layers[i]->quantized = (*quantized_)[i].values;
    layers[i]->scales = (*quantized_)[i].scales;
    layers[i]->weight = nullptr;
  }
  // Converting read every f32 matrix: their pages leave this process's memory (the file keeps
  // them; the few f32 tensors still used are read again from it when touched).
  if (quantized_->converted()) file_.releasePages();
}

// In int8 form this counts biases, norms and positions at most, since matrix() adds nothing to
// converted_ there. The int8 values are not included.
std::size_t WhisperModel::copiedBytes() const {
  std::size_t bytes = 0;
  for (const std::vector<float>& tensor : converted_) bytes += tensor.size() * sizeof(float);
  return bytes;
}

const std::string& WhisperModel::storeProblem() const {
  // Static because a reference is returned: it must outlive the call when there is no quantized_.
  static const std::string none;
  return quantized_ ? quantized_->problem() : none;
}

// A matrix the int8 form stands in for. In that form one the file does not hold as aligned f32
// (f16, bf16, or f32 at an odd offset) is read (converted) only while the int8 form is made, and
// not at all when it is kept: never a second copy of the model in memory.
const float* WhisperModel::matrix(const std::string& name, const std::vector<std::int64_t>& shape) {
  // Noted before the form is looked at, and once per call, so that the list matches the layers one
  // to one.
  matrixSources_.emplace_back(name, shape);
  if (form_ == WeightForm::int8) {
    // The tensor is looked up with its shape even if it cannot be read in place. The null then
    // returned is no failure: quantize() has a callback that reads the tensor when needed.
    const TensorView& tensor = file_.tensor(name, shape);
    return readsInPlace(tensor) ? reinterpret_cast<const float*>(tensor.bytes.data()) : nullptr;
  }
  return values(name, shape);
}

const float* WhisperModel::values(const std::string& name, const std::vector<std::int64_t>& shape) {
  std::vector<float> converted;
  const std::span<const float> found = floatValues(file_.tensor(name, shape), converted);
  // An empty vector means that the floats were found usable in the file itself, and nothing is
  // kept.
  if (converted.empty()) return found.data();
  // Moving a vector keeps its buffer, so this pointer stays good when converted_ grows later and
  // moves its elements.
  return converted_.emplace_back(std::move(converted)).data();
}

LinearWeights WhisperModel::linear(const std::string& name, int inWidth, int outWidth, bool withBias) {
  // The shape is rows first, the reverse of the parameters: fc1 from 384 to 1536 asks for [1536,
  // 384]. Without a bias, no such tensor is looked up.
  return {.weight = matrix(name + ".weight", {outWidth, inWidth}),
          .bias = withBias ? values(name + ".bias", {outWidth}) : nullptr, .inWidth = inWidth, .outWidth = outWidth};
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
