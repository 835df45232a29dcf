// The Whisper engine on whisper-tiny from the hub cache the test command fills, against
// reference values of the Hugging Face implementation (bench/whisper_reference.py), and on files
// that are damaged or not a Whisper model's.
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/recording_reader.hpp"
#include "platform/text/lower_case.hpp"
#include "models/hub_cache.hpp"
#include "speech/whisper/agreed_text.hpp"
#include "speech/whisper/decoder.hpp"
#include "speech/whisper/encoder.hpp"
#include "speech/whisper/safetensors.hpp"
#include "speech/whisper/speech_gate.hpp"
#include "speech/whisper/word_timing.hpp"
#include "speech/whisper/timestamp_rules.hpp"
#include "speech/whisper/window_decoding.hpp"
#include "speech/whisper/whisper_recognizer.hpp"
#include "speech/whisper/whisper_speech_service.hpp"
#include "speech/whisper/whisper_transcriber.hpp"
#include "support/child_process.hpp"
#include "support/event_schema.hpp"
#include "support/fake_hub.hpp"
#include "support/test_audio.hpp"

namespace vozeraz::testing {
namespace {

const char* const goForward = "/usr/share/pocketsphinx/test/data/goforward.raw";  // 16 kHz, 16-bit: "go forward ten meters"

std::filesystem::path tinyModel() {
  const auto snapshot = HubCache(TEST_HUB_CACHE).snapshot("openai/whisper-tiny", "model.safetensors");
  if (!snapshot) ADD_FAILURE() << "openai/whisper-tiny is not in " << TEST_HUB_CACHE << ": scripts/test.sh fills it";
  return snapshot.value_or("");
}

std::vector<float> rawSamples(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> samples;
  std::int16_t sample;
  while (in.read(reinterpret_cast<char*>(&sample), 2)) samples.push_back(sample / 32768.0f);
  return samples;
}

// A copy of the model in `from` written to `to`: its matrices in half floats, or (`halfFloats`
// false) its f32 numbers after a 2-byte tensor of their own, so that every one lies at an offset
// floats may not be read from in place.
void writeCopy(const std::filesystem::path& from, const std::filesystem::path& to, bool halfFloats) {
  for (const char* file : {"config.json", "generation_config.json", "vocab.json", "merges.txt", "added_tokens.json"})
    std::filesystem::copy_file(from / file, to / file);
  std::ifstream in(from / "model.safetensors", std::ios::binary);
  std::uint64_t length = 0;
  in.read(reinterpret_cast<char*>(&length), 8);
  std::string header(length, '\0');
  in.read(header.data(), static_cast<std::streamsize>(length));
  const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  nlohmann::json tensors = nlohmann::json::object();
  std::vector<char> bytes;
  if (!halfFloats) {
    tensors["padding"] = {{"dtype", "F16"}, {"shape", {1}}, {"data_offsets", {0, 2}}};
    bytes.resize(2);
  }
  const nlohmann::json read = nlohmann::json::parse(header);
  for (const auto& [name, tensor] : read.items()) {
    if (name == "__metadata__") continue;
    ASSERT_EQ(tensor["dtype"], "F32") << name;
    const std::size_t begin = tensor["data_offsets"][0], end = tensor["data_offsets"][1];
    const std::size_t size = halfFloats ? (end - begin) / 2 : end - begin;
    tensors[name] = {{"dtype", halfFloats ? "F16" : "F32"}, {"shape", tensor["shape"]}, {"data_offsets", {bytes.size(), bytes.size() + size}}};
    if (!halfFloats) {
      bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(begin), data.begin() + static_cast<std::ptrdiff_t>(end));
      continue;
    }
    for (std::size_t at = begin; at < end; at += 4) {
      float value;
      std::memcpy(&value, data.data() + at, 4);
      const auto half = static_cast<_Float16>(value);
      bytes.insert(bytes.end(), reinterpret_cast<const char*>(&half), reinterpret_cast<const char*>(&half) + 2);
    }
  }
  std::string written = tensors.dump();
  written.resize((written.size() + 7) / 8 * 8, ' ');
  std::ofstream out(to / "model.safetensors", std::ios::binary);
  const std::uint64_t writtenLength = written.size();
  out.write(reinterpret_cast<const char*>(&writtenLength), 8);
  out << written;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Within 1e-4 of the reference in the spectrogram, 1e-3 in the encoder's output and in the first
// step's log probabilities: measured on this clip, 1e-5 and 1e-4 held (float products in another
// order than the reference's); the margin is for other matrix kernels and CPUs.
TEST(WhisperNumericsTest, MatchTheReferenceImplementation) {
  std::ifstream file(std::string(TEST_FIXTURES) + "/whisper_tiny_goforward.json");
  const nlohmann::json reference = nlohmann::json::parse(file);
  const WhisperTranscriber transcriber(tinyModel(), WeightForm::f32);
  const std::vector<float> mel = transcriber.frontEnd().spectrogram(rawSamples(goForward));
  for (const auto& point : reference["mel"])
    EXPECT_NEAR(mel[point[0].get<int>() * MelFrontEnd::melFrames + point[1].get<int>()], point[2].get<float>(), 1e-4)
        << "mel bin " << point[0] << ", frame " << point[1];
  const std::vector<float> audio = encodeAudio(transcriber.model(), mel);
  const int width = transcriber.model().config().modelWidth;
  for (const auto& point : reference["encoder"])
    EXPECT_NEAR(audio[point[0].get<int>() * width + point[1].get<int>()], point[2].get<float>(), 1e-3)
        << "encoder row " << point[0] << ", column " << point[1];
  const std::vector<float> first = firstStepLogProbabilities(transcriber.model(), audio, 50259);
  for (const auto& point : reference["log_probabilities"])
    EXPECT_NEAR(first[point[0].get<int>()], point[1].get<float>(), 1e-3) << "token " << point[0];
}

// The int8 weights write the f32 weights' words and stay near their numbers: the encoder's
// output within a share of its size, the first step's log probabilities of the likely tokens
// within a bound, the same most likely token.
TEST(WhisperNumericsTest, Int8WeightsStayNearF32) {
  const WhisperTranscriber exact(tinyModel(), WeightForm::f32), rounded(tinyModel(), WeightForm::int8);
  const std::vector<float> samples = rawSamples(goForward);
  const std::vector<float> mel = exact.frontEnd().spectrogram(samples);
  const std::vector<float> exactAudio = encodeAudio(exact.model(), mel), roundedAudio = encodeAudio(rounded.model(), mel);
  double squares = 0, errors = 0;
  for (std::size_t i = 0; i < exactAudio.size(); ++i) {
    squares += exactAudio[i] * exactAudio[i];
    errors += (roundedAudio[i] - exactAudio[i]) * (roundedAudio[i] - exactAudio[i]);
  }
  // Measured on this clip: 0.07 and 0.50; a wrong scale or row gives errors of the values' own size.
  const double relative = std::sqrt(errors / squares);
  EXPECT_LT(relative, 0.15) << "the encoder's output, relative error";
  const std::vector<float> exactFirst = firstStepLogProbabilities(exact.model(), exactAudio, 50259);
  const std::vector<float> roundedFirst = firstStepLogProbabilities(rounded.model(), roundedAudio, 50259);
  const auto best = [](const std::vector<float>& p) { return std::max_element(p.begin(), p.end()) - p.begin(); };
  EXPECT_EQ(best(roundedFirst), best(exactFirst));
  double largest = 0;
  for (std::size_t t = 0; t < exactFirst.size(); ++t)
    if (exactFirst[t] > -10) largest = std::max(largest, std::fabs(static_cast<double>(roundedFirst[t] - exactFirst[t])));
  EXPECT_LT(largest, 1.0) << "the first step's log probabilities of its likely tokens";
  const auto words = [&](const WhisperTranscriber& transcriber) {
    std::string text;
    transcriber.transcribe(samples, -1, {}, [&](const TranscribedSegment& segment) { text += segment.text; });
    return text;
  };
  EXPECT_EQ(words(rounded), words(exact));
}

// A model published in half floats runs on the int8 form made from it, kept beside it like an f32
// model's (its matrices are read as f32 only while that is made): the same as the f32 model's
// int8 form but for the half floats' rounding.
TEST(WhisperNumericsTest, AModelOfHalfFloatsRunsOnItsInt8Form) {
  TemporaryFolder folder;
  ASSERT_NO_FATAL_FAILURE(writeCopy(tinyModel(), folder.path(), true));
  const WhisperTranscriber full(tinyModel()), half(folder.path());
  EXPECT_TRUE(std::filesystem::exists(folder / WhisperModel::quantizedFileName));
  EXPECT_EQ(half.model().storeProblem(), "");
  const std::vector<float> samples = rawSamples(goForward);
  const std::vector<float> mel = full.frontEnd().spectrogram(samples);
  const std::vector<float> fullAudio = encodeAudio(full.model(), mel), halfAudio = encodeAudio(half.model(), mel);
  ASSERT_EQ(halfAudio.size(), fullAudio.size());
  double squares = 0, errors = 0;
  for (std::size_t i = 0; i < fullAudio.size(); ++i) {
    squares += fullAudio[i] * fullAudio[i];
    errors += (halfAudio[i] - fullAudio[i]) * (halfAudio[i] - fullAudio[i]);
  }
  EXPECT_LT(std::sqrt(errors / squares), 0.05) << "the encoder's output, relative error";
  std::string text;
  const WhisperTranscriber again(folder.path());
  again.transcribe(samples, half.languageToken("en").value(), {}, [&](const TranscribedSegment& segment) { text += segment.text; });
  EXPECT_GE(recall("go forward ten meters", text), 0.75) << text;
}

// A model whose f32 matrices lie where floats may not be read in place has them read (copied) only
// while its int8 form is made, from the same numbers: the same int8 form, the same output, and no
// copy of them kept (only of the tensors the int8 form does not stand in for: norms, biases and
// positions, some 3 MB of whisper-tiny's 150 MB).
TEST(WhisperNumericsTest, AModelOfF32AtOddOffsetsRunsOnTheSameInt8Form) {
  TemporaryFolder folder;
  ASSERT_NO_FATAL_FAILURE(writeCopy(tinyModel(), folder.path(), false));
  const WhisperTranscriber aligned(tinyModel()), odd(folder.path());
  EXPECT_EQ(odd.model().storeProblem(), "");
  EXPECT_EQ(aligned.model().copiedBytes(), 0u);
  EXPECT_LT(odd.model().copiedBytes(), std::filesystem::file_size(folder / "model.safetensors") / 10);
  const std::vector<float> mel = aligned.frontEnd().spectrogram(rawSamples(goForward));
  EXPECT_EQ(encodeAudio(odd.model(), mel), encodeAudio(aligned.model(), mel));
}

// A step that may write only text or <|endoftext|> computes only their logits, the same numbers
// as the whole vocabulary's.
TEST(WhisperNumericsTest, LogitsOfTheTokensAStepMayWriteAreTheWholeProjections) {
  const WhisperTranscriber transcriber(tinyModel());
  const WhisperModel& model = transcriber.model();
  const WhisperConfig& c = model.config();
  const std::vector<float> audio = encodeAudio(model, transcriber.frontEnd().spectrogram(rawSamples(goForward)));
  std::vector<int> prefix = transcriptStart(c, 50259);
  prefix.push_back(c.noTimestamps);
  const int rows[] = {0, static_cast<int>(prefix.size()) - 1};
  TextDecoder decoder(model, audio);
  const std::vector<float> whole = decoder.feed(prefix, rows);
  decoder.rewind(0);
  const std::vector<float> some = decoder.feed(prefix, rows, nullptr, c.endOfText + 1);
  ASSERT_EQ(some.size(), whole.size());
  for (std::size_t r = 0; r < std::size(rows); ++r)
    for (int t = 0; t < c.vocabularySize; ++t) {
      const std::size_t i = r * c.vocabularySize + t;
      if (t <= c.endOfText)
        ASSERT_EQ(some[i], whole[i]) << "row " << r << ", token " << t;
      else
        ASSERT_EQ(some[i], -INFINITY) << "row " << r << ", token " << t;
    }
}

TEST(WhisperEngineTest, TranscribesARecordingAsTheUserRunsIt) {
  TemporaryFolder folder;
  const std::map<std::string, std::optional<std::string>> cache{{"HF_HUB_CACHE", TEST_HUB_CACHE}};
  const std::string wav = (folder / "go.wav").string();
  std::vector<float> samples = rawSamples(goForward);
  writeSoundFile(wav, samples, 16000, 1, wavPcm16());
  ChildProcess vozeraz(vozerazBinary(), {"--transcribe", wav, "--model", "openai/whisper-tiny", "en-US"}, cache);
  EXPECT_EQ(vozeraz.readAll(), std::vector<std::string>{"SEGMENT Go forward 10 meters."});
  EXPECT_EQ(vozeraz.wait(), 0);

  ChildProcess missing(vozerazBinary(), {"--transcribe", (folder / "none.wav").string()}, cache);
  EXPECT_EQ(missing.readAll(),
            std::vector<std::string>{"ERROR cannot read " + (folder / "none.wav").string() + ": not found"});
  EXPECT_EQ(missing.wait(), 1);

  ChildProcess offline(vozerazBinary(), {"--transcribe", wav, "--model", "openai/whisper-nonexistent"},
                       {{"HF_HUB_CACHE", TEST_HUB_CACHE}, {"HF_HUB_OFFLINE", "1"}});
  const auto lines = offline.readAll();
  ASSERT_EQ(lines.size(), 1u) << "no download is announced where none may be made";
  EXPECT_EQ(lines[0].rfind("ERROR the model openai/whisper-nonexistent cannot be had: HF_HUB_OFFLINE is set", 0), 0u)
      << lines[0];
  EXPECT_EQ(offline.wait(), 1);

  // A path is a folder, never a hub name to download.
  ChildProcess folderMissing(vozerazBinary(), {"--transcribe", wav, "--model", "./no-such-model"}, cache);
  EXPECT_EQ(folderMissing.readAll(), std::vector<std::string>{"ERROR the model ./no-such-model cannot be had: there is no folder ./no-such-model"});
  EXPECT_EQ(folderMissing.wait(), 1);
}

// With --json, each segment's words and their times: within 0.1 s of those the Hugging Face
// pipeline gives the same clip (return_timestamps="word": Go 0–0.8, forward 0.8–1.22, 10
// 1.22–1.56, meters. from 1.56); the last word ends with its segment, at the timestamp 2.0 (the
// pipeline's runs on to 2.76, into the quiet after it).
TEST(WhisperEngineTest, JsonSegmentsTimeTheirWords) {
  TemporaryFolder folder;
  const std::string wav = (folder / "go.wav").string();
  writeSoundFile(wav, rawSamples(goForward), 16000, 1, wavPcm16());
  ChildProcess vozeraz(vozerazBinary(), {"--transcribe", wav, "--json", "--model", "openai/whisper-tiny", "en"},
                       {{"HF_HUB_CACHE", TEST_HUB_CACHE}});
  const std::vector<std::string> lines = vozeraz.readAll();
  EXPECT_EQ(vozeraz.wait(), 0);
  EXPECT_EQ(invalidEvents(lines), "");
  ASSERT_EQ(lines.size(), 1u);
  const nlohmann::json segment = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(segment["source"], "file");
  EXPECT_EQ(segment["text"], "Go forward 10 meters.");
  const std::vector<std::tuple<std::string, double, double>> expected{
      {"Go", 0, 0.8}, {"forward", 0.8, 1.22}, {"10", 1.22, 1.56}, {"meters.", 1.56, 2.0}};
  ASSERT_EQ(segment["words"].size(), expected.size()) << lines[0];
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [word, start, end] = expected[i];
    EXPECT_EQ(segment["words"][i]["word"], word);
    EXPECT_NEAR(segment["words"][i]["start"].get<double>(), start, 0.1) << word;
    EXPECT_NEAR(segment["words"][i]["end"].get<double>(), end, 0.1) << word;
  }

