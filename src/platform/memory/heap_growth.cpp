#include "platform/memory/heap_growth.hpp"

#include <malloc.h>

namespace vozeraz {
namespace {

// Past a heap's whole reach (64 MiB on 64-bit glibc), so that a new heap is made writable once.
constexpr int widePadBytes = 256 << 20;
// glibc's own pad (DEFAULT_TOP_PAD), which trimming keeps at the top of a heap.
constexpr int defaultPadBytes = 128 * 1024;

}  // namespace

// mallopt() fails only on a parameter the C library does not know: that one keeps its own growth,
// slower to load with but not wrong, so the result is not checked.
void widenHeapGrowth() { mallopt(M_TOP_PAD, widePadBytes); }

void restoreHeapGrowth() { mallopt(M_TOP_PAD, defaultPadBytes); }

}  // namespace vozeraz
