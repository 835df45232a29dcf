#pragma once

namespace vozeraz {

// Heap growth for loading on several threads at once (the decoders of a call, the name book
// beside them). glibc grows a thread's heap a few pages at a time, each step an mprotect() that
// holds the process's memory map lock for writing while the other threads' page faults wait:
// 6,700 of them in a start of mode both, whose two decoders then loaded in 1.3 times one's time.
// Widened, each heap made from then on is writable to its whole reach (64 MiB) at once. Only
// address space is set aside: memory is taken when it is written. While loading, blocks of up
// to 32 MiB also come from the heaps and what is freed stays there: each block mapped and
// unmapped on its own took the lock for writing too, and each unmap flushed the other loading
// thread's TLB; mode both then started in 1.17 to 1.20 times mode mic, 1.12 to 1.14 without.
//
// widenHeapGrowth() goes before the process starts its first thread: a heap made before it (a
// thread's that ended, taken over by the next thread) still grows in small steps.
// restoreHeapGrowth() once the loading is over: freed memory at a heap's top then goes back to
// the system at the heap's next large free, as before, and blocks of 128 KiB or more are mapped
// on their own again (what the loading freed inside the heaps stays for their next blocks:
// resident memory after READY in mode both measured the same, 228 MB). One thing
// stays: setting these turns glibc's sliding mmap threshold off, so those blocks are mapped and
// unmapped each time for the rest of the process; decoding took the same CPU with it (21.0 s
// against 20.9 on a minute, two channels) and the resident memory of a long talk stays flat.
// Main thread.
void widenHeapGrowth();
void restoreHeapGrowth();

}  // namespace vozeraz
