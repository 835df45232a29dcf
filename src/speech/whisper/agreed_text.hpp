#pragma once

#include <functional>
#include <span>
#include <vector>

namespace vozeraz {

// The text of an utterance under way as decodings of its growing audio see it, by the tokens:
// the words at the start of two decodings in a row are committed and never change (the next
// decoding starts after them); the rest is the latest decoding's guess. One thread.
class AgreedText {
 public:
  // `startsWord`: whether a token begins a word (its text starts with a blank).
  explicit AgreedText(std::function<bool(int)> startsWord) : startsWord_(std::move(startsWord)) {}

  // The latest decoding's tokens after the committed ones; `complete` when it ended the text
  // (<|endoftext|>), so that its last word is whole. Commits the whole words it shares with the
  // decoding before.
  void offer(std::span<const int> guess, bool complete);

  const std::vector<int>& committed() const { return committed_; }
  // The committed tokens, then the latest guess.
  std::vector<int> shown() const;
  void clear();

 private:
  std::function<bool(int)> startsWord_;
  std::vector<int> committed_;
  std::vector<int> guess_;
  bool guessed_ = false;  // a decoding came since the last clear
};

}  // namespace vozeraz
