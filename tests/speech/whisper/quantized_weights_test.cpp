#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "speech/whisper/kernels.hpp"
#include "speech/whisper/quantized_weights.hpp"
#include "support/test_audio.hpp"

namespace vozeraz::testing {
namespace {

namespace fs = std::filesystem;

// Two small matrices of a pretend model file, and what their int8 form must hold.
struct Fixture {
  TemporaryFolder folder;
  fs::path source = folder / "model.safetensors";
  fs::path store = folder / "weights.int8";
  std::vector<float> first, second;
  std::vector<MatrixToQuantize> matrices;

  Fixture() {
    std::ofstream(source) << "the model's bytes";
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    for (int i = 0; i < 6 * 10; ++i) first.push_back(normal(random));
    for (int i = 0; i < 3 * 33; ++i) second.push_back(normal(random) * 0.01f);
    second[40] = 0;  // a row's largest value may be far from the others
    std::fill(second.begin() + 66, second.end(), 0.0f);  // and a row may be all zero
    matrices = {{first.data(), 6, 10}, {second.data(), 3, 33}};
  }

  // Each value within half a step of its row's scale, and the row's largest at the CPU's limit.
  void expectFaithful(const QuantizedWeights& weights) const {
    for (std::size_t m = 0; m < matrices.size(); ++m) {
      const MatrixToQuantize& matrix = matrices[m];
      for (int r = 0; r < matrix.rows; ++r) {
        const float* row = matrix.values + r * matrix.columns;
        const float scale = weights[m].scales[r];
        int largest = 0;
        for (int c = 0; c < matrix.columns; ++c) {
          const int value = weights[m].values[r * matrix.columns + c];
          EXPECT_LE(std::fabs(value * scale - row[c]), scale / 2 * 1.0001f) << "matrix " << m << " row " << r;
          largest = std::max(largest, std::abs(value));
        }
        const bool zero = std::all_of(row, row + matrix.columns, [](float v) { return v == 0; });
        EXPECT_EQ(largest, zero ? 0 : kernels::int8WeightLimit()) << "matrix " << m << " row " << r;
      }
    }
  }
};

// Matrices whose f32 values are not at hand (a model of f16 numbers) are read once, to make the
// int8 form, and not at all while the store holds it.
TEST(QuantizedWeightsTest, MatricesAreReadOnlyToMakeTheStore) {
  Fixture f;
  int reads = 0;
  std::vector<MatrixToQuantize> unread;
  for (const MatrixToQuantize& m : f.matrices)
    unread.push_back({nullptr, m.rows, m.columns, [&reads, values = m.values](std::vector<float>&) {
                        ++reads;
                        return values;
                      }});
  const QuantizedWeights made(f.source, f.store, unread);
  EXPECT_EQ(reads, 2);
  f.expectFaithful(made);
  const QuantizedWeights kept(f.source, f.store, unread);
  EXPECT_FALSE(kept.converted());
  EXPECT_EQ(reads, 2) << "a matrix was read although the store holds its int8 form";
}

void flipByte(const fs::path& file, std::uintmax_t offset) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekg(static_cast<std::streamoff>(offset));
  const char byte = static_cast<char>(stream.get() ^ 0x5a);
  stream.seekp(static_cast<std::streamoff>(offset));
  stream.put(byte);
}

TEST(QuantizedWeightsTest, IsMadeOnceAndAgainWhenTheModelChangesOrTheStoreIsDamaged) {
  Fixture f;
  {
    const QuantizedWeights made(f.source, f.store, f.matrices);
    EXPECT_TRUE(made.converted());
    EXPECT_EQ(made.problem(), "");
    f.expectFaithful(made);
  }
  ASSERT_TRUE(fs::exists(f.store));
  EXPECT_FALSE(QuantizedWeights(f.source, f.store, f.matrices).converted()) << "the store was not used";
  // Matrices of other shapes (another version's) but as many bytes are not read from it.
  const std::vector<MatrixToQuantize> transposed{{f.first.data(), 10, 6}, {f.second.data(), 3, 33}};
  EXPECT_TRUE(QuantizedWeights(f.source, f.store, transposed).converted()) << "another layout's store was used";
  EXPECT_TRUE(QuantizedWeights(f.source, f.store, f.matrices).converted());
  // Damaged: a byte of the payload, or the file cut short.
  flipByte(f.store, fs::file_size(f.store) - 5);
  {
    const QuantizedWeights again(f.source, f.store, f.matrices);
    EXPECT_TRUE(again.converted()) << "a damaged store was used";
    f.expectFaithful(again);
  }
  fs::resize_file(f.store, fs::file_size(f.store) - 64);
  EXPECT_TRUE(QuantizedWeights(f.source, f.store, f.matrices).converted()) << "a store cut short was used";
  EXPECT_FALSE(QuantizedWeights(f.source, f.store, f.matrices).converted());
  // A header whose numbers are damaged (the checksum covers only what follows it).
  {
    std::fstream header(f.store, std::ios::in | std::ios::out | std::ios::binary);
    std::string text(256, '\0');
    header.read(text.data(), static_cast<std::streamsize>(text.size()));
    const std::size_t digit = text.find("payload-bytes ") + std::string("payload-bytes ").size();
    header.seekp(static_cast<std::streamoff>(digit));
    header.put('x');
  }
  EXPECT_TRUE(QuantizedWeights(f.source, f.store, f.matrices).converted()) << "a store with a damaged header was used";
  // The model's file changed since the store was made from it (as long: only its time tells).
  std::ofstream(f.source) << "THE MODEL'S BYTES";
  fs::last_write_time(f.source, fs::last_write_time(f.source) + std::chrono::seconds(1));
  EXPECT_TRUE(QuantizedWeights(f.source, f.store, f.matrices).converted()) << "a store of another model file was used";
}

// In the hub's cache the model's file is a link to a blob named by its SHA-256: the store goes
// with that hash, whatever the blob's time.
TEST(QuantizedWeightsTest, FollowsTheHubBlobsHash) {
  Fixture f;
  const fs::path blobA = f.folder / std::string(64, 'a'), blobB = f.folder / std::string(64, 'b');
  std::ofstream(blobA) << "the model's bytes";
  std::ofstream(blobB) << "the next versions";  // as long: only the hash tells
  const fs::path link = f.folder / "linked.safetensors";
  fs::create_symlink(blobA, link);
  EXPECT_TRUE(QuantizedWeights(link, f.store, f.matrices).converted());
  fs::last_write_time(blobA, fs::last_write_time(blobA) + std::chrono::seconds(5));
  EXPECT_FALSE(QuantizedWeights(link, f.store, f.matrices).converted());
  fs::remove(link);
  fs::create_symlink(blobB, link);
  EXPECT_TRUE(QuantizedWeights(link, f.store, f.matrices).converted()) << "the store of another blob was used";
}

TEST(QuantizedWeightsTest, WithNowhereToKeepItIsMadeInMemoryAndSaysWhy) {
  Fixture f;
  const QuantizedWeights weights(f.source, f.folder / "missing" / "weights.int8", f.matrices);
  EXPECT_TRUE(weights.converted());
  EXPECT_NE(weights.problem().find("missing"), std::string::npos) << weights.problem();
  f.expectFaithful(weights);
}

// Converters racing on one store each end with a whole one, and the store left is whole.
TEST(QuantizedWeightsTest, ConvertersAtOnceLeaveAWholeStore) {
  Fixture f;
  std::vector<std::thread> converters;
  std::vector<std::unique_ptr<QuantizedWeights>> made(4);
  for (auto& weights : made)
    converters.emplace_back([&] { weights = std::make_unique<QuantizedWeights>(f.source, f.store, f.matrices); });
  for (std::thread& converter : converters) converter.join();
  for (const auto& weights : made) f.expectFaithful(*weights);
  const QuantizedWeights after(f.source, f.store, f.matrices);
  EXPECT_FALSE(after.converted());
  f.expectFaithful(after);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(f.folder.path())) ++files;
  EXPECT_EQ(files, 2u) << "a converter's part file was left";
}

