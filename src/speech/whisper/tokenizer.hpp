#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vozeraz {

// A Whisper model's byte-level BPE vocabulary (vocab.json and merges.txt, with the special
// tokens of added_tokens.json): turns UTF-8 text into token ids (for prompts) and token ids back
// into text. Read-only after construction: any thread.
class Tokenizer {
 public:
  // Throws ModelFileError when a file is missing or damaged.
  explicit Tokenizer(const std::filesystem::path& folder);

  // The text of the ordinary tokens among `tokens`, special ones left out. A character cut
  // between tokens is whole once the tokens that complete it are in `tokens` too.
  std::string text(std::span<const int> tokens) const;

  // The ordinary tokens of `text`, as GPT-2's byte-level BPE splits it: the text cut into words,
  // numbers, marks and blanks (a word takes the blank before it), each piece's bytes merged by
  // the ranks of merges.txt. text() of the result is `text` again; special token names in it are
  // ordinary text.
  std::vector<int> encode(std::string_view text) const;

  // The bytes one ordinary token stands for; empty for a special one or an unknown id.
  const std::string& bytesOf(int token) const;

  // The id of a special token ("<|en|>"), or -1.
  int special(const std::string& name) const;

  // Whether the token is one of the special ones (<|endoftext|> and after).
  bool isSpecial(int token) const { return token >= firstSpecial_; }

 private:
  std::vector<int> encodePiece(std::string_view piece) const;

  std::vector<std::string> bytes_;  // by id
  std::unordered_map<std::string, int> ids_;  // an ordinary token's bytes → its id
  // A pair of adjacent pieces (their bytes, the first's length in front) → its merge's rank.
  std::unordered_map<std::string, int> mergeRanks_;
  std::map<std::string, int> specials_;
  int firstSpecial_ = 0;
};

}  // namespace vozeraz
