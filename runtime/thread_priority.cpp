#include "runtime/thread_priority.h"

#include <SDL3/SDL.h>
#include <sys/resource.h>
#include <unistd.h>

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
