// Drives the program's main loop from a test: one app_run_pass() after
// another until the test's condition holds. The limit only guards against a
// hang; nothing here measures time.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <functional>

#include "app/shell.h"

namespace main_loop {

// Main-loop passes until `done` holds; false if it still does not after
// limit_ms.
inline bool pass_until(const std::function<bool()>& done, int limit_ms = 5000) {
  const uint64_t until = SDL_GetTicks() + static_cast<uint64_t>(limit_ms);
  while (SDL_GetTicks() < until) {
    app_run_pass();
    if (done()) return true;
    SDL_Delay(5);
  }
  return false;
}

}  // namespace main_loop
