#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vozeraz {

// A JSON object from a file of a model's folder; throws ModelFileError when it is missing or is
// not one.
nlohmann::json readModelJson(const std::filesystem::path& file);

// What a Whisper model's folder says of it (config.json and generation_config.json, as the
// Hugging Face hub holds them), checked: another architecture, or sizes the engine cannot run,
// throw ModelFileError naming the file.
struct WhisperConfig {
  int modelWidth = 0;        // d_model
  int encoderLayers = 0;
  int decoderLayers = 0;
  int encoderHeads = 0;
  int decoderHeads = 0;
  int encoderFfnWidth = 0;
  int decoderFfnWidth = 0;
  int vocabularySize = 0;
  int melBins = 0;           // 80, or 128 for large-v3
  int audioPositions = 0;    // encoder frames of a 30 s window: 1500
  int textPositions = 0;     // decoder positions: 448

  // The special tokens (generation_config.json).
  int endOfText = 0;
  int startOfTranscript = 0;
  int transcribe = 0;
  int noTimestamps = 0;
  int noSpeech = 0;
  int startOfPrevious = 0;
  int firstTimestamp = 0;  // <|0.00|>; each next one is 0.02 s later
  bool multilingual = false;
  std::map<std::string, int> languages;  // "en" → <|en|>
  std::vector<int> suppressTokens;       // never written
  std::vector<int> beginSuppressTokens;  // not written first
  // The decoder's cross-attention heads that follow the audio word by word, as (layer, head):
  // generation_config.json's alignment_heads, else every head of the last half of the layers.
  std::vector<std::pair<int, int>> alignmentHeads;

  static WhisperConfig read(const std::filesystem::path& folder);
};

}  // namespace vozeraz