// The int8 product is within the bound of its two roundings (each input row and each weight row
// off by at most half its step) of the exact product, for one row (a decoding step) and many
// rows (shared between threads).
TEST(Int8ProductTest, StaysWithinTheBoundOfItsRoundings) {
  std::mt19937 random(11);
  std::normal_distribution<float> normal;
  const int inWidth = 384, outWidth = 200;
  std::vector<float> weights(static_cast<std::size_t>(outWidth) * inWidth), bias(outWidth);
  for (float& w : weights) w = normal(random) * 0.05f;
  for (float& b : bias) b = normal(random);
  TemporaryFolder folder;
  std::ofstream(folder / "model") << "bytes";
  const MatrixToQuantize matrix{weights.data(), outWidth, inWidth};
  const QuantizedWeights int8(folder / "model", folder / "store", {&matrix, 1});
  const LinearWeights exact{.weight = weights.data(), .bias = bias.data(), .inWidth = inWidth, .outWidth = outWidth};
  LinearWeights rounded = exact;
  rounded.weight = nullptr;
  rounded.quantized = int8[0].values;
  rounded.scales = int8[0].scales;
  for (const int rows : {1, 3, 40}) {
    std::vector<float> in(static_cast<std::size_t>(rows) * inWidth);
    for (int r = 0; r < rows; ++r)
      for (int k = 0; k < inWidth; ++k) in[r * inWidth + k] = normal(random) * static_cast<float>(r + 1);
    std::vector<float> wanted(static_cast<std::size_t>(rows) * outWidth), got(wanted.size());
    kernels::linear(in.data(), rows, exact, wanted.data());
    kernels::linear(in.data(), rows, rounded, got.data());
    double largestError = 0;
    for (int r = 0; r < rows; ++r) {
      const float* x = in.data() + r * inWidth;
      const float inStep = *std::max_element(x, x + inWidth, [](float a, float b) { return std::fabs(a) < std::fabs(b); });
      for (int c = 0; c < outWidth; ++c) {
        const float weightStep = int8[0].scales[c];
        double bound = 0;
        for (int k = 0; k < inWidth; ++k)
          bound += std::fabs(x[k]) * weightStep / 2 + std::fabs(weights[c * inWidth + k]) * std::fabs(inStep) / 127 / 2 +
                   weightStep * std::fabs(inStep) / 127 / 4;
        const double error = std::fabs(got[r * outWidth + c] - wanted[r * outWidth + c]);
        EXPECT_LE(error, bound * 1.001 + 1e-4) << rows << " rows: row " << r << ", column " << c;
        largestError = std::max(largestError, error / bound);
      }
    }
    EXPECT_GT(largestError, 0) << "the int8 product took the f32 weights";
  }
}

}  // namespace
}  // namespace vozeraz::testing
