#include "platform/memory/heap_growth.hpp"

#include <malloc.h>

namespace vozeraz {
namespace {

// Past a heap's whole reach (64 MiB on 64-bit glibc), so that a new heap is made writable once.
constexpr int widePadBytes = 256 << 20;
// glibc's own pad (DEFAULT_TOP_PAD), which trimming keeps at the top of a heap.
constexpr int defaultPadBytes = 128 * 1024;
// While loading, blocks up to glibc's largest threshold come from the heaps, and freed memory
// stays in them: each map and unmap of a block held the memory map lock for writing, and each
// unmap sent the other threads' cores a TLB flush.
constexpr int loadingMmapThresholdBytes = 32 << 20;
constexpr int loadingTrimBytes = 512 << 20;
// glibc's own (DEFAULT_MMAP_THRESHOLD_MIN, DEFAULT_TRIM_THRESHOLD).
constexpr int defaultMmapThresholdBytes = 128 * 1024;
constexpr int defaultTrimBytes = 128 * 1024;

}  // namespace

// mallopt() fails only on a parameter or a value the C library does not take (an older glibc
// takes an mmap threshold of at most half a heap: 32 MiB here): that one keeps its own growth,
// slower to load with but not wrong, so the result is not checked.
void widenHeapGrowth() {
  mallopt(M_TOP_PAD, widePadBytes);
  mallopt(M_MMAP_THRESHOLD, loadingMmapThresholdBytes);
  mallopt(M_TRIM_THRESHOLD, loadingTrimBytes);
}

void restoreHeapGrowth() {
  mallopt(M_TOP_PAD, defaultPadBytes);
  mallopt(M_MMAP_THRESHOLD, defaultMmapThresholdBytes);
  mallopt(M_TRIM_THRESHOLD, defaultTrimBytes);
}

}  // namespace vozeraz
