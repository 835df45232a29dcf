// `vozeraz --pitch FILE` as a user runs it.
#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "speakers/pitch_estimator.hpp"
#include "support/child_process.hpp"
#include "support/test_audio.hpp"

namespace vozeraz::testing {
namespace {

struct Report {
  std::vector<std::string> lines;
  int status;
};

// Runs the real program on one file. Its output is read to the end before its exit is waited for,
// so the status belongs to a run whose lines have all been collected.
Report pitchReport(const std::string& path, const std::map<std::string, std::optional<std::string>>& environment = {}) {
  ChildProcess vozeraz(vozerazBinary(), {"--pitch", path}, environment);
  auto lines = vozeraz.readAll();
  return {lines, vozeraz.wait()};
}

// "PITCH windows=N median=M" → M, and → N.
int medianOf(const std::string& line) { return std::stoi(line.substr(line.find("median=") + 7)); }
// stoi stops at the first character that is no digit, so what follows the number does no harm.
// Without the key, find() gives npos and the sum wraps round: for "PITCH none" npos + 8 is 7, and
// stoi throws on "one". Tests that check for "PITCH windows=" first fail with the line shown
// instead.
int windowsOf(const std::string& line) { return std::stoi(line.substr(line.find("windows=") + 8)); }

// Converts a sound file with sox; false when sox fails.
bool soxConvert(const std::filesystem::path& from, const std::string& options, const std::filesystem::path& to) {
  // The quotes keep a path with spaces in one piece, though not one that holds a single quote. The
  // options stay unquoted so that the shell splits them into separate arguments.
  const std::string command = "sox '" + from.string() + "' " + options + " '" + to.string() + "'";
  return std::system(command.c_str()) == 0;
}

class PitchReportTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no two tests share this member.
  TemporaryFolder folder;
};

TEST_F(PitchReportTest, OneSecondSineGivesSevenWindowsAndTheReferenceMedian) {
  const auto samples = sineSamples(200, 0.5, 16000, 1.0);
  writeSoundFile(folder / "sine.wav", samples, 16000, 1, wavFloat());
  // Blocks of 8192 and 7808 frames: windows 0–3 of the first, 0–2 of the second.
  std::vector<double> pitches;
  // 8192 frames hold exactly 4 windows of 2048. The other 7808 hold 3, and the 1664 frames left
  // over are too few for another.
  for (std::size_t block : {0u, 8192u})
    for (std::size_t w = 0; w < (block == 0 ? 4u : 3u); ++w)
      if (auto p = estimatePitchReference(std::span(samples.data() + block + w * 2048, 2048), 16000))
        pitches.push_back(*p);
  // All seven windows must have given a pitch, or index 3 below would not be the middle one.
  ASSERT_EQ(pitches.size(), 7u);
  std::sort(pitches.begin(), pitches.end());
  const Report report = pitchReport((folder / "sine.wav").string());
  // The cast drops the fraction, so a median of 199.8 is expected as 199, not 200.
  EXPECT_EQ(report.lines, (std::vector<std::string>{"PITCH windows=7 median=" +
                                                    std::to_string(static_cast<int>(pitches[3]))}));
  EXPECT_EQ(report.status, 0);
}

// The same recorded voice in other rates, channel counts and containers.
struct FormatCase {
  // Becomes part of the test's name, where GoogleTest takes only letters, digits and underscores.
  std::string name;
  std::string soxOptions;  // what sox makes of the 16 kHz mono original
  // sox picks the container from the file name's extension.
  std::string extension;