  ChildProcess missing(vozerazBinary(), {"--transcribe", (folder / "none.wav").string(), "--json"});
  const std::vector<std::string> error = missing.readAll();
  EXPECT_EQ(missing.wait(), 1);
  EXPECT_EQ(invalidEvents(error), "");
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(error[0])["code"], "unreadable_recording");
}

// A sentence that crosses the edge of the first 30 s window is heard whole in the next one.
TEST(WhisperEngineTest, ASentenceAcrossTheWindowsEdgeIsWhole) {
  TemporaryFolder folder;
  const std::vector<float> sentence = rawSamples(goForward);
  std::vector<float> samples = sentence;
  samples.resize(static_cast<std::size_t>(28.8 * 16000), 0.0f);  // the second starts 1.2 s before the edge
  samples.insert(samples.end(), sentence.begin(), sentence.end());
  samples.resize(samples.size() + 16000, 0.0f);
  const std::string wav = (folder / "twice.wav").string();
  writeSoundFile(wav, samples, 16000, 1, wavPcm16());
  ChildProcess vozeraz(vozerazBinary(), {"--transcribe", wav, "--model", "openai/whisper-tiny", "en"}, {{"HF_HUB_CACHE", TEST_HUB_CACHE}});
  EXPECT_EQ(vozeraz.readAll(), (std::vector<std::string>{"SEGMENT Go forward 10 meters.", "SEGMENT Go forward 10 meters."}));
  EXPECT_EQ(vozeraz.wait(), 0);
}

