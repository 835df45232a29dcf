/*
 * Turns a decoder's cross-attention into a start time for each token of text that is already
 * decoded. One batched decoder pass yields raw scores per alignment head; these become a cost
 * matrix of tokens by audio frames, low where attention is strong. A dynamic-programming path
 * through that matrix gives each token its first frame, and the frame rate turns it into seconds.
 * The pass rewinds the decoder it is given, so whatever was fed to it before is gone afterwards.
 */
#include "speech/whisper/word_timing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/whisper/decoder.hpp"
#include "speech/whisper/kernels.hpp"

namespace vozeraz {
namespace {

constexpr int medianWidth = 7;
constexpr double framesPerSecond = 50;

// Each row of `m` [rows × columns] median-filtered over `medianWidth` columns, the edges
// reflected.
void medianFilter(std::vector<float>& m, int rows, int columns) {
  const int half = medianWidth / 2;
  // One reflection brings an index back in range only with more than `half` columns: with 3, index
  // 5 would become -1. Narrower matrices stay unfiltered.
  if (columns <= half) return;
  std::vector<float> row(columns), window(medianWidth);
  for (int r = 0; r < rows; ++r) {
    float* values = m.data() + static_cast<std::size_t>(r) * columns;
    // The filter writes in place, so it reads from a copy: later windows still need the unfiltered
    // neighbours.
    std::copy(values, values + columns, row.begin());
    for (int c = 0; c < columns; ++c) {
      for (int k = -half; k <= half; ++k) {
        int at = c + k;
        if (at < 0) at = -at;
        // With 10 columns, index 12 reflects to 2 * 9 - 12 = 6.
        if (at >= columns) at = 2 * (columns - 1) - at;
        window[k + half] = row[at];
      }
      std::nth_element(window.begin(), window.begin() + half, window.end());
      values[c] = window[half];
    }
  }
}

}  // namespace

std::vector<int> warpingPath(std::span<const float> cost, int rows, int columns) {
  constexpr double infinite = std::numeric_limits<double>::infinity();
  const auto at = [columns](int i, int j) { return static_cast<std::size_t>(i) * (columns + 1) + j; };
  // A border row and column of infinity surround the costs; only the corner is 0, so every path
  // has to begin at the first cell.
  std::vector<double> total(static_cast<std::size_t>(rows + 1) * (columns + 1), infinite);
  std::vector<unsigned char> step(total.size(), 0);  // 0 diagonal, 1 down (from the row above), 2 right
  total[0] = 0;
  for (int j = 1; j <= columns; ++j)
    for (int i = 1; i <= rows; ++i) {
      const double diagonal = total[at(i - 1, j - 1)], down = total[at(i - 1, j)], right = total[at(i, j - 1)];
      double best = right;
      unsigned char from = 2;
      if (diagonal < down && diagonal < right) best = diagonal, from = 0;
      else if (down < diagonal && down < right) best = down, from = 1;
      total[at(i, j)] = cost[static_cast<std::size_t>(i - 1) * columns + (j - 1)] + best;
      step[at(i, j)] = from;
    }
  std::vector<int> firstColumn(rows, 0);
  int i = rows, j = columns;
  while (i > 0 && j > 0) {
    firstColumn[i - 1] = j - 1;  // walking back, the last seen is the first entered
    const unsigned char from = step[at(i, j)];
    if (from == 0) --i, --j;
    else if (from == 1) --i;
    else --j;
  }
  return firstColumn;
}

std::vector<double> tokenStartTimes(TextDecoder& decoder, const WhisperModel& model, std::span<const int> prefix,
                                    std::span<const int> text, int audioFrames) {
  if (text.empty()) return {};
  const WhisperConfig& c = model.config();
  std::vector<int> sequence(prefix.begin(), prefix.end());
  sequence.push_back(c.noTimestamps);
  sequence.insert(sequence.end(), text.begin(), text.end());
  sequence.push_back(c.endOfText);
  // Too long a sequence also gives an empty result, before the decoder is touched.
  if (static_cast<int>(sequence.size()) > c.textPositions) return {};
  decoder.rewind(0);
  std::vector<std::vector<float>> scores;
  decoder.feed(sequence, {}, &scores);

  // The rows that predict each text token and <|endoftext|>: from <|notimestamps|>'s on.
  const int rows = static_cast<int>(text.size()) + 1;
  // Row prefix.size() is that of <|notimestamps|>, which predicts the first text token. With 3
  // prefix and 5 text tokens, rows 3 to 8 are read; row 9, <|endoftext|>'s own, is not.
  const int first = static_cast<int>(prefix.size());
  const int columns = std::clamp(audioFrames, 1, decoder.audioRows());
  std::vector<float> matrix(static_cast<std::size_t>(rows) * columns, 0.0f);
  std::vector<float> weights(matrix.size());
  for (const std::vector<float>& head : scores) {
    for (int r = 0; r < rows; ++r) {
      const float* source = head.data() + static_cast<std::size_t>(first + r) * decoder.audioRows();
      float* row = weights.data() + static_cast<std::size_t>(r) * columns;
      // Cutting to `columns` before the softmax keeps frames past the real audio from taking any
      // weight.
      std::copy(source, source + columns, row);
      kernels::softmax(row, columns);
    }
    for (int k = 0; k < columns; ++k) {  // each frame normalised over the tokens
      double mean = 0, square = 0;
      for (int r = 0; r < rows; ++r) mean += weights[static_cast<std::size_t>(r) * columns + k];
      mean /= rows;
      for (int r = 0; r < rows; ++r) {
        const double d = weights[static_cast<std::size_t>(r) * columns + k] - mean;
        square += d * d;
      }
      const double deviation = std::sqrt(square / rows);
      for (int r = 0; r < rows; ++r) {
        float& w = weights[static_cast<std::size_t>(r) * columns + k];
        // A frame that all tokens attend to equally has no deviation to divide by and counts as
        // neutral.
        w = deviation > 0 ? static_cast<float>((w - mean) / deviation) : 0.0f;
      }
    }
    medianFilter(weights, rows, columns);
    // Subtracted, because the path seeks low cost and attention should attract it.
    for (std::size_t k = 0; k < matrix.size(); ++k) matrix[k] -= weights[k] / static_cast<float>(scores.size());
  }
  const std::vector<int> path = warpingPath(matrix, rows, columns);
  std::vector<double> times(rows);
  // Column 75 becomes 1.5 s.
  for (int r = 0; r < rows; ++r) times[r] = path[r] / framesPerSecond;
  return times;
}

}  // namespace vozeraz
