// Preloaded into a program under test (LD_PRELOAD), fails rename() as a full or read-only disk
// would: with VOZERAZ_TEST_RENAME_FAILS=TEXT, every rename of a path that holds TEXT fails with
// EIO. Other renames go through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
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