// Digital silence holds no words: tiny, given it, wrote "you" (whatever its length, on AVX2's
// arithmetic).
TEST(WhisperEngineTest, DigitalSilenceWritesNothing) {
  TemporaryFolder folder;
  for (const double seconds : {0.6, 30.0}) {
    const std::string wav = (folder / "silence.wav").string();
    writeSoundFile(wav, std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.0f), 16000, 1, wavPcm16());
    ChildProcess vozeraz(vozerazBinary(), {"--transcribe", wav, "--model", "openai/whisper-tiny", "en"}, {{"HF_HUB_CACHE", TEST_HUB_CACHE}});
    EXPECT_EQ(vozeraz.readAll(), std::vector<std::string>{}) << seconds << " s";
    EXPECT_EQ(vozeraz.wait(), 0);
  }
}

struct TimestampCase {
  std::string name;
  std::vector<int> written;        // after the prefix, as offsets from <|0.00|> (negative: text)
  std::vector<int> allowed;        // offsets from <|0.00|> that stay possible (−1: a text token)
  std::vector<int> forbiddenOnes;  // that are ruled out
};

class TimestampRulesTest : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(TimestampRulesTest, RuleOutWhatCannotCome) {
  WhisperConfig config;
  config.vocabularySize = 51865;
  config.endOfText = 50257;
  config.noTimestamps = 50363;
  config.firstTimestamp = 50364;
  const auto token = [&](int offset) { return offset < 0 ? 100 - offset : config.firstTimestamp + offset; };
  std::vector<int> written;
  for (const int offset : GetParam().written) written.push_back(token(offset));
  std::vector<float> logits(config.vocabularySize, 0.0f);
  logits[500] = 9.0f;  // a likely text token, likelier than the timestamps together
  applyTimestampRules(logits, written, config);
  for (const int offset : GetParam().allowed)
    EXPECT_GT(logits[offset < 0 ? 500 : token(offset)], -1e30f) << "offset " << offset;
  for (const int offset : GetParam().forbiddenOnes)
    EXPECT_LT(logits[offset < 0 ? 500 : token(offset)], -1e30f) << "offset " << offset;
  EXPECT_LT(logits[config.noTimestamps], -1e30f);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimestampRulesTest,
    ::testing::Values(TimestampCase{"opensWithATimestampWithinASecond", {}, {0, 50}, {-1, 51, 1000}},
                      TimestampCase{"textAfterTheOpening", {0}, {-1}, {0, 5}},
                      TimestampCase{"afterTextALaterTimestamp", {10, -1}, {-1, 11, 200}, {9, 10}},
                      TimestampCase{"aLoneTimestampAfterTextIsFollowedByAnother", {10, -1, 40}, {40, 41}, {-1, 39}},
                      TimestampCase{"aPairIsFollowedByText", {10, -1, 40, 40}, {-1}, {40, 41, 100}}),
    [](const auto& info) { return info.param.name; });

