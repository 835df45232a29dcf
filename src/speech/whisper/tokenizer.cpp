#include "speech/whisper/tokenizer.hpp"

#include <array>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "speech/whisper/safetensors.hpp"
#include "speech/whisper/whisper_config.hpp"

namespace vozeraz {
namespace {

// GPT-2's byte-level alphabet: each byte is written as one printable character, bytes that are
// printable as themselves and the others as the characters from U+0100 on, in order. This is
// the inverse: from a character's code point to its byte, or -1.
std::array<int, 324> byteOfCodePoint() {
  std::array<int, 324> inverse;
  inverse.fill(-1);
  int next = 256;
  for (int byte = 0; byte < 256; ++byte) {
    const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
    inverse[printable ? byte : next++] = byte;
  }
  return inverse;
}

// The bytes a vocabulary entry stands for; false when it holds a character outside the alphabet.
bool decodeEntry(const std::string& entry, const std::array<int, 324>& inverse, std::string& bytes) {
  for (std::size_t i = 0; i < entry.size();) {
    const auto lead = static_cast<unsigned char>(entry[i]);
    unsigned codePoint = lead;
    std::size_t length = 1;
    if (lead >= 0xC0 && lead < 0xE0 && i + 1 < entry.size()) {
      codePoint = ((lead & 0x1F) << 6) | (static_cast<unsigned char>(entry[i + 1]) & 0x3F);
      length = 2;
    } else if (lead >= 0x80) {
      return false;
    }
    if (codePoint >= inverse.size() || inverse[codePoint] < 0) return false;
    bytes.push_back(static_cast<char>(inverse[codePoint]));
    i += length;
  }
  return true;
}

}  // namespace

Tokenizer::Tokenizer(const std::filesystem::path& folder) {
  const std::filesystem::path vocabularyFile = folder / "vocab.json";
  const nlohmann::json vocabulary = readModelJson(vocabularyFile);
  const nlohmann::json added = readModelJson(folder / "added_tokens.json");
  static const std::array<int, 324> inverse = byteOfCodePoint();
  int largest = -1;
  for (const auto& [entry, id] : vocabulary.items()) {
    if (!id.is_number_integer() || id < 0 || id > 1 << 20)
      throw ModelFileError(vocabularyFile.string() + " is damaged: " + entry + " has no usable id");
    const int index = id.get<int>();
    if (index >= static_cast<int>(bytes_.size())) bytes_.resize(index + 1);
    if (!decodeEntry(entry, inverse, bytes_[index]))
      throw ModelFileError(vocabularyFile.string() + " is damaged: an entry is not byte-level text");
    largest = std::max(largest, index);
  }
  firstSpecial_ = std::numeric_limits<int>::max();
  for (const auto& [name, id] : added.items()) {
    if (!id.is_number_integer() || id < 0 || id > 1 << 20) continue;
    specials_[name] = id.get<int>();
    firstSpecial_ = std::min(firstSpecial_, id.get<int>());
  }
  if (largest < 0 || specials_.empty()) throw ModelFileError("the model's vocabulary in " + folder.string() + " is empty");
}

const std::string& Tokenizer::bytesOf(int token) const {
  static const std::string none;
  if (token < 0 || token >= firstSpecial_ || token >= static_cast<int>(bytes_.size())) return none;
  return bytes_[token];
}

std::string Tokenizer::text(std::span<const int> tokens) const {
  std::string joined;
  for (const int token : tokens) joined += bytesOf(token);
  return joined;
}

int Tokenizer::special(const std::string& name) const {
  const auto found = specials_.find(name);
  return found == specials_.end() ? -1 : found->second;
}

}  // namespace vozeraz
