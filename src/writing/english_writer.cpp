#include "writing/english_writer.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include "platform/text/ascii.hpp"
#include "platform/text/join.hpp"

namespace vozeraz {
namespace {

struct SpokenMark {
  std::string_view words;
  std::string_view mark;
};

// Longest first, so that "full stop" wins over a lone "stop".
constexpr std::array<SpokenMark, 8> spokenMarks{{{"exclamation point", "!"},
                                                  {"exclamation mark", "!"},
                                                  {"question mark", "?"},
                                                  {"full stop", "."},
                                                  {"semicolon", ";"},
                                                  {"period", "."},
                                                  {"comma", ","},
                                                  {"colon", ":"}}};

const std::unordered_set<std::string_view> questionWords{
    "what", "what's", "when", "where", "where's", "who", "who's", "whom", "whose", "why", "which", "how", "how's"};

const std::unordered_set<std::string_view> auxiliaryVerbs{
    "am",     "is",      "are",      "was",    "were",     "can",     "could",    "will",    "would",
    "shall",  "should",  "may",      "might",  "must",     "do",      "does",     "did",     "have",
    "has",    "had",     "isn't",    "aren't", "wasn't",   "weren't", "can't",    "couldn't", "won't",
    "wouldn't", "shouldn't", "don't", "doesn't", "didn't", "haven't", "hasn't", "hadn't"};

// What may follow an auxiliary verb that opens a question: its subject.
const std::unordered_set<std::string_view> subjects{
    "i",     "you",   "he",   "she",    "it",     "we",     "they",   "this",    "that",     "these",
    "those", "there", "the",  "a",      "an",     "my",     "your",   "his",     "her",      "our",
    "their", "its",   "anyone", "anybody", "someone", "somebody", "everyone", "everybody", "anything", "something"};

void capitalise(std::string& word) {
  if (!word.empty()) word[0] = asciiUpper(word[0]);
}

bool endsSentence(std::string_view mark) { return mark == "." || mark == "?" || mark == "!"; }

}  // namespace

EnglishWriter::EnglishWriter(const Locale& locale, std::shared_ptr<const NameBook> names, bool spokenPunctuation)
    : names_(std::move(names)), numbers_(locale), spokenPunctuation_(spokenPunctuation) {}

std::vector<EnglishWriter::Token> EnglishWriter::tokens(std::string_view text) const {
  std::vector<std::string> words;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<Token> out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    bool matched = false;
    if (spokenPunctuation_) {
      for (const SpokenMark& spoken : spokenMarks) {
        const bool twoWords = spoken.words.find(' ') != std::string_view::npos;
        if (twoWords && i + 1 < words.size() && words[i] + " " + words[i + 1] == spoken.words) {
          out.push_back({std::string(spoken.mark), true});
          ++i;
          matched = true;
        } else if (!twoWords && words[i] == spoken.words) {
          out.push_back({std::string(spoken.mark), true});
          matched = true;
        }
        if (matched) break;
      }
    }
    if (!matched) out.push_back({words[i]});
  }
  return out;
}

void EnglishWriter::writeNumbers(std::vector<Token>& tokens) {
  if (!numbers_.available()) return;
  auto isNumberWord = [this](const Token& t) { return !t.mark && !t.written && numbers_.isNumberWord(t.text); };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!isNumberWord(tokens[i])) continue;
    // The run of number words (and an "and" inside it, as in "one hundred and five") from i.
    std::size_t end = i + 1;
    while (end < tokens.size() && (isNumberWord(tokens[end]) || (tokens[end].text == "and" && end + 1 < tokens.size() &&
                                                                 isNumberWord(tokens[end + 1]))))
      ++end;
    // The longest span from i that is one number as the rules spell it.
    for (std::size_t last = end; last > i; --last) {
      if (tokens[last - 1].text == "and") continue;
      std::string spelled;
      for (std::size_t k = i; k < last; ++k)
        if (tokens[k].text != "and") appendJoined(spelled, tokens[k].text);
      const auto value = numbers_.parse(spelled);
      if (!value) continue;
      const bool percent = last < tokens.size() && tokens[last].text == "percent";
      if (*value >= 10 || percent) {
        Token number{std::to_string(*value) + (percent ? "%" : ""), false, true};
        tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i),
                     tokens.begin() + static_cast<std::ptrdiff_t>(last + (percent ? 1 : 0)));
        tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(i), std::move(number));
      } else {
        i = last - 1;
      }
      break;
    }
  }
}

void EnglishWriter::writeNames(std::vector<Token>& tokens) const {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].mark || tokens[i].written) continue;
    bool phrase = false;
    for (std::size_t length = std::min(names_->longestPhrase, tokens.size() - i); length >= 2 && !phrase; --length) {
      std::string key;
      bool plain = true;
      for (std::size_t k = i; k < i + length; ++k) {
        plain = plain && !tokens[k].mark && !tokens[k].written;
        key += (k > i ? " " : "") + tokens[k].text;
      }
      if (!plain) continue;
      const auto found = names_->phrases.find(key);
      if (found == names_->phrases.end()) continue;
      tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                   tokens.begin() + static_cast<std::ptrdiff_t>(i + length));
      tokens[i] = {found->second, false, true};
      phrase = true;
    }
    if (phrase) continue;
    std::string& word = tokens[i].text;
    if (word == "i" || word == "i'm" || word == "i'll" || word == "i've" || word == "i'd") {
      word[0] = 'I';
    } else if (const auto found = names_->words.find(word); found != names_->words.end()) {
      word = found->second;
    }
    tokens[i].written = true;
  }
}

bool EnglishWriter::isQuestion(const std::vector<Token>& tokens, std::size_t start) {
  if (start >= tokens.size() || tokens[start].mark) return false;
  const std::string first = asciiLowercase(tokens[start].text);
  if (questionWords.count(first)) return true;
  if (!auxiliaryVerbs.count(first) || start + 1 >= tokens.size()) return false;
  const std::string next = asciiLowercase(tokens[start + 1].text);
  // "do it now", "do this": an order, not a question ("does it work?" is one).
  if (first == "do" && (next == "it" || next == "this" || next == "that")) return false;
  return subjects.count(next) > 0;
}

std::string EnglishWriter::write(std::string_view words) {
  std::vector<Token> all = tokens(words);
  writeNumbers(all);
  writeNames(all);

  std::string out;
  bool capital = true;
  std::size_t sentenceStart = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    Token& token = all[i];
    if (token.mark) {
      if (out.empty()) continue;  // a mark before any word has nothing to attach to
      while (!out.empty() && (out.back() == ',' || out.back() == ';' || out.back() == ':')) out.pop_back();
      out += token.text;
      if (endsSentence(token.text)) {
        capital = true;
        sentenceStart = i + 1;
      }
      continue;
    }
    if (capital) capitalise(token.text);
    capital = false;
    appendJoined(out, token.text);
  }
  if (out.empty()) return out;
  while (out.back() == ',' || out.back() == ';' || out.back() == ':') out.pop_back();
  if (out.empty()) return out;
  if (out.back() != '.' && out.back() != '?' && out.back() != '!') out += isQuestion(all, sentenceStart) ? '?' : '.';
  return out;
}

}  // namespace vozeraz