// A model not in the cache is downloaded on first use, the line hosts know first; the next run
// finds it there.
TEST(WhisperEngineTest, DownloadsAMissingModelIntoTheCache) {
  TemporaryFolder folder;
  FakeHub hub(tinyModel());
  const std::map<std::string, std::optional<std::string>> environment{
      {"HF_HUB_CACHE", (folder / "cache").string()}, {"HF_ENDPOINT", hub.endpoint()}};
  const std::string wav = (folder / "go.wav").string();
  writeSoundFile(wav, rawSamples(goForward), 16000, 1, wavPcm16());
  ChildProcess first(vozerazBinary(), {"--transcribe", wav, "--model", "owner/tiny", "en"}, environment);
  EXPECT_EQ(first.readAll(),
            (std::vector<std::string>{"PARTIAL downloading language model\u2026", "SEGMENT Go forward 10 meters."}));
  EXPECT_EQ(first.wait(), 0);
  EXPECT_NE(first.standardError().find("downloaded owner/tiny/model.safetensors"), std::string::npos)
      << first.standardError();
  ChildProcess again(vozerazBinary(), {"--transcribe", wav, "--model", "owner/tiny", "en"},
                     {{"HF_HUB_CACHE", (folder / "cache").string()}, {"HF_HUB_OFFLINE", "1"}});
  EXPECT_EQ(again.readAll(), std::vector<std::string>{"SEGMENT Go forward 10 meters."});
  EXPECT_EQ(again.wait(), 0);
}

// A disk that fills up mid-download (here a file-size limit: the same failed write) is one ERROR
// line saying so; nothing that looks like the model is left, and the next run goes on from there.
TEST(WhisperEngineTest, ADiskThatFillsUpMidDownloadSaysSo) {
  TemporaryFolder folder;
  FakeHub hub(tinyModel());
  const std::map<std::string, std::optional<std::string>> environment{
      {"HF_HUB_CACHE", (folder / "cache").string()}, {"HF_ENDPOINT", hub.endpoint()}};
  const std::string wav = (folder / "go.wav").string();
  writeSoundFile(wav, rawSamples(goForward), 16000, 1, wavPcm16());
  ChildProcess full("/usr/bin/prlimit", {"--fsize=20000000", vozerazBinary(), "--transcribe", wav, "--model", "owner/tiny", "en"},
                    environment);
  const std::vector<std::string> lines = full.readAll();
  EXPECT_EQ(full.wait(), 1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "PARTIAL downloading language model\u2026");
  EXPECT_EQ(lines[1].rfind("ERROR the model owner/tiny cannot be had: the download of owner/tiny/model.safetensors failed (", 0), 0u)
      << lines[1];
  EXPECT_NE(lines[1].find("File too large"), std::string::npos) << lines[1];
  EXPECT_FALSE(HubCache(folder / "cache").snapshot("owner/tiny", "model.safetensors"));
  ChildProcess again(vozerazBinary(), {"--transcribe", wav, "--model", "owner/tiny", "en"}, environment);
  EXPECT_EQ(again.readAll(),
            (std::vector<std::string>{"PARTIAL downloading language model\u2026", "SEGMENT Go forward 10 meters."}));
  EXPECT_EQ(again.wait(), 0);
}

// A safetensors file built from a header and a data size, as the cases need it.
std::filesystem::path safetensors(const TemporaryFolder& folder, const std::string& header, std::size_t dataBytes,
                                  std::uint64_t declared = 0) {
  const auto path = folder / "model.safetensors";
  std::ofstream out(path, std::ios::binary);
  std::uint64_t length = declared ? declared : header.size();
  for (int i = 0; i < 8; ++i) out.put(static_cast<char>((length >> (8 * i)) & 0xFF));
  out << header << std::string(dataBytes, '\0');
  return path;
}

struct DamageCase {
  std::string name;
  std::string header;
  std::size_t dataBytes;
  std::uint64_t declaredLength;
  std::string message;  // what the error says, after the file's name
};

class SafetensorsDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(SafetensorsDamageTest, IsRefusedSayingWhy) {
  TemporaryFolder folder;
  const auto path = safetensors(folder, GetParam().header, GetParam().dataBytes, GetParam().declaredLength);
  try {
    SafetensorsFile file(path);
    FAIL() << "opened";
  } catch (const ModelFileError& error) {
    EXPECT_NE(error.description().find(GetParam().message), std::string::npos) << error.description();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SafetensorsDamageTest,
    ::testing::Values(
        DamageCase{"headerPastTheEnd", "{}", 0, 1000, "is damaged or cut short: its header says 1000 bytes"},
        DamageCase{"notJson", "{\"a\": [", 0, 0, "its header is not a JSON object"},
        DamageCase{"unknownType", R"({"w": {"dtype": "I8", "shape": [2], "data_offsets": [0, 2]}})", 2, 0,
                   "a type the engine does not read"},
        DamageCase{"cutShort", R"({"w": {"dtype": "F32", "shape": [4], "data_offsets": [0, 16]}})", 8, 0,
                   "is cut short or damaged: tensor w lies outside the file"},
        DamageCase{"shapeAndBytesDisagree", R"({"w": {"dtype": "F32", "shape": [3], "data_offsets": [0, 16]}})", 16, 0,
                   "tensor w has 16 bytes for its shape"},
        DamageCase{"overlapping",
                   R"({"a": {"dtype": "F32", "shape": [2], "data_offsets": [0, 8]},
                       "b": {"dtype": "F32", "shape": [2], "data_offsets": [4, 12]}})",
                   12, 0, "two tensors share bytes"},
        DamageCase{"noOffsets", R"({"w": {"dtype": "F32", "shape": [2]}})", 8, 0, "tensor w has no data_offsets"},
        DamageCase{"shapeThatOverflows", R"({"w": {"dtype": "F32", "shape": [1099511627776, 16777216], "data_offsets": [0, 0]}})",
                   0, 0, "tensor w is too large"}),
    [](const auto& info) { return info.param.name; });

TEST(SafetensorsTest, ReadsHalfFloatsAndChecksShapes) {
  TemporaryFolder folder;
  // 1.0, -2.0, 0.5 as f16; 1.0 as bf16.
  const std::string header =
      R"({"h": {"dtype": "F16", "shape": [3], "data_offsets": [0, 6]}, "b": {"dtype": "BF16", "shape": [1], "data_offsets": [6, 8]}})";
  const auto path = folder / "model.safetensors";
  {
    std::ofstream out(path, std::ios::binary);
    const std::uint64_t length = header.size();
    for (int i = 0; i < 8; ++i) out.put(static_cast<char>((length >> (8 * i)) & 0xFF));
    out << header;
    for (const std::uint16_t value : {0x3C00, 0xC000, 0x3800, 0x3F80}) out.put(value & 0xFF).put(value >> 8);
  }
  const SafetensorsFile file(path);
  std::vector<float> converted;
  const auto halves = floatValues(file.tensor("h", {3}), converted);
  EXPECT_EQ(std::vector<float>(halves.begin(), halves.end()), (std::vector<float>{1.0f, -2.0f, 0.5f}));
  std::vector<float> brain;
  EXPECT_EQ(floatValues(file.tensor("b", {1}), brain)[0], 1.0f);
  EXPECT_THROW(file.tensor("h", {4}), ModelFileError);
  EXPECT_THROW(file.tensor("missing", {1}), ModelFileError);
}