  // GoogleTest finds this by argument-dependent lookup and shows the case by its name in its
  // messages.
  friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

// WithParamInterface adds only the parameter. TestWithParam would bring in ::testing::Test a
// second time, beside the one from PitchReportTest.
class PitchReportFormatTest : public PitchReportTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PitchReportFormatTest, GivesAboutTheOriginalsMedian) {
  speak("rms", "Every format should give about the same voice pitch for this sentence.", folder / "voice.wav");
  const auto converted = folder / ("converted." + GetParam().extension);
  const std::string command =
      "sox '" + (folder / "voice.wav").string() + "' " + GetParam().soxOptions + " '" + converted.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Report original = pitchReport((folder / "voice.wav").string());
  const Report report = pitchReport(converted.string());
  ASSERT_EQ(report.lines.size(), 1u);
  ASSERT_EQ(original.lines.size(), 1u);
  // Turns away "PITCH none" and ERROR lines before medianOf() looks for a number in them.
  ASSERT_EQ(report.lines[0].rfind("PITCH windows=", 0), 0u) << report.lines[0];
  ASSERT_EQ(original.lines[0].rfind("PITCH windows=", 0), 0u) << original.lines[0];
  // The margin grows with the pitch: for an original median of 120 the converted file may be 18
  // off.
  EXPECT_NEAR(medianOf(report.lines[0]), medianOf(original.lines[0]), medianOf(original.lines[0]) * 0.15)
      << report.lines[0] << " against " << original.lines[0];
  EXPECT_EQ(report.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, PitchReportFormatTest,
                         ::testing::Values(FormatCase{"wav48kFloat", "-e floating-point -b 32 -r 48000", "wav"},
                                           FormatCase{"wav44kStereo24", "-b 24 -r 44100 -c 2", "wav"},
                                           FormatCase{"flac8k", "-r 8000", "flac"},
                                           FormatCase{"ogg22kStereo", "-r 22050 -c 2", "ogg"},
                                           FormatCase{"aiff32kInt32", "-b 32 -r 32000", "aiff"}),
                         [](const auto& info) { return info.param.name; });

// Windows run across the blocks the file is read in, so a recording sampled at any rate gives the
// report of its 16 kHz original, give or take a window at the end and the resampler's rounding.
TEST_F(PitchReportTest, AnyRateGivesTheOriginalsReport) {
  speak("rms", "Every rate should give the same voice pitch and the same windows for this sentence.",
        folder / "voice.wav");
  const Report original = pitchReport((folder / "voice.wav").string());
  ASSERT_EQ(original.lines.size(), 1u);
  ASSERT_EQ(original.lines[0].rfind("PITCH windows=", 0), 0u) << original.lines[0];
  // 96000 and 192000 are whole multiples of 16000 (6 and 12 times), while 44100 is 2.75625 times
  // as much, so both simple and awkward ratios are covered.
  for (const int rate : {44100, 96000, 192000}) {
    const auto converted = folder / ("voice" + std::to_string(rate) + ".wav");
    ASSERT_TRUE(soxConvert(folder / "voice.wav", "-r " + std::to_string(rate), converted));
    const Report report = pitchReport(converted.string());
    ASSERT_EQ(report.lines.size(), 1u) << rate;
    ASSERT_EQ(report.lines[0].rfind("PITCH windows=", 0), 0u) << report.lines[0];
    // One window is 2048 samples, or 128 ms at 16 kHz, so the converted file may gain or lose
    // about that much at its end.
    EXPECT_NEAR(windowsOf(report.lines[0]), windowsOf(original.lines[0]), 1) << rate << ": " << report.lines[0];
    EXPECT_NEAR(medianOf(report.lines[0]), medianOf(original.lines[0]), 2) << rate << ": " << report.lines[0];
    EXPECT_EQ(report.status, 0);
  }
}

// A recording that cannot be read to its end would give the pitch of part of it as if whole.
TEST_F(PitchReportTest, ARecordingDamagedInTheMiddleIsAnError) {
  speak("rms", "This recording breaks off in the middle, and the report must say so.", folder / "voice.wav");
  ASSERT_TRUE(soxConvert(folder / "voice.wav", "", folder / "voice.flac"));
  const auto damaged = folder / "damaged.flac";
  std::filesystem::copy_file(folder / "voice.flac", damaged);
  // The half that remains still begins with the FLAC header, so the file opens as audio and the
  // damage shows only while samples are being read. The WAV file in BadFileTest that is shorter
  // than its header claims is measured instead.
  std::filesystem::resize_file(damaged, std::filesystem::file_size(damaged) / 2);
  const Report report = pitchReport(damaged.string());
  // Exactly one line: no PITCH line for the part that could be read may stand beside the error.
  ASSERT_EQ(report.lines.size(), 1u);
  EXPECT_EQ(report.lines[0].rfind("ERROR cannot read " + damaged.string() + ": damaged part way (", 0), 0u)
      << report.lines[0];
  EXPECT_EQ(report.status, 1);
}

// The resampler failing part way: an error, not the pitch of the blocks before it.
TEST_F(PitchReportTest, AConversionThatFailsPartWayIsAnError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
  speak("rms", "This recording is resampled in blocks, and the resampler fails on the third.", folder / "voice.wav");
  // The fault lies in the resampler, so the recording is first brought to a rate that has to be
  // converted.
  ASSERT_TRUE(soxConvert(folder / "voice.wav", "-r 44100", folder / "voice44.wav"));
  const auto path = (folder / "voice44.wav").string();
  // The variables go to the child process. LD_PRELOAD has the loader put the library ahead of the
  // others, so that its functions are found first, and "3" picks the block that fails.
  const Report report =
      pitchReport(path, {{"LD_PRELOAD", INJECTED_FAULTS_LIBRARY}, {"VOZERAZ_TEST_RESAMPLING_FAILS", "3"}});
  // The whole output is compared, so the blocks converted before the fault must leave no trace in
  // it.
  EXPECT_EQ(report.lines,
            (std::vector<std::string>{"ERROR cannot convert " + path + ": resampling failed: injected fault"}));
  EXPECT_EQ(report.status, 1);
}

TEST_F(PitchReportTest, DigitalSilenceHasNoPitch) {
  // 48000 samples at 16 kHz are three seconds, room for 23 whole windows, so it is the silence and
  // not a lack of samples that leaves no pitch.
  writeSoundFile(folder / "silence.wav", std::vector<float>(48000, 0.0f), 16000, 1, wavPcm16());
  EXPECT_EQ(pitchReport((folder / "silence.wav").string()).lines, (std::vector<std::string>{"PITCH none"}));
}

TEST_F(PitchReportTest, MaleAndFemaleVoicesAreToldApart) {
  // Both voices speak the same sentence, so the voice is what differs between the two medians.
  const std::string text = "The meeting moves to Thursday afternoon, and everyone should bring the budget figures.";
  speak("rms", text, folder / "rms.wav");
  speak("slt", text, folder / "slt.wav");
  const Report male = pitchReport((folder / "rms.wav").string());
  const Report female = pitchReport((folder / "slt.wav").string());
  ASSERT_EQ(male.lines.size(), 1u);
  ASSERT_EQ(female.lines.size(), 1u);
  // The higher voice must lie clearly above the lower: with a male median of 110, the female one
  // has to exceed 143.
  EXPECT_LT(medianOf(male.lines[0]) * 1.3, medianOf(female.lines[0])) << male.lines[0] << " / " << female.lines[0];
}

// `readable` and `unreadable` are not opposites: the first chooses which report is expected, the
// second has the file's permissions removed before the run.
struct BadFileCase {
  std::string name;
  std::string bytes;  // written as the file; "<dir>" makes a folder instead, "<none>" nothing
  bool readable;      // a sound file, whatever its header claims: its samples are measured
  // Compared only where `readable` is false.
  std::string cause = {};  // how the ERROR line after "cannot read PATH: " begins
  bool unreadable = false;  // the file's read permission taken away

