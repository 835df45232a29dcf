// Preloaded into a program under test (LD_PRELOAD), steps its wall clock as an NTP correction or
// a resume from sleep does: with VOZERAZ_TEST_CLOCK_STEP="AFTER STEP", CLOCK_REALTIME jumps by
// STEP seconds once AFTER seconds have passed since the program first read it. The monotonic
// clocks are left alone.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static _Atomic long long firstReadingNs = -1;

int clock_gettime(clockid_t clock, struct timespec* ts) {
  static int (*real)(clockid_t, struct timespec*);
  if (!real) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  const int result = real(clock, ts);
  if (result != 0 || (clock != CLOCK_REALTIME && clock != CLOCK_REALTIME_COARSE)) return result;
  const char* setting = getenv("VOZERAZ_TEST_CLOCK_STEP");
  double after = 0, step = 0;
  if (!setting || sscanf(setting, "%lf %lf", &after, &step) != 2) return result;
  struct timespec now;
  real(CLOCK_MONOTONIC, &now);
  const long long nowNs = now.tv_sec * 1000000000LL + now.tv_nsec;
  long long unset = -1;
  atomic_compare_exchange_strong(&firstReadingNs, &unset, nowNs);
  if (nowNs - atomic_load(&firstReadingNs) >= (long long)(after * 1e9)) ts->tv_sec += (time_t)step;
  return result;
}
