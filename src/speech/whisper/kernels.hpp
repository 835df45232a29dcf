#pragma once

#include <cstddef>
#include <cstdint>

namespace vozeraz {

// A Linear layer's weights [outWidth × inWidth] and bias [outWidth] (or none): f32, or int8 rows
// each with its scale (row j is values[j] · scales[j]); one of the two forms is set.
struct LinearWeights {
  const float* weight = nullptr;
  const std::int8_t* quantized = nullptr;
  const float* scales = nullptr;
  const float* bias = nullptr;
  int inWidth = 0;
  int outWidth = 0;
};

}  // namespace vozeraz

namespace vozeraz::kernels {

// The arithmetic of the model's layers, on row-major float matrices: a large product is shared
// out to threads of the kernels' own (the matrix library runs single-threaded), and every call is
// safe to make from several threads at once.

// Starts the threads the products use: OPENBLAS_NUM_THREADS when it is set (1 to 4), else the
// cores the process may run on, up to four (more cost more in waiting than they give on these
// sizes, and far more when the machine is busy). Once, before the first product.
void chooseThreads();

// out[rows × outWidth] = in[rows × inWidth] · weightᵀ + bias. With int8 weights each row of `in`
// is quantised to int8 too (its own scale, the largest magnitude at 127) and the product is
// taken in integers: 4 to 7 times the f32 product's speed; the error is bounded by the two
// roundings (bench/whisper_bench.py measures the words it costs).
void linear(const float* in, int rows, const LinearWeights& weights, float* out);

// `row` as int8 values at one scale, its largest magnitude at `limit` (an all-zero row at scale
// 1): row[k] ≈ out[k] · scale, within half the scale. Returns the scale.
float quantizeRow(const float* row, int width, std::int8_t* out, int limit = 127);

// The largest magnitude an int8 weight may have on this CPU: 127 where the integer products
// have VNNI's 32-bit sums; 63 elsewhere, where AVX2's and plain AVX-512's sum pairs of products
// in 16 bits, which ±127 weights overflow.
int int8WeightLimit();

// Row `row` of `weights` as f32 values (inWidth of them).
void weightRow(const LinearWeights& weights, int row, float* out);

// out = (x − mean) / sqrt(variance + 1e-5) · gain + bias, row by row; `out` may be `x`.
void layerNorm(const float* x, int rows, int width, const float* gain, const float* bias, float* out);

// GELU with the error function (not the tanh approximation; erf within 1.5·10⁻⁷), in place.
void gelu(float* x, std::size_t count);

// x += y, element by element.
void add(float* x, const float* y, std::size_t count);

// Multi-head attention of `queries` rows of q against `keys` rows of k and v: each row holds
// `heads` × headWidth values (head h at h × headWidth), rows `stride` floats apart in q, k and v
// alike, with the scores scaled by headWidth^-½. With `causal`, query i sees keys 0 … i +
// firstQueryPosition (the keys are the positions so far). out is [queries × heads·headWidth].
// `keptScores`, when given, holds a pointer per head: where it is not null, that head's scaled
// scores before the softmax, [queries × keys], are copied there.
void attention(const float* q, int qStride, const float* k, const float* v, int kvStride, int queries, int keys,
               int heads, int headWidth, bool causal, int firstQueryPosition, float* out,
               float* const* keptScores = nullptr);

// In place: each row of `width` becomes its log-softmax.
void logSoftmax(float* x, int width);
// In place: the softmax of `width` values.
void softmax(float* x, int width);

}  // namespace vozeraz::kernels