  friend void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }
};

class BadFileTest : public PitchReportTest, public ::testing::WithParamInterface<BadFileCase> {};

// What is not a sound file is named in one ERROR line with status 1; a sound file whose header
// promises more samples than it holds is measured as far as it goes.
TEST_P(BadFileTest, ReportsAnErrorOrWhatItCouldMeasure) {
  if (GetParam().unreadable && ::geteuid() == 0) GTEST_SKIP() << "root reads a file without read permission";
  // The name has no extension, so it gives no hint of the file's type.
  const auto path = folder / "bad";
  if (GetParam().bytes == "<dir>") std::filesystem::create_directory(path);
  else if (GetParam().bytes != "<none>") std::ofstream(path, std::ios::binary) << GetParam().bytes;
  // Comes after the writing, which needs the permission that is taken away here.
  if (GetParam().unreadable) std::filesystem::permissions(path, std::filesystem::perms::none);
  const Report report = pitchReport(path.string());
  if (GetParam().readable) {
    // The one readable case holds 3000 bytes of 16-bit stereo, which is 750 frames: fewer than the
    // 2048 of a window, so there is nothing to take a median of.
    EXPECT_EQ(report.lines, (std::vector<std::string>{"PITCH none"}));
    EXPECT_EQ(report.status, 0);
  } else {
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_EQ(report.lines[0].rfind("ERROR cannot read " + path.string() + ": " + GetParam().cause, 0), 0u)
        << report.lines[0];
    EXPECT_EQ(report.status, 1);
  }
}

// The 44 bytes that open a WAV file of 16-bit PCM. `dataBytes` is only what the header claims; the
// caller appends the samples, and may append fewer.
std::string wavHeader(std::uint16_t channels, std::uint32_t rate, std::uint32_t dataBytes) {
  // The lowest `n` bytes of `v`, least significant first, as RIFF stores numbers: 16000 is 0x3E80,
  // so four bytes give 80 3E 00 00.
  auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the data. The byte rate
  // is worked out in 32 bits unsigned, so for a rate of 4000000000 it wraps to 3705032704.
  return "RIFF" + le(36 + dataBytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) +
         le(rate * channels * 2, 4) + le(channels * 2, 2) + le(16, 2) + "data" + le(dataBytes, 4);
}

// Cutting at 20 bytes leaves the length of the "fmt " chunk but none of its content. The cases
// with a zero or absurd field carry the full 1000 bytes they claim, so that field alone is what
// sets them apart from a sound file.
INSTANTIATE_TEST_SUITE_P(
    Table, BadFileTest,
    ::testing::Values(BadFileCase{"missing", "<none>", false, "not found"},
                      BadFileCase{"folder", "<dir>", false, "a folder, not a file"},
                      BadFileCase{"empty", "", false, "empty"},
                      BadFileCase{"unreadable", "RIFF", false, "unreadable: Permission denied", true},
                      BadFileCase{"text", "just some words, not audio\n", false, "not audio that libsndfile reads ("},
                      BadFileCase{"truncatedHeader", wavHeader(1, 16000, 1000).substr(0, 20), false,
                                  "not audio that libsndfile reads ("},
                      BadFileCase{"zeroChannels", wavHeader(0, 16000, 1000) + std::string(1000, '\1'), false,
                                  "not audio that libsndfile reads ("},
                      BadFileCase{"zeroRate", wavHeader(1, 0, 1000) + std::string(1000, '\1'), false,
                                  "not audio that libsndfile reads ("},
                      BadFileCase{"absurdRate", wavHeader(1, 4000000000u, 1000) + std::string(1000, '\1'), false,
                                  "not audio that libsndfile reads ("},
                      BadFileCase{"dataLongerThanFile", wavHeader(2, 16000, 100000000) + std::string(3000, '\7'), true}),
    [](const auto& info) { return info.param.name; });

TEST_F(PitchReportTest, UnreadablePathIsNamedOnOneLine) {
  const Report report = pitchReport("/no/such\nfile.wav");
  // The line break in the path comes out as a space, so that whoever reads the output line by line
  // still gets one ERROR line.
  EXPECT_EQ(report.lines, (std::vector<std::string>{"ERROR cannot read /no/such file.wav: not found"}));
  EXPECT_EQ(report.status, 1);
}

}  // namespace
}  // namespace vozeraz::testing
