/*
 * Keeps the one queue as a function-local static built on first use, and exposes its two counters
 * to C callers.
 */
#include "runtime/emulator.h"
#include "runtime/emulator_commands.h"

namespace mac {

CommandQueue& emulator_commands() {
  static CommandQueue queue;
  return queue;
}

}  // namespace mac

uint32_t mac_commands_posted(void) { return mac::emulator_commands().posted(); }
uint32_t mac_commands_done(void) { return mac::emulator_commands().done(); }