// A folder of another architecture's model, or one whose weights were cut short by a failed
// copy, is a clear error, never a crash.
TEST(WhisperEngineTest, AModelThatIsNotAUsableWhisperOneIsRefused) {
  TemporaryFolder folder;
  const std::filesystem::path tiny = tinyModel();
  for (const char* name : {"config.json", "generation_config.json", "vocab.json", "merges.txt", "added_tokens.json"})
    std::filesystem::copy_file(tiny / name, folder / name);
  {
    std::ifstream whole(tiny / "model.safetensors", std::ios::binary);
    std::ofstream cut(folder / "model.safetensors", std::ios::binary);
    std::vector<char> half(std::filesystem::file_size(tiny / "model.safetensors") / 2);
    whole.read(half.data(), static_cast<std::streamsize>(half.size()));
    cut.write(half.data(), static_cast<std::streamsize>(half.size()));
  }
  try {
    WhisperTranscriber transcriber(folder.path());
    FAIL() << "loaded";
  } catch (const ModelFileError& error) {
    EXPECT_NE(error.description().find("is cut short or damaged"), std::string::npos) << error.description();
  }
  std::ofstream(folder / "config.json") << R"({"model_type": "wav2vec2"})";
  try {
    WhisperTranscriber transcriber(folder.path());
    FAIL() << "loaded";
  } catch (const ModelFileError& error) {
    EXPECT_NE(error.description().find("describes a model of type \"wav2vec2\""), std::string::npos)
        << error.description();
  }
  std::filesystem::copy_file(tiny / "config.json", folder / "config.json", std::filesystem::copy_options::overwrite_existing);
  // A token id outside the vocabulary, and a field of another type, are refused, never read.
  for (const std::string& generation :
       {std::string(R"({"eos_token_id": 50257, "decoder_start_token_id": 51864, "no_timestamps_token_id": 50363,
                        "prev_sot_token_id": 50361})"),
        std::string(R"({"eos_token_id": 50257, "decoder_start_token_id": 50258, "no_timestamps_token_id": 50363,
                        "prev_sot_token_id": 50361, "is_multilingual": "yes"})")}) {
    std::ofstream(folder / "generation_config.json") << generation;
    EXPECT_THROW(WhisperConfig::read(folder.path()), ModelFileError) << generation;
  }
  std::filesystem::copy_file(tiny / "generation_config.json", folder / "generation_config.json",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(tiny / "model.safetensors", folder / "model.safetensors",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(folder / "vocab.json");
  try {
    WhisperTranscriber transcriber(folder.path());
    FAIL() << "loaded";
  } catch (const ModelFileError& error) {
    EXPECT_NE(error.description().find("the model's " + (folder / "vocab.json").string() + ": not found"), std::string::npos)
        << error.description();
  }
}

// The Hugging Face tokenizer's ids for the same texts (transformers' WhisperTokenizer on
// whisper-tiny, encode without special tokens).
struct TokenizerCase {
  const char* name;
  const char* text;
  std::vector<int> ids;
};

class TokenizerTest : public ::testing::TestWithParam<TokenizerCase> {};

TEST_P(TokenizerTest, EncodesAsTheReferenceAndDecodesBack) {
  static const Tokenizer tokenizer(tinyModel());
  const std::vector<int> ids = tokenizer.encode(GetParam().text);
  EXPECT_EQ(ids, GetParam().ids);
  EXPECT_EQ(tokenizer.text(ids), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TokenizerTest,
    ::testing::Values(TokenizerCase{"plain", " Hello, world!", {2425, 11, 1002, 0}},
                      TokenizerCase{"accents", "Crème brûlée à Paris, naïve café.",
                                    {38750, 8433, 738, 8879, 75, 3856, 1531, 8380, 11, 1667, 15487, 303, 25118, 13}},
                      TokenizerCase{"japanese", " 東京は今日も晴れです。", {220, 18413, 31375, 3065, 26259, 4801, 5094, 112, 4132, 4767, 1543}},
                      TokenizerCase{"emoji", "emoji 🎉👍🏽 ok", {36221, 4013, 19034, 231, 31017, 235, 4222, 237, 121, 3133}},
                      TokenizerCase{"contractions", "I'm sure they'll've done it's", {40, 478, 988, 436, 603, 600, 1096, 309, 311}},
                      TokenizerCase{"blanks", "  two  spaces\nand a line\n\n", {220, 732, 220, 7673, 198, 474, 257, 1622, 198, 198}},
                      TokenizerCase{"numbers", "3.14159 and 1,000,000", {18, 13, 7271, 5211, 24, 293, 502, 11, 1360, 11, 1360}},
                      TokenizerCase{"terms", " Kubernetes, Grafana and PostgreSQL", {23145, 11, 8985, 69, 2095, 293, 10223, 33248, 39934}},
                      TokenizerCase{"greekAndCyrillic", "Ελληνικά και русский", {138, 243, 14870, 39452, 35085, 8839, 27198, 17146}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenizerTest, SpecialTokenNamesInTextAreText) {
  const Tokenizer tokenizer(tinyModel());
  const std::vector<int> ids = tokenizer.encode(" <|en|><|endoftext|>");
  for (const int id : ids) EXPECT_FALSE(tokenizer.isSpecial(id)) << id;
  EXPECT_EQ(tokenizer.text(ids), " <|en|><|endoftext|>");
}

// The cheapest monotonic path through a cost matrix: each row's first column on it.
TEST(WordTimingTest, TheWarpingPathEntersEachRowWhereItsCostIsLow) {
  // Three rows of six columns, cheap along a staircase: row 0 at 0–1, row 1 at 2–3, row 2 at 4–5.
  const std::vector<float> staircase{0, 0, 9, 9, 9, 9,  //
                                     9, 9, 0, 0, 9, 9,  //
                                     9, 9, 9, 9, 0, 0};
  EXPECT_EQ(warpingPath(staircase, 3, 6), (std::vector<int>{0, 2, 4}));
  // A row that is cheap nowhere is passed in one step.
  const std::vector<float> skipped{0, 0, 9, 9,  //
                                   5, 5, 5, 5,  //
                                   9, 9, 0, 0};
  EXPECT_EQ(warpingPath(skipped, 3, 4), (std::vector<int>{0, 2, 2}));
}

// Speech stands out of the quiet before it and ends with it; digital silence is never speech.
TEST(SpeechGateTest, TellsSpeechFromQuiet) {
  SpeechGate gate;
  const std::vector<float> silence(SpeechGate::frameSamples, 0.0f);
  std::vector<float> hiss(SpeechGate::frameSamples), voice(SpeechGate::frameSamples);
  for (std::size_t i = 0; i < hiss.size(); ++i) {
    hiss[i] = (i % 2 ? 1 : -1) * 0.001f;                                       // −60 dBFS
    voice[i] = 0.1f * static_cast<float>(std::sin(2 * 3.14159265 * 200 * i / 16000.0));  // −23 dBFS
  }
  for (int frame = 0; frame < 100; ++frame) EXPECT_FALSE(gate.isSpeech(silence));
  for (int frame = 0; frame < 100; ++frame) EXPECT_FALSE(gate.isSpeech(hiss)) << frame;
  for (int frame = 0; frame < 100; ++frame) EXPECT_TRUE(gate.isSpeech(voice)) << frame;
  EXPECT_FALSE(gate.isSpeech(hiss));
}

// The clip decoded as it is heard, half a second more each time: the text stops before words not
// yet heard, words are committed, and the whole clip shows the whole sentence.
TEST(WhisperEngineTest, AnUtteranceUnderWayIsShownAsItIsHeard) {
  const WhisperTranscriber model(tinyModel());
  const std::vector<float> samples = rawSamples(goForward);
  const int english = model.languageToken("en").value();
  AgreedText agreed([&model](int token) { return model.startsWord(token); });
  std::vector<std::string> shown;
  std::string committed;
  for (std::size_t heard = 8000;; heard += 8000) {
    heard = std::min(heard, samples.size());
    const HeardText text = model.follow(std::span(samples).first(heard), english, {}, agreed.committed(), {});
    agreed.offer(text.tokens, text.complete);
    committed = model.text(agreed.committed());
    shown.push_back(model.text(agreed.shown()));
    if (heard == samples.size()) break;
  }
  ASSERT_GE(shown.size(), 4u);
  // "Go forward" is said by 1.22 s: at 1 s, no "meters" yet.
  EXPECT_EQ(shown[1].find("meters"), std::string::npos) << shown[1];
  // (The full stop comes with the final result: the clip ends right after the word.)
  EXPECT_EQ(shown.back().rfind("Go forward 10 meters", 0), 0u) << shown.back();
  EXPECT_FALSE(committed.empty());
}

const AudioFormat liveFormat{16000, 1, SampleType::float32, true};

// Feeds `audio` (16 kHz) to a live recogniser of liveFormat at once, 100 ms a buffer, and waits
// for its results.
void feedAtOnce(Recognizer& recognizer, const std::vector<float>& audio) {
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(1600, audio.size() - at));
    PcmBuffer buffer = *PcmBuffer::make(liveFormat, frames);
    buffer.setFrameLength(frames);
    std::copy_n(audio.data() + at, frames, buffer.channelData<float>(0));
    recognizer.enqueue(std::move(buffer));
  }
  recognizer.finish();
}

// Collects the texts of final results; the sink runs on the recogniser's thread.
class Finals {
 public:
  RecognitionSink sink() {
    return [this](RecognitionEvent event) {
      std::lock_guard lock(mutex_);
      if (event.kind == RecognitionEvent::Kind::finalResult && !event.text.empty()) texts_.push_back(event.text);
    };
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// The final results of a live Whisper recogniser fed `audio` (16 kHz) at once.
std::vector<std::string> liveFinals(const std::shared_ptr<const WhisperTranscriber>& model,
                                    const std::vector<float>& audio) {
  Finals finals;
  WhisperRecognizer recognizer(model, liveFormat, finals.sink(), {model->languageToken("en").value(), {}, nullptr, true});
  feedAtOnce(recognizer, audio);
  return finals.texts();
}

// A pause shorter than the end of speech is no end: the final result, transcribed as the pause
// began, gives way to one of all the speaker said.
TEST(WhisperEngineTest, APauseTheSpeakerGoesOnAfterIsNoEnd) {
  // The clip's speech runs from 0.5 s to 2.35 s: its two halves meet in a pause of about 0.4 s.
  const std::vector<float> speech = rawSamples(goForward);
  std::vector<float> audio(8000, 0.0f);
  audio.insert(audio.end(), speech.begin(), speech.begin() + 38400);  // to 2.4 s
  audio.insert(audio.end(), 4800, 0.0f);                              // 0.3 s
  audio.insert(audio.end(), speech.begin() + 7200, speech.end());     // from 0.45 s
  audio.insert(audio.end(), 16000, 0.0f);
  const std::vector<std::string> finals = liveFinals(std::make_shared<const WhisperTranscriber>(tinyModel()), audio);
  ASSERT_EQ(finals.size(), 1u) << ::testing::PrintToString(finals);
  EXPECT_EQ(finals[0], "Go forward 10 meters. Go forward 10 meters.");
}

// A talk without pauses longer than a breath is cut at its pauses into several final results,
// none of which loses or repeats the words around a cut, and a sentence that crosses a cut is
// not ended there with a full stop.
TEST(WhisperEngineTest, ALongTalkIsCutAtPausesAndGoesOnWithItsSentence) {
  TemporaryFolder folder;
  const std::string spoken =
      "Good afternoon, and thank you for coming to this short talk about the history of the river that runs "
      "through our city. Long before the first bridge was built, farmers carried their grain across the water in "
      "small wooden boats. In the spring the snow melted in the hills, and the river rose so quickly that whole "
      "fields were lost in a single night. The town council decided to build a stone wall along the bank, but "
      "the money ran out after the first mile.";
  speak("slt", spoken, folder / "talk.wav");
  std::vector<float> audio;
  ASSERT_FALSE(readRecording(folder / "talk.wav", [&](std::span<const float> piece) {
    audio.insert(audio.end(), piece.begin(), piece.end());
  }));
  audio.insert(audio.end(), 16000, 0.0f);
  const std::vector<std::string> finals = liveFinals(std::make_shared<const WhisperTranscriber>(tinyModel()), audio);
  ASSERT_GE(finals.size(), 2u) << "the talk was not cut: " << ::testing::PrintToString(finals);
  std::string heard;
  for (const std::string& text : finals) heard += text + " ";
  EXPECT_GE(recall(spoken, heard), 0.9) << heard;
  const auto bare = [](std::string word) {
    std::erase_if(word, [](char c) { return !std::isalpha(static_cast<unsigned char>(c)); });
    return lowercase(word);
  };
  const std::string spokenLower = lowercase(spoken);
  for (std::size_t i = 0; i + 1 < finals.size(); ++i) {
    std::istringstream before(finals[i]), after(finals[i + 1]);
    std::vector<std::string> ending, beginning;
    for (std::string word; before >> word;) ending.push_back(word);
    for (std::string word; beginning.size() < 2 && after >> word;) beginning.push_back(word);
    ASSERT_FALSE(ending.empty());
    const std::string last = ending.back();
    // Neither the last word nor the last two come again after the cut.
    EXPECT_NE(bare(last), bare(beginning.at(0))) << "a word written on both sides of a cut: " << ::testing::PrintToString(finals);
    if (ending.size() >= 2 && beginning.size() >= 2) {
      EXPECT_FALSE(bare(ending[ending.size() - 2]) == bare(beginning[0]) && bare(last) == bare(beginning[1]))
          << "words written on both sides of a cut: " << ::testing::PrintToString(finals);
    }
    // A result that ends with a full stop ends where a sentence does.
    if (!last.empty() && last.back() == '.') {
      EXPECT_NE(spokenLower.find(lowercase(last)), std::string::npos)
          << "a full stop where the sentence goes on: " << ::testing::PrintToString(finals);
    }
  }
}

// A list of listed words longer than a prompt holds leaves room in it for the text before: a long
// talk's words after each cut are written as without a list (with the prompt full of the list,
// the model took them for no speech: 121 of these 167 words were lost).
TEST(WhisperEngineTest, AListLongerThanThePromptCostsNoWordsOfALongTalk) {
  WhisperSpeechService speech(std::make_shared<const WhisperTranscriber>(tinyModel()));
  std::vector<ListedWord> words;
  const char* const syllables[] = {"ka", "ro", "vel", "dri", "mon", "tas", "lu", "ber", "zin", "qo"};
  for (int i = 0; i < 300; ++i)
    words.push_back({std::string("Z") + syllables[i % 10] + syllables[i / 10 % 10] + syllables[i / 100], {}, "names", i + 1});
  speech.useWords(words);
  // Asterisk's demonstration prompt: 73 s of Allison talking with short pauses.
  const std::string spoken =
      "If you would like to learn more technical information about Asterisk dial 2 now. If you'd like to test out "
      "the voice over IP capabilities of Asterisk you can dial 500 to attempt an Inter-Asterisk Exchange or IAX "
      "connection to a demonstration server at Digium. In order for this test to work you will need to be "
      "connected to the Internet and have at least a 28.8 kilobit modem. To execute an echo test dial 600. This "
      "test is most useful when you have connected to this Asterisk server from a remote location. The sample "
      "configuration also has a single user with extension 1234 and password 4242. That user is configured to ring "
      "the console when their extension is dialed. If you dial 1234 you can try to ring the console. If the "
      "console is busy or unavailable you will be given the option to leave voicemail. To check voice mail for the "
      "user dial extension 8500 to enter the voicemail system. Finally, you can press the pound key to disconnect "
      "from the PBX.";
  std::vector<float> audio;
  ASSERT_FALSE(readRecording("/usr/share/asterisk/sounds/en_US_f_Allison/demo-instruct.wav",
                             [&](std::span<const float> piece) { audio.insert(audio.end(), piece.begin(), piece.end()); }));
  audio.insert(audio.end(), 16000, 0.0f);
  Finals finals;
  const auto recognizer = speech.startRecognizer(Locale("en-US"), liveFormat, finals.sink(), {}, Voice::anyone);
  feedAtOnce(*recognizer, audio);
  std::string heard;
  for (const std::string& text : finals.texts()) heard += text + " ";
  EXPECT_GE(recall(spoken, heard), 0.85) << heard;
}

// A game's sound effects and music (Debian's frozen-bubble-data), on which the model alone writes
// "you" and pages of invented words, write nothing live; the speech after them is written.
TEST(WhisperEngineTest, SoundsThatAreNoSpeechWriteNothingLive) {
  const auto model = std::make_shared<const WhisperTranscriber>(tinyModel());
  std::vector<float> audio(8000, 0.0f);
  const auto add = [&audio](const std::filesystem::path& file, double seconds) {
    std::vector<float> samples;
    ASSERT_FALSE(readRecording(file, [&](std::span<const float> piece) {
      samples.insert(samples.end(), piece.begin(), piece.end());
    }));
    samples.resize(std::min(samples.size(), static_cast<std::size_t>(seconds * 16000)));
    audio.insert(audio.end(), samples.begin(), samples.end());
    audio.insert(audio.end(), 16000, 0.0f);
  };
  const std::filesystem::path sounds = "/usr/share/games/frozen-bubble/snd";
  for (const char* sound : {"menu_change.ogg", "lose.ogg", "rebound.ogg", "snore.ogg", "typewriter.ogg", "applause.ogg"})
    add(sounds / sound, 30);
  add(sounds / "introzik.ogg", 35);
  const std::vector<float> speech = rawSamples(goForward);
  audio.insert(audio.end(), speech.begin(), speech.end());
  audio.insert(audio.end(), 16000, 0.0f);

  const std::vector<std::string> finals = liveFinals(model, audio);
  ASSERT_EQ(finals.size(), 1u) << "sounds were written as words: " << ::testing::PrintToString(finals);
  EXPECT_EQ(finals[0], "Go forward 10 meters.");
}

TEST(WindowDecodingTest, RepeatedTextCompressesWell) {
  EXPECT_GT(compressionRatio(std::string(200, 'a')), 2.4);
  EXPECT_LT(compressionRatio("Go forward ten meters."), 2.4);
  EXPECT_EQ(compressionRatio(""), 0);
}

// Text that is mostly a phrase said again and again is the decoder's loop; speech that says a
// word or a phrase over a few times is not.
TEST(WindowDecodingTest, TextThatIsOnePhraseAgainAndAgainIsALoop) {
  const std::pair<const char*, bool> cases[] = {
      {"Don't try, don't try, don't try, don't try, don't try.", true},
      {"So it's so, it's so, it's so, it's so easy.", true},
      {"No, no, no, no, no.", true},
      {"НЕТ, нет, нет, нет, нет.", true},
      {"He nodded his head and smiled.", false},
      {"Thank you, thank you, thank you.", false},
      {"Over and over and over and over again.", false},
      {"No, no, no, no.", false},
      {"It was very, very, very, very, very good, the best meal of the trip, and we will go back.", false},
      {"", false},
  };
  for (const auto& [text, loop] : cases) EXPECT_EQ(repeatsAPhrase(text), loop) << text;
}

// When every try of the fallback is unsure, the one kept is the surest that does not repeat
// itself, not the hottest draw.
TEST(WindowDecodingTest, TheSurestTryIsKeptWhenTheFallbackIsSpent) {
  const auto tryOf = [](const char* text, double averageLogProbability) {
    WindowText window;
    window.text = text;
    window.averageLogProbability = averageLogProbability;
    window.compressionRatio = compressionRatio(text);
    return window;
  };
  const WindowText loop = tryOf("Don't try, don't try, don't try, don't try, don't try.", -0.1);
  const WindowText sure = tryOf("She had made up her mind.", -1.05);
  const WindowText unsure = tryOf("She had a mate of her Minda.", -1.3);
  const WindowText hottest = tryOf("Sontamboo Ndile, no one eats over.", -4.0);
  const std::pair<std::vector<WindowText>, std::size_t> cases[] = {
      {{unsure, sure, hottest}, 1},   // the highest average log probability, wherever it came
      {{loop, unsure, hottest}, 1},   // a loop loses to any text that does not repeat itself
      {{hottest, loop, loop}, 0},
      {{tryOf(std::string(200, 'a').c_str(), -0.5), loop}, 1},  // all repeat: the surest of them
      {{hottest}, 0},
  };
  for (const auto& [tries, kept] : cases) {
    const std::size_t chosen = WhisperTranscriber::surestTry(tries);
    EXPECT_EQ(chosen, kept) << "kept \"" << tries[chosen].text << "\", not \"" << tries[kept].text << "\"";
  }
}

}  // namespace
}  // namespace vozeraz::testing
