/*
 * Checks the conversion of a sendump file into a file of float mixture weights, by building the
 * input byte by byte and parsing the output separately. The input runs by stream, codeword and
 * senone, the output by senone, stream and codeword, so each weight has a byte of its own that
 * shows where it landed. Damaged and absent inputs must end in a Failure.
 */
#include "speech/sphinx/mixture_weights.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/failure.hpp"
#include "support/test_audio.hpp"

namespace vozeraz {
namespace {

using testing::TemporaryFolder;

// A sendump as the model tools write it, in either byte order: 2 feature streams, 2 codewords,
// 3 senones; weight byte v stands for 1.0001^-(v << 10).
std::vector<char> sendump(bool bigEndian, int senonesWritten = 3) {
  std::vector<char> bytes;
  auto integer = [&](std::uint32_t v) {
    // Swapping only for big-endian output assumes a little-endian host.
    if (bigEndian) v = __builtin_bswap32(v);
    const char* p = reinterpret_cast<const char*>(&v);
    bytes.insert(bytes.end(), p, p + 4);
  };
  auto text = [&](const std::string& s) {
    // The length counts the closing NUL, so "feature_count 2", 15 characters long, is written with
    // a length of 16.
    integer(static_cast<std::uint32_t>(s.size() + 1));
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back('\0');
  };
  text("BEGIN FILE FORMAT DESCRIPTION");
  text("cluster_count 0");
  text("feature_count 2");
  // A zero in place of the next length ends the text header.
  integer(0);
  integer(2);  // codewords
  integer(3);  // senones
  // A whole file has 12 weight bytes, the largest 112, which fits a signed char. Writing fewer
  // senones leaves the header's count of 3 as it is, so the file comes out cut short.
  for (int f = 0; f < 2; ++f)
    for (int c = 0; c < 2; ++c)
      for (int s = 0; s < senonesWritten; ++s) bytes.push_back(static_cast<char>(f * 100 + c * 10 + s));
  return bytes;
}

struct Parsed {
  std::uint32_t dimensions[4];
  std::vector<float> weights;
};

Parsed readMixtureWeights(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), {});
  // Past the seven characters of the marker come the magic number (4 bytes), four dimensions (16)
  // and the floats, hence the offset of 20 below.
  const std::size_t data = all.find("endhdr\n") + 7;
  EXPECT_EQ(all.rfind("s3\n", 0), 0u);
  EXPECT_EQ(data % 4, 0u) << "the floats must start on a 4-byte boundary";
  std::uint32_t magic;
  std::memcpy(&magic, all.data() + data, 4);
  EXPECT_EQ(magic, 0x11223344u);
  Parsed parsed;
  std::memcpy(parsed.dimensions, all.data() + data + 4, 16);
  // The count comes from the file's size and not from its dimensions, so missing or surplus
  // weights show up when the test checks the size.
  parsed.weights.resize((all.size() - data - 20) / 4);
  std::memcpy(parsed.weights.data(), all.data() + data + 20, parsed.weights.size() * 4);
  return parsed;
}

class MixtureWeightsTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(ByteOrders, MixtureWeightsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

TEST_P(MixtureWeightsTest, ExpandsEachWeightToItsSenoneFeatureAndCodeword) {
  TemporaryFolder folder;
  const auto bytes = sendump(GetParam());
  // The temporary stream closes at the end of the statement, so the file is written out before the
  // converter opens it.
  std::ofstream(folder / "sendump", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  writeMixtureWeights(folder / "sendump", folder / "mixture_weights");
  const Parsed parsed = readMixtureWeights(folder / "mixture_weights");
  EXPECT_EQ(parsed.dimensions[0], 3u);  // senones
  EXPECT_EQ(parsed.dimensions[1], 2u);  // feature streams
  EXPECT_EQ(parsed.dimensions[2], 2u);  // codewords
  EXPECT_EQ(parsed.dimensions[3], 12u);
  ASSERT_EQ(parsed.weights.size(), 12u);
  for (int s = 0; s < 3; ++s)
    for (int f = 0; f < 2; ++f)
      for (int c = 0; c < 2; ++c) {
        // Senone 2, stream 1, codeword 0 has byte 102 and lies at index (2 * 2 + 1) * 2 + 0 = 10.
        // Its weight is about 2.9e-5, so the tolerance has to scale with the value.
        const double expected = std::pow(1.0001, -static_cast<double>((f * 100 + c * 10 + s) << 10));
        EXPECT_NEAR(parsed.weights[static_cast<std::size_t>((s * 2 + f) * 2 + c)], expected, expected * 1e-5)
            << "senone " << s << ", stream " << f << ", codeword " << c;
      }
}

TEST(SendumpTest, RefusesWhatIsNotAWhole) {
  TemporaryFolder folder;
  // In turn: 8 of the 12 weights, the opening of another format, and an empty file.
  const std::vector<std::vector<char>> damaged{sendump(false, 2), {'s', '3', '\n'}, {}};
  for (const auto& bytes : damaged) {
    std::ofstream(folder / "sendump", std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_THROW(writeMixtureWeights(folder / "sendump", folder / "mixture_weights"), Failure) << bytes.size();
  }
  EXPECT_THROW(writeMixtureWeights(folder / "absent", folder / "mixture_weights"), Failure);
}

}  // namespace
}  // namespace vozeraz
