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

bool EnglishWriter::isNumberWord(const Token& token) const {
  return !token.mark && !token.written && numbers_.isNumberWord(token.text);
}

// The longest span from `i`, of at most `longest` tokens, that is one number as the rules spell
// it, with an "and" inside it as in "one hundred and five"; nothing when none starts at `i`.
std::optional<EnglishWriter::SpelledSpan> EnglishWriter::numberAt(const std::vector<Token>& tokens, std::size_t i,
                                                                  std::size_t longest) {
  if (!numbers_.available() || i >= tokens.size() || !isNumberWord(tokens[i])) return std::nullopt;
  std::size_t end = i + 1;
  while (end < tokens.size() && end - i < longest &&
         (isNumberWord(tokens[end]) ||
          (tokens[end].text == "and" && end + 1 < tokens.size() && isNumberWord(tokens[end + 1]))))
    ++end;
  for (std::size_t last = end; last > i; --last) {
    if (tokens[last - 1].text == "and") continue;
    std::string spelled;
    for (std::size_t k = i; k < last; ++k)
      if (tokens[k].text != "and") appendJoined(spelled, tokens[k].text);
    if (const auto value = numbers_.parse(spelled)) return SpelledSpan{*value, last - i};
  }
  return std::nullopt;
}

// The minutes of a clock time or the last two digits of a year from `i`: "oh five" (5), or a
// spelled number from 10 to `highest` ("thirty", "forty five").
std::optional<EnglishWriter::SpelledSpan> EnglishWriter::minutesAt(const std::vector<Token>& tokens, std::size_t i,
                                                                   std::int64_t highest) {
  if (i < tokens.size() && tokens[i].text == "oh") {
    const auto digit = numberAt(tokens, i + 1, 1);
    if (digit && digit->value >= 1 && digit->value <= 9) return SpelledSpan{digit->value, 2};
    return std::nullopt;
  }
  const auto minutes = numberAt(tokens, i, 2);
  if (minutes && minutes->value >= 10 && minutes->value <= highest) return minutes;
  return std::nullopt;
}

namespace {

std::string twoDigits(std::int64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); }

const std::array<std::string_view, 12> months{"january", "february", "march",     "april",   "may",      "june",
                                               "july",    "august",   "september", "october", "november", "december"};

// Ordinal words of the days of a month, in order from "first".
const std::array<std::string_view, 31> dayOrdinals{
    "first",        "second",       "third",        "fourth",        "fifth",        "sixth",          "seventh",
    "eighth",       "ninth",        "tenth",        "eleventh",      "twelfth",      "thirteenth",     "fourteenth",
    "fifteenth",    "sixteenth",    "seventeenth",  "eighteenth",    "nineteenth",   "twentieth",      "twenty first",
    "twenty second", "twenty third", "twenty fourth", "twenty fifth", "twenty sixth", "twenty seventh", "twenty eighth",
    "twenty ninth", "thirtieth",    "thirty first"};

// The words that, before "may" or "march", make them a month rather than a verb.
const std::unordered_set<std::string_view> beforeAMonth{"on", "of", "in", "by", "since", "until", "from", "before",
                                                       "after", "till"};

// The words that, before an hour and "oh" and a digit ("at two oh five"), make it a time rather
// than a room or a course ("room two oh four").
const std::unordered_set<std::string_view> beforeATime{"at", "by", "until", "till", "from", "before", "after",
                                                      "around", "about", "since", "to"};

// Money said with its unit. Pounds are left out: "ten pounds" is as often a weight.
struct Currency {
  std::string_view one, many, symbol, cents;
};
constexpr std::array<Currency, 2> currencies{{{"dollar", "dollars", "$", "cents"}, {"euro", "euros", "\u20AC", "cents"}}};

bool isCurrency(std::string_view word) {
  return std::any_of(currencies.begin(), currencies.end(),
                     [word](const Currency& c) { return word == c.one || word == c.many; });
}

}  // namespace

