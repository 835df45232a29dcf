// Remote speakers told apart. For every pair of voices in a set (flite and espeak-ng voices, of
// close and of distant pitch), one call of 24 turns, each turn a sentence of one of the two in a
// fixed random order, labelled by one speaker book; prints the share of turns under their voice's
// label (the best one-to-one match of voices to labels), by pitch alone and with the voice
// signature. Then one voice whose pitch moves between turns: the share under its one label. And
// the signature distances the book's threshold was chosen from: one voice's sentences against
// each other, distinct voices against each other.
//
// usage: voice_bench [tune|held-out]
// The "tune" set's voices and sentences chose SpeakerBook::matchDistance; "held-out" ones never did.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/voice_report.hpp"
#include "support/test_audio.hpp"

using namespace vozeraz;
namespace fs = std::filesystem;

namespace {

struct Voice {
  std::string name;
  bool espeak;      // else flite
  std::string id;   // flite's voice name, or espeak-ng's
  int pitch = 50;   // espeak-ng only
};

constexpr std::size_t sentencesPerVoice = 12;
constexpr std::size_t turnsPerCall = 24;

// Lines of bench/voice-sentences.txt: the tune set reads the first twelve, the held-out set the
// last twelve.
std::vector<std::string> sentences(bool heldOut) {
  std::ifstream in(fs::path(VOZERAZ_SOURCE_DIR) / "bench/voice-sentences.txt");
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') all.push_back(line);
  const auto first = heldOut ? all.end() - sentencesPerVoice : all.begin();
  return {first, first + sentencesPerVoice};
}

std::vector<SegmentVoice> measure(const Voice& voice, const std::vector<std::string>& texts, const fs::path& folder) {
  std::vector<SegmentVoice> turns;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const fs::path wav = folder / (voice.name + "-" + std::to_string(i) + ".wav");
    if (voice.espeak) testing::speakWithEspeak(voice.id, texts[i], wav, voice.pitch);
    else testing::speak(voice.id, texts[i], wav);
    std::string error;
    const auto measured = measureVoice(wav.string(), error);
    if (!measured) throw std::runtime_error(error);
    turns.push_back(*measured);
  }
  return turns;
}

SegmentVoice withoutSignature(SegmentVoice voice) {
  voice.signature = {};
  return voice;
}

// The share of turns under their voice's label: the best assignment of distinct labels to the
// call's voices.
double labelledShare(const std::vector<std::size_t>& speakerOfTurn, const std::vector<std::string>& labels,
                     std::size_t voices) {
  std::vector<std::string> names = labels;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  while (names.size() < voices) names.push_back("(none " + std::to_string(names.size()) + ")");
  std::size_t best = 0;
  std::vector<std::size_t> pick(names.size());
  for (std::size_t i = 0; i < pick.size(); ++i) pick[i] = i;
  do {
    std::size_t right = 0;
    for (std::size_t t = 0; t < labels.size(); ++t) right += labels[t] == names[pick[speakerOfTurn[t]]];
    best = std::max(best, right);
  } while (std::next_permutation(pick.begin(), pick.end()));
  return static_cast<double>(best) / static_cast<double>(labels.size());
}

struct Shares {
  double pitchAlone;
  double withSignature;
};

// One call in which the voices take turns in a fixed random order, each voice's n-th turn its
// n-th sentence.
Shares call(const std::vector<const std::vector<SegmentVoice>*>& voices, unsigned seed,
           double matchDistance = SpeakerBook::defaultMatchDistance) {
  std::mt19937 order(seed);
  std::vector<std::size_t> speakerOfTurn, next(voices.size(), 0);
  SpeakerBook byPitch, bySignature(matchDistance);
  std::vector<std::string> pitchLabels, signatureLabels;
  while (speakerOfTurn.size() < turnsPerCall) {
    const std::size_t v = order() % voices.size();
    const SegmentVoice& turn = (*voices[v])[next[v]++ % sentencesPerVoice];
    speakerOfTurn.push_back(v);
    pitchLabels.push_back(byPitch.label(withoutSignature(turn)));
    signatureLabels.push_back(bySignature.label(turn));
  }
  return {labelledShare(speakerOfTurn, pitchLabels, voices.size()),
          labelledShare(speakerOfTurn, signatureLabels, voices.size())};
}

double medianPitch(const std::vector<SegmentVoice>& turns) {
  std::vector<double> pitches;
  for (const auto& turn : turns)
    if (turn.pitchHz) pitches.push_back(*turn.pitchHz);
  std::sort(pitches.begin(), pitches.end());
  return pitches.empty() ? 0 : pitches[pitches.size() / 2];
}

