#include "speech/whisper/agreed_text.hpp"

#include <algorithm>

namespace vozeraz {

void AgreedText::offer(std::span<const int> guess, bool complete) {
  if (guessed_) {
    const std::size_t shared =
        static_cast<std::size_t>(std::mismatch(guess.begin(), guess.end(), guess_.begin(), guess_.end()).first -
                                 guess.begin());
    // The last shared word is whole where the next token of both decodings starts another word
    // (or the decoding before ends there), or where the latest ended the text after sharing all
    // of the one before.
    const auto wordEndsAt = [&](std::size_t at) {
      return at < guess.size() && startsWord_(guess[at]) && (at >= guess_.size() || startsWord_(guess_[at]));
    };
    std::size_t end = shared;
    if (!(end == guess.size() && end == guess_.size() && complete))
      while (end > 0 && !wordEndsAt(end)) --end;
    committed_.insert(committed_.end(), guess.begin(), guess.begin() + static_cast<std::ptrdiff_t>(end));
    guess = guess.subspan(end);
  }
  guess_.assign(guess.begin(), guess.end());
  guessed_ = true;
}

std::vector<int> AgreedText::shown() const {
  std::vector<int> tokens = committed_;
  tokens.insert(tokens.end(), guess_.begin(), guess_.end());
  return tokens;
}

void AgreedText::clear() {
  committed_.clear();
  guess_.clear();
  guessed_ = false;
}

}  // namespace vozeraz
