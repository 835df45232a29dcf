// Preloaded into a program under test (LD_PRELOAD), makes library calls fail as faults outside
// the program would; each fault only where its variable asks for it, every other call goes
// through:
// - VOZERAZ_TEST_RENAME_FAILS=TEXT: every rename() of a path that holds TEXT fails with EIO, as on
//   a full or read-only disk;
// - VOZERAZ_TEST_RESAMPLING_FAILS=N: the Nth soxr_process() call and every later one fail, as
//   the resampler would on a fault of its own.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <soxr.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const char* text = getenv("VOZERAZ_TEST_RENAME_FAILS");
  if (text && *text && strstr(from, text)) {
    errno = EIO;
    return -1;
  }
  return real(from, to);
}

soxr_error_t soxr_process(soxr_t resampler, soxr_in_t in, size_t inLength, size_t* inDone, soxr_out_t out,
                          size_t outLength, size_t* outDone) {
  static soxr_error_t (*real)(soxr_t, soxr_in_t, size_t, size_t*, soxr_out_t, size_t, size_t*);
  static long calls;
  if (!real)
    real = (soxr_error_t(*)(soxr_t, soxr_in_t, size_t, size_t*, soxr_out_t, size_t, size_t*))dlsym(RTLD_NEXT,
                                                                                                   "soxr_process");
  const char* failFrom = getenv("VOZERAZ_TEST_RESAMPLING_FAILS");
  if (failFrom && ++calls >= atol(failFrom)) return "injected fault";
  return real(resampler, in, inLength, inDone, out, outLength, outDone);
}
