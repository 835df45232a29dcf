/*
 * Turns a model folder's two JSON files into one checked WhisperConfig, from which WhisperModel
 * takes its tensor shapes. readModelJson() parses each file; WhisperConfig::read() takes the sizes
 * from config.json first, since the token ids of generation_config.json are bounded by the
 * vocabulary size found there. A required number that is missing or out of range stops the load,
 * while unusable entries in the optional lists are left out. JSON type errors reach the caller as
 * ModelFileError too.
 */
#include "speech/whisper/whisper_config.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/files/file_check.hpp"
#include "speech/whisper/safetensors.hpp"

namespace vozeraz {
nlohmann::json readModelJson(const std::filesystem::path& file) {
  if (const auto problem = fileProblem(file)) throw ModelFileError("the model's " + file.string() + ": " + *problem);
  std::ifstream in(file);
  if (!in) throw ModelFileError("cannot read the model's " + file.string());
  // With exceptions off, malformed text gives a discarded value, for which is_object() is false:
  // broken JSON and a valid array both end at the throw below.
  nlohmann::json value = nlohmann::json::parse(in, nullptr, false);
  if (!value.is_object()) throw ModelFileError(file.string() + " is not a JSON object");
  return value;
}

WhisperConfig WhisperConfig::read(const std::filesystem::path& folder) try {
  const std::filesystem::path configFile = folder / "config.json";
  const std::filesystem::path generationFile = folder / "generation_config.json";
  const nlohmann::json config = readModelJson(configFile);
  const nlohmann::json generation = readModelJson(generationFile);
  // value() falls back only when the key is absent, so a missing model_type reads as "" and is
  // refused. A key of another type throws a JSON exception, which the handler at the end
  // translates.
  if (config.value("model_type", "") != "whisper")
    throw ModelFileError(configFile.string() + " describes a model of type \"" + config.value("model_type", "") +
                         "\": the engine runs Whisper models");
  if (config.value("activation_function", "gelu") != "gelu")
    throw ModelFileError(configFile.string() + ": the activation " + config.value("activation_function", "") +
                         " is not one the engine runs");
  // Reads a required integer within low..high, both included. The JSON value is compared before it
  // is narrowed to int, so 2^40 is refused rather than cut to 0; 80.0 is refused as well, being no
  // integer.
  const auto number = [&](const nlohmann::json& from, const std::filesystem::path& file, const char* key, int low,
                          int high) {
    const auto found = from.find(key);
    if (found == from.end() || !found->is_number_integer() || *found < low || *found > high)
      throw ModelFileError(file.string() + " has no usable " + key);
    return found->get<int>();
  };
  WhisperConfig c;
  c.modelWidth = number(config, configFile, "d_model", 64, 4096);
  c.encoderLayers = number(config, configFile, "encoder_layers", 1, 64);
  c.decoderLayers = number(config, configFile, "decoder_layers", 1, 64);
  c.encoderHeads = number(config, configFile, "encoder_attention_heads", 1, 64);
  c.decoderHeads = number(config, configFile, "decoder_attention_heads", 1, 64);
  c.encoderFfnWidth = number(config, configFile, "encoder_ffn_dim", 64, 16384);
  c.decoderFfnWidth = number(config, configFile, "decoder_ffn_dim", 64, 16384);
  c.vocabularySize = number(config, configFile, "vocab_size", 51000, 52000);
  c.melBins = number(config, configFile, "num_mel_bins", 80, 128);
  // Low and high are equal: no other window length is accepted.
  c.audioPositions = number(config, configFile, "max_source_positions", 1500, 1500);
  c.textPositions = number(config, configFile, "max_target_positions", 32, 4096);
  // Each head takes an equal share of the width: 384 over 6 heads gives 64 each, while 1280 over
  // 12 leaves 8 and is refused. The lower bound of 1 on the heads keeps the division from being by
  // zero.
  if (c.modelWidth % c.encoderHeads != 0 || c.modelWidth % c.decoderHeads != 0)
    throw ModelFileError(configFile.string() + ": d_model is not a multiple of the heads");

  // These bounds need vocabularySize, so the sizes must be read before any token id.
  c.endOfText = number(generation, generationFile, "eos_token_id", 0, c.vocabularySize - 1);
  c.startOfTranscript = number(generation, generationFile, "decoder_start_token_id", 0, c.vocabularySize - 1);
  c.noTimestamps = number(generation, generationFile, "no_timestamps_token_id", 0, c.vocabularySize - 1);
  c.startOfPrevious = number(generation, generationFile, "prev_sot_token_id", 0, c.vocabularySize - 1);
  c.multilingual = generation.value("is_multilingual", false);
  // Both neighbours are derived before they are checked; the test on noTimestamps further down
  // keeps them in the vocabulary. 50363 gives 50364 and 50362, while 0 would give a noSpeech of -1
  // and is refused there.
  c.firstTimestamp = c.noTimestamps + 1;
  c.noSpeech = c.noTimestamps - 1;
  // Every token id read here indexes the embeddings: one outside the vocabulary is refused.
  const auto isToken = [&c](const nlohmann::json& id) {
    return id.is_number_integer() && id >= 0 && id < c.vocabularySize;
  };
  if (!isToken(c.startOfTranscript + 1)) throw ModelFileError(generationFile.string() + " has no usable transcribe token");
  c.transcribe = c.startOfTranscript + 1;
  if (const auto tasks = generation.find("task_to_id"); tasks != generation.end() && tasks->is_object() &&
                                                       tasks->contains("transcribe")) {
    if (!isToken(tasks->at("transcribe"))) throw ModelFileError(generationFile.string() + " has no usable transcribe token");
    c.transcribe = tasks->at("transcribe").get<int>();
  }
  if (c.noTimestamps < 1 || c.noTimestamps + 1 >= c.vocabularySize)
    throw ModelFileError(generationFile.string() + " has no usable no_timestamps_token_id");
  // The length test leaves at least one letter between the marks and keeps the unsigned size() - 4
  // from wrapping. An entry with an unusable id is skipped, and without the map languages stays
  // empty.
  if (const auto languages = generation.find("lang_to_id"); languages != generation.end() && languages->is_object())
    for (const auto& [token, id] : languages->items()) {
      // "<|en|>" → "en"
      if (token.size() > 4 && isToken(id)) c.languages[token.substr(2, token.size() - 4)] = id.get<int>();
    }
  // Both lists are optional and lenient: an entry such as -1 is dropped and the rest kept.
  for (const char* key : {"suppress_tokens", "begin_suppress_tokens"}) {
    auto& list = std::string(key) == "suppress_tokens" ? c.suppressTokens : c.beginSuppressTokens;
    if (const auto found = generation.find(key); found != generation.end() && found->is_array())
      for (const auto& id : *found)
        if (isToken(id)) list.push_back(id.get<int>());
  }
  if (const auto heads = generation.find("alignment_heads"); heads != generation.end() && heads->is_array())
    for (const auto& pair : *heads) {
      // The types are checked before the conversions below, which would throw on a string and so
      // refuse the whole model for one bad pair.
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer()) continue;
      const int layer = pair[0], head = pair[1];
      if (layer >= 0 && layer < c.decoderLayers && head >= 0 && head < c.decoderHeads) c.alignmentHeads.emplace_back(layer, head);
    }
  // Also reached when every listed pair was rejected. With 4 decoder layers of 6 heads this takes
  // layers 2 and 3, 12 pairs; with a single layer, 1 / 2 is 0 and that layer is used, so the list
  // is not empty on return.
  if (c.alignmentHeads.empty())
    for (int layer = c.decoderLayers / 2; layer < c.decoderLayers; ++layer)
      for (int head = 0; head < c.decoderHeads; ++head) c.alignmentHeads.emplace_back(layer, head);
  return c;
} catch (const nlohmann::json::exception& error) {  // a field of another type than the models have
  // The locals of read() are gone by now, but its parameter is still alive: the message can name
  // the folder, not which of the two files failed.
  throw ModelFileError("the model's configuration in " + folder.string() + " cannot be used: " + error.what());
}

}  // namespace vozeraz