// Years, clock times, dates and money, each where its words leave no doubt. Runs before
// writeNumbers(), which writes what is left; what is written here is one written token.
void EnglishWriter::writeSpokenForms(std::vector<Token>& tokens) {
  if (!numbers_.available()) return;
  const auto replace = [&tokens](std::size_t i, std::size_t length, std::string written) {
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i), tokens.begin() + static_cast<std::ptrdiff_t>(i + length));
    tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(i), Token{std::move(written), false, true});
  };
  const auto text = [&tokens](std::size_t i) -> std::string_view {
    return i < tokens.size() && !tokens[i].mark && !tokens[i].written ? std::string_view(tokens[i].text) : "";
  };
  // Whether the token at `i` goes on a number, which then is not the form read so far.
  const auto moreNumber = [this, &text](std::size_t i) { return numbers_.isNumberWord(text(i)) || text(i) == "and"; };
  // Whether what follows at `i` makes the number before it a count or an amount, not a time.
  const auto countFollows = [&moreNumber, &text](std::size_t i) {
    return moreNumber(i) || text(i) == "percent" || isCurrency(text(i));
  };
  // Whether a number word comes right before `i`: then `i` is inside a list or a longer number.
  const auto numberBefore = [this, &text](std::size_t i) { return i > 0 && numbers_.isNumberWord(text(i - 1)); };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].mark || tokens[i].written) continue;
    // "half past two", "quarter past ten", "a quarter to ten".
    {
      const std::size_t at = text(i) == "a" && text(i + 1) == "quarter" ? i + 1 : i;
      const bool half = text(at) == "half", quarter = text(at) == "quarter";
      if ((half || quarter) && (text(at + 1) == "past" || (quarter && text(at + 1) == "to"))) {
        const auto hour = numberAt(tokens, at + 2, 1);
        if (hour && hour->value >= 1 && hour->value <= 12 && !countFollows(at + 3)) {
          std::int64_t h = hour->value, minutes = half ? 30 : 15;
          if (text(at + 1) == "to") {
            h = h == 1 ? 12 : h - 1;
            minutes = 45;
          }
          replace(i, at + 3 - i, std::to_string(h) + ":" + twoDigits(minutes));
          continue;
        }
      }
    }
    // A month and the ordinal of its day: "march third", "june twenty first".
    if (const auto month = std::find(months.begin(), months.end(), text(i)); month != months.end()) {
      // "may" opens questions too ("may first time buyers apply"); "march" rarely does.
      const bool verbToo = *month == "may" || *month == "march";
      if (!verbToo || (i == 0 && *month == "march") || (i > 0 && beforeAMonth.count(text(i - 1)))) {
        for (std::size_t day = dayOrdinals.size(); day > 0; --day) {
          const std::string_view ordinal = dayOrdinals[day - 1];
          const bool twoWords = ordinal.find(' ') != std::string_view::npos;
          const std::string spoken = twoWords ? std::string(text(i + 1)) + " " + std::string(text(i + 2))
                                              : std::string(text(i + 1));
          if (spoken != ordinal) continue;
          std::string name(*month);
          name[0] = static_cast<char>(name[0] - 'a' + 'A');
          replace(i, twoWords ? 3 : 2, name + " " + std::to_string(day));
          break;
        }
        if (tokens[i].written) continue;
      }
    }
    const auto first = numberAt(tokens, i, 1);
    if (!first) continue;
    const bool listed = numberBefore(i);
    // A year: "nineteen ninety nine", "twenty twenty four", "nineteen oh five", "eighteen hundred".
    if (first->value >= 18 && first->value <= 20 && !listed) {
      if (text(i + 1) == "hundred" && !countFollows(i + 2)) {
        replace(i, 2, std::to_string(first->value * 100));
        continue;
      }
      const auto rest = minutesAt(tokens, i + 1, 99);
      const std::size_t after = i + 1 + (rest ? rest->length : 0);
      if (rest && !countFollows(after)) {
        replace(i, after - i, std::to_string(first->value) + twoDigits(rest->value));
        continue;
      }
    }
    // A clock time: "ten thirty", "eleven forty five", "at two oh five".
    if (first->value >= 1 && first->value <= 12 && !listed) {
      const auto minutes = minutesAt(tokens, i + 1, 59);
      const std::size_t after = i + 1 + (minutes ? minutes->length : 0);
      const bool oh = text(i + 1) == "oh";
      if (minutes && !countFollows(after) && (!oh || (i > 0 && beforeATime.count(text(i - 1))))) {
        replace(i, after - i, std::to_string(first->value) + ":" + twoDigits(minutes->value));
        continue;
      }
    }
    // Money: "five dollars", "one dollar and fifty cents", "ten euros".
    auto amount = numberAt(tokens, i, tokens.size());
    // "twelve hundred dollars": hundreds counted past ten, as people say amounts.
    if (amount->value > 10 && amount->value < 100 && text(i + amount->length) == "hundred") {
      amount->value *= 100;
      amount->length += 1;
    }
    for (const Currency& currency : currencies) {
      const std::size_t unit = i + amount->length;
      if (text(unit) != (amount->value == 1 ? currency.one : currency.many)) continue;
      std::size_t end = unit + 1;
      std::string written = std::string(currency.symbol) + std::to_string(amount->value);
      const std::size_t centsAt = text(end) == "and" ? end + 1 : end;
      if (const auto cents = numberAt(tokens, centsAt, 2);
          cents && cents->value >= 1 && cents->value <= 99 && text(centsAt + cents->length) == currency.cents) {
        written += "." + twoDigits(cents->value);
        end = centsAt + cents->length + 1;
      }
      replace(i, end - i, std::move(written));
      break;
    }
  }
}

void EnglishWriter::writeNumbers(std::vector<Token>& tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto number = numberAt(tokens, i, tokens.size());
    if (!number) continue;
    const std::size_t last = i + number->length;
    const bool percent = last < tokens.size() && tokens[last].text == "percent";
    if (number->value >= 10 || percent) {
      Token written{std::to_string(number->value) + (percent ? "%" : ""), false, true};
      tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i),
                   tokens.begin() + static_cast<std::ptrdiff_t>(last + (percent ? 1 : 0)));
      tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(i), std::move(written));
    } else {
      i = last - 1;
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
  writeSpokenForms(all);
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
