// `vozeraz --voice FILE...` as a user runs it: recordings labelled as the remote speakers of one
// call, with flite and espeak-ng voices.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>

#include "support/child_process.hpp"
#include "support/test_audio.hpp"

namespace vozeraz::testing {
namespace {

struct Report {
  std::vector<std::string> lines;
  int status;
};

Report voiceReport(const std::vector<std::string>& paths) {
  std::vector<std::string> arguments{"--voice"};
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  ChildProcess vozeraz(vozerazBinary(), arguments);
  auto lines = vozeraz.readAll();
  return {lines, vozeraz.wait()};
}

// "VOICE … pitch=P …" → P.
double pitchOf(const std::string& line) {
  std::smatch match;
  return std::regex_search(line, match, std::regex(" pitch=([0-9]+) ")) ? std::stod(match[1].str()) : 0;
}

// "VOICE speaker=N …" → N.
std::string speakerOf(const std::string& line) {
  std::smatch match;
  return std::regex_search(line, match, std::regex("^VOICE speaker=([1-4]) ")) ? match[1].str() : "?";
}

const std::vector<std::string> sentences{
    "The garden gate was painted a bright shade of green last spring.",
    "Please bring three large boxes of paper to the office on Monday.",
    "A cold wind blew across the harbor as the fishing boats returned.",
    "Our train leaves the central station at a quarter past seven.",
    "The children watched the fireworks from the top of the hill.",
    "He forgot his umbrella and walked home through the heavy rain.",
};

class VoiceReportTest : public ::testing::Test {
 protected:
  TemporaryFolder folder;
};

// Three men whose pitches lie within 14 % of each other (flite's rms and kal16, espeak-ng's m1):
// pitch alone gives two of them one label; their voices keep three apart, each across its turns.
TEST_F(VoiceReportTest, VoicesOfClosePitchGetTheirOwnLabels) {
  std::vector<std::string> paths;
  for (std::size_t turn = 0; turn < 6; ++turn) {
    const auto path = folder / ("turn" + std::to_string(turn) + ".wav");
    switch (turn % 3) {
      case 0: speak("rms", sentences[turn], path); break;
      case 1: speak("kal16", sentences[turn], path); break;
      case 2: speakWithEspeak("en+m1", sentences[turn], path); break;
    }
    paths.push_back(path.string());
  }
  const Report report = voiceReport(paths);
  ASSERT_EQ(report.lines.size(), 6u) << ::testing::PrintToString(report.lines);
  std::vector<std::string> speakers;
  for (std::size_t turn = 0; turn < 6; ++turn) {
    EXPECT_TRUE(std::regex_match(report.lines[turn],
                                 std::regex("VOICE speaker=[1-4] pitch=[0-9]+ voiced=[0-9]+\\.[0-9]{2} file=" + paths[turn])))
        << report.lines[turn];
    speakers.push_back(speakerOf(report.lines[turn]));
  }
  EXPECT_EQ(speakers, (std::vector<std::string>{"1", "2", "3", "1", "2", "3"})) << ::testing::PrintToString(report.lines);
  // What makes it a test of the signature: rms and m1 lie within the pitch tolerance.
  EXPECT_LT(std::abs(pitchOf(report.lines[2]) - pitchOf(report.lines[0])) / pitchOf(report.lines[0]), 0.14)
      << ::testing::PrintToString(report.lines);
  EXPECT_EQ(report.status, 0);
}

// One voice across a long call keeps one label, also when its pitch moves by a third between
// turns (espeak-ng's m3 at pitch 35 and 65).
TEST_F(VoiceReportTest, OneVoiceKeepsOneLabel) {
  std::vector<std::string> paths;
  for (std::size_t turn = 0; turn < 12; ++turn) {
    const auto path = folder / ("turn" + std::to_string(turn) + ".wav");
    speakWithEspeak("en+m3", sentences[turn % sentences.size()], path, turn % 2 ? 65 : 35);
    paths.push_back(path.string());
  }
  const Report report = voiceReport(paths);
  ASSERT_EQ(report.lines.size(), 12u) << ::testing::PrintToString(report.lines);
  for (const std::string& line : report.lines) EXPECT_EQ(speakerOf(line), "1") << line;
  // By pitch alone the two pitches would be two speakers.
  EXPECT_GT(pitchOf(report.lines[1]) / pitchOf(report.lines[0]), 1.14) << ::testing::PrintToString(report.lines);
  EXPECT_EQ(report.status, 0);
}

// A file that cannot be read is an ERROR and status 1, and no file is labelled: labels among part
// of the recordings would pass for the labels among all. Silence has no pitch and is labelled
// speaker 1 with no voiced frames.
TEST_F(VoiceReportTest, AnUnreadableFileLabelsNone) {
  speak("rms", sentences[0], folder / "voice.wav");
  writeSoundFile(folder / "silence.wav", std::vector<float>(16000, 0.0f), 16000, 1, wavPcm16());
  std::ofstream(folder / "broken.wav") << "not audio";
  const std::string voice = (folder / "voice.wav").string(), broken = (folder / "broken.wav").string();
  const Report failed = voiceReport({voice, broken});
  ASSERT_EQ(failed.lines.size(), 1u);
  EXPECT_EQ(failed.lines[0].rfind("ERROR cannot read " + broken + ": not audio that libsndfile reads (", 0), 0u)
      << failed.lines[0];
  EXPECT_EQ(failed.status, 1);
  // Each file's own cause: one that is not there is not called unreadable audio.
  const Report missing = voiceReport({voice, (folder / "none.wav").string()});
  EXPECT_EQ(missing.lines, (std::vector<std::string>{"ERROR cannot read " + (folder / "none.wav").string() +
                                                     ": not found"}));
  const Report silent = voiceReport({(folder / "silence.wav").string()});
  EXPECT_EQ(silent.lines, (std::vector<std::string>{"VOICE speaker=1 pitch=none voiced=0.00 file=" +
                                                    (folder / "silence.wav").string()}));
  EXPECT_EQ(silent.status, 0);
}

}  // namespace
}  // namespace vozeraz::testing
