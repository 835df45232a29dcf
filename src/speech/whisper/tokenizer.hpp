#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace vozeraz {

// A Whisper model's byte-level BPE vocabulary (vocab.json, with the special tokens of
// added_tokens.json): turns token ids back into UTF-8 text. Read-only after construction: any
// thread.
class Tokenizer {
 public:
  // Throws ModelFileError when a file is missing or damaged.
  explicit Tokenizer(const std::filesystem::path& folder);

  // The text of the ordinary tokens among `tokens`, special ones left out. A character cut
  // between tokens is whole once the tokens that complete it are in `tokens` too.
  std::string text(std::span<const int> tokens) const;

  // The bytes one ordinary token stands for; empty for a special one or an unknown id.
  const std::string& bytesOf(int token) const;

  // The id of a special token ("<|en|>"), or -1.
  int special(const std::string& name) const;

  // Whether the token is one of the special ones (<|endoftext|> and after).
  bool isSpecial(int token) const { return token >= firstSpecial_; }

 private:
  std::vector<std::string> bytes_;  // by id
  std::map<std::string, int> specials_;
  int firstSpecial_ = 0;
};

}  // namespace vozeraz
