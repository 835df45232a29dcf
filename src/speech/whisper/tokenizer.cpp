#include "speech/whisper/tokenizer.hpp"

#include <array>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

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

// The key of two adjacent pieces in the merge ranks: the first's length, then both.
std::string pairKey(std::string_view first, std::string_view second) {
  std::string key;
  key.reserve(2 + first.size() + second.size());
  key.push_back(static_cast<char>(first.size() & 0xFF));
  key.push_back(static_cast<char>(first.size() >> 8));
  key.append(first).append(second);
  return key;
}

// The classes GPT-2's pre-tokenizer cuts text by.
enum class CharClass { letter, number, blank, other };

CharClass classOf(UChar32 c) {
  if (c < 0) return CharClass::other;  // a byte that is not UTF-8
  if (u_isUWhiteSpace(c)) return CharClass::blank;
  if (u_isalpha(c)) return CharClass::letter;
  if (U_GET_GC_MASK(c) & U_GC_N_MASK) return CharClass::number;
  return CharClass::other;
}

struct CodePoint {
  std::size_t offset;
  CharClass kind;
  UChar32 value;
};

// The pieces GPT-2's pattern cuts `text` into, in order:
//   's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
std::vector<std::string_view> pretokenize(std::string_view text) {
  std::vector<CodePoint> points;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t offset = i;
    UChar32 c;
    U8_NEXT(text.data(), i, text.size(), c);
    points.push_back({offset, classOf(c), c});
  }
  const std::size_t n = points.size();
  const auto offsetOf = [&](std::size_t k) { return k < n ? points[k].offset : text.size(); };
  std::vector<std::string_view> pieces;
  std::size_t k = 0;
  while (k < n) {
    std::size_t end = k;
    // A contraction.
    if (points[k].value == '\'' && k + 1 < n) {
      const UChar32 a = points[k + 1].value;
      const UChar32 b = k + 2 < n ? points[k + 2].value : 0;
      if (a == 's' || a == 't' || a == 'm' || a == 'd') end = k + 2;
      else if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) end = k + 3;
    }
    if (end == k) {
      // A run of one class, after an optional space.
      const std::size_t first = points[k].value == ' ' && k + 1 < n && points[k + 1].kind != CharClass::blank ? k + 1 : k;
      const CharClass kind = points[first].kind;
      if (kind != CharClass::blank) {
        end = first;
        while (end < n && points[end].kind == kind) ++end;
      } else {
        // Blanks: all of them at the end of the text or before more blanks; before anything else
        // all but the last, which goes with what follows (a single one stands alone).
        end = k;
        while (end < n && points[end].kind == CharClass::blank) ++end;
        if (end < n && end - k > 1) --end;
      }
    }
    pieces.push_back(text.substr(offsetOf(k), offsetOf(end) - offsetOf(k)));
    k = end;
  }
  return pieces;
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
  for (int id = 0; id < static_cast<int>(bytes_.size()) && id < firstSpecial_; ++id)
    if (!bytes_[id].empty()) ids_.emplace(bytes_[id], id);

  const std::filesystem::path mergesFile = folder / "merges.txt";
  std::ifstream merges(mergesFile);
  if (!merges) throw ModelFileError("the model's " + mergesFile.string() + ": not found");
  std::string line;
  int rank = 0;
  while (std::getline(merges, line)) {
    if (line.empty() || line.starts_with("#version")) continue;
    const std::size_t space = line.find(' ');
    std::string first, second;
    if (space == std::string::npos || !decodeEntry(line.substr(0, space), inverse, first) ||
        !decodeEntry(line.substr(space + 1), inverse, second))
      throw ModelFileError(mergesFile.string() + " is damaged: line " + std::to_string(rank + 2) + " is not a merge");
    mergeRanks_.emplace(pairKey(first, second), rank++);
  }
  if (merges.bad() || rank == 0) throw ModelFileError(mergesFile.string() + " is damaged: it holds no merges");
}

std::vector<int> Tokenizer::encodePiece(std::string_view piece) const {
  std::vector<std::string> symbols;
  for (const char byte : piece) symbols.emplace_back(1, byte);
  while (symbols.size() > 1) {
    int best = std::numeric_limits<int>::max();
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      const auto found = mergeRanks_.find(pairKey(symbols[i], symbols[i + 1]));
      if (found != mergeRanks_.end() && found->second < best) {
        best = found->second;
        at = i;
      }
    }
    if (best == std::numeric_limits<int>::max()) break;
    // Every occurrence of the best pair merges, left to right.
    const std::string first = symbols[at], second = symbols[at + 1];
    std::vector<std::string> merged;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      if (i + 1 < symbols.size() && symbols[i] == first && symbols[i + 1] == second) {
        merged.push_back(first + second);
        ++i;
      } else {
        merged.push_back(std::move(symbols[i]));
      }
    }
    symbols = std::move(merged);
  }
  std::vector<int> tokens;
  for (const std::string& symbol : symbols) {
    if (const auto found = ids_.find(symbol); found != ids_.end()) {
      tokens.push_back(found->second);
      continue;
    }
    for (const char byte : symbol)  // a vocabulary without the merge's result: its bytes one by one
      if (const auto single = ids_.find(std::string(1, byte)); single != ids_.end()) tokens.push_back(single->second);
  }
  return tokens;
}

std::vector<int> Tokenizer::encode(std::string_view text) const {
  std::vector<int> tokens;
  for (const std::string_view piece : pretokenize(text)) {
    const std::vector<int> pieceTokens = encodePiece(piece);
    tokens.insert(tokens.end(), pieceTokens.begin(), pieceTokens.end());
  }
  return tokens;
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
