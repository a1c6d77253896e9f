#include "runtime/thread_priority.h"

#include <SDL3/SDL.h>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

namespace mac {

void raise_thread_priority() {
  if (SDL_SetCurrentThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL)) return;
  // On Linux a nice value applies to the single thread named by its id.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
}

}  // namespace mac

namespace mac {

void release_thread_state() { SDL_CleanupTLS(); }

}  // namespace mac

namespace mac {

void set_flush_to_zero() {
#if defined(__aarch64__)
  uint64_t fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  fpcr |= uint64_t{1} << 24;
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#elif defined(__x86_64__)
  constexpr unsigned kFlushToZero = 1u << 15;
  constexpr unsigned kDenormalsAreZero = 1u << 6;
  _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero);
#endif
}

}  // namespace mac
