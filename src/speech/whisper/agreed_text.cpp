#include "speech/whisper/agreed_text.hpp"

#include <algorithm>

namespace vozeraz {

void AgreedText::offer(std::span<const int> guess, bool complete) {
  if (guessed_) {
    const std::size_t shared =
        static_cast<std::size_t>(std::mismatch(guess.begin(), guess.end(), guess_.begin(), guess_.end()).first -
                                 guess.begin());
    // The last shared word is whole where the next token starts another word, or where both
    // decodings ended the text there.
    std::size_t end = shared;
    if (!(end == guess.size() && end == guess_.size() && complete))
      while (end > 0 && !(end < guess.size() && startsWord_(guess[end]))) --end;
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