// Whether two voices' median pitches are close: the higher under 1.14 times the lower, so that
// whichever is heard first, the book's 14 % tolerance takes the other in by pitch alone.
bool closePitch(const std::vector<SegmentVoice>& a, const std::vector<SegmentVoice>& b) {
  const double pa = medianPitch(a), pb = medianPitch(b);
  return std::max(pa, pb) / std::min(pa, pb) < 1.14;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string set = argc > 1 ? argv[1] : "tune";
  if (set != "tune" && set != "held-out") {
    std::fprintf(stderr, "usage: voice_bench [tune|held-out]\n");
    return 2;
  }
  const bool heldOut = set == "held-out";
  const std::vector<Voice> voices =
      heldOut ? std::vector<Voice>{{"kal", false, "kal"},          {"m2", true, "en+m2"}, {"m4", true, "en+m4"},
                                   {"m7", true, "en+m7"},          {"f1", true, "en+f1"}, {"f3", true, "en+f3"},
                                   {"f5", true, "en+f5"},          {"croak", true, "en+croak"},
                                   {"klatt", true, "en+klatt"}}
              : std::vector<Voice>{{"rms", false, "rms"},  {"awb", false, "awb"},  {"kal16", false, "kal16"},
                                   {"slt", false, "slt"},  {"m1", true, "en+m1"}, {"m3", true, "en+m3"},
                                   {"f2", true, "en+f2"}, {"f4", true, "en+f4"}};
  const Voice moving = heldOut ? Voice{"m4", true, "en+m4"} : Voice{"m3", true, "en+m3"};
  const auto texts = sentences(heldOut);
  const fs::path folder = fs::temp_directory_path() / ("vozeraz-voice-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);

  std::map<std::string, std::vector<SegmentVoice>> turns;
  for (const Voice& voice : voices) turns[voice.name] = measure(voice, texts, folder);
  Voice low = moving, high = moving;
  low.name += "-low", low.pitch = 35;
  high.name += "-high", high.pitch = 65;
  const auto lowTurns = measure(low, texts, folder);
  const auto highTurns = measure(high, texts, folder);
  fs::remove_all(folder);

  std::printf("Remote speakers, %s set: %zu voices, %zu sentences each; calls of %zu turns\n", set.c_str(),
              voices.size(), sentencesPerVoice, turnsPerCall);
  std::printf("  %-8s %-8s %7s %7s   %-11s %-11s\n", "voice", "voice", "pitch", "pitch", "pitch alone", "signature");
  std::vector<double> pitchAll, signatureAll, pitchClose, signatureClose;
  for (std::size_t a = 0; a < voices.size(); ++a)
    for (std::size_t b = a + 1; b < voices.size(); ++b) {
      const auto& ta = turns[voices[a].name];
      const auto& tb = turns[voices[b].name];
      const Shares shares = call({&ta, &tb}, static_cast<unsigned>(a * 31 + b));
      const double ma = medianPitch(ta), mb = medianPitch(tb);
      const bool close = closePitch(ta, tb);
      std::printf("  %-8s %-8s %7.0f %7.0f   %10.0f%% %10.0f%%%s\n", voices[a].name.c_str(), voices[b].name.c_str(),
                  ma, mb, 100 * shares.pitchAlone, 100 * shares.withSignature, close ? "   close pitch" : "");
      pitchAll.push_back(shares.pitchAlone);
      signatureAll.push_back(shares.withSignature);
      if (close) {
        pitchClose.push_back(shares.pitchAlone);
        signatureClose.push_back(shares.withSignature);
      }
    }
  const auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0.0 : 100 * sum / static_cast<double>(v.size());
  };
  std::printf("  all %zu pairs: pitch alone %.1f %%, signature %.1f %% of turns under their voice's label\n",
              pitchAll.size(), mean(pitchAll), mean(signatureAll));
  std::printf("  %zu pairs of close pitch (the higher under 1.14 times the lower): pitch alone %.1f %%, signature %.1f %%\n",
              pitchClose.size(), mean(pitchClose), mean(signatureClose));

  std::vector<SegmentVoice> movingTurns;
  for (std::size_t i = 0; i < sentencesPerVoice; ++i) movingTurns.push_back(i % 2 ? highTurns[i] : lowTurns[i]);
  const Shares one = call({&movingTurns}, 7);
  std::printf("  one voice (%s) at espeak-ng pitch 35 and 65 in turn: pitch alone %.0f %%, signature %.0f %% under one label\n",
              moving.id.c_str(), 100 * one.pitchAlone, 100 * one.withSignature);

  std::vector<double> same, distinct;
  for (const Voice& a : voices)
    for (const Voice& b : voices)
      for (std::size_t i = 0; i < sentencesPerVoice; ++i)
        for (std::size_t j = 0; j < sentencesPerVoice; ++j) {
          if (a.name == b.name && i < j)
            same.push_back(voiceDistance(turns[a.name][i].signature, turns[a.name][j].signature));
          else if (a.name < b.name && i == j)
            distinct.push_back(voiceDistance(turns[a.name][i].signature, turns[b.name][j].signature));
        }
  std::sort(same.begin(), same.end());
  std::sort(distinct.begin(), distinct.end());
  const auto at = [](const std::vector<double>& v, double q) { return v[static_cast<std::size_t>(q * (v.size() - 1))]; };
  std::printf("  signature distance between sentences: one voice median %.3f, 95th percentile %.3f, max %.3f;"
              " distinct voices min %.3f, 5th percentile %.3f, median %.3f (book threshold %.2f with pitch)\n",
              at(same, 0.5), at(same, 0.95), same.back(), distinct.front(), at(distinct, 0.05), at(distinct, 0.5),
              SpeakerBook::defaultMatchDistance);

  // The threshold's sweep: every pair's call, and the moving voice, at each distance.
  std::printf("  threshold sweep (all pairs / close pairs / one moving voice, signature):");
  for (const double threshold : {0.15, 0.2, 0.25, 0.3, 0.4, 0.5}) {
    std::vector<double> all, close;
    for (std::size_t a = 0; a < voices.size(); ++a)
      for (std::size_t b = a + 1; b < voices.size(); ++b) {
        const auto& ta = turns[voices[a].name];
        const auto& tb = turns[voices[b].name];
        const double share = call({&ta, &tb}, static_cast<unsigned>(a * 31 + b), threshold).withSignature;
        all.push_back(share);
        if (closePitch(ta, tb)) close.push_back(share);
      }
    std::printf(" %.2f: %.1f/%.1f/%.0f %%;", threshold, mean(all), mean(close),
                100 * call({&movingTurns}, 7, threshold).withSignature);
  }
  std::printf("\n");
  return 0;
}
