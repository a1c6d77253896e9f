// The emulator thread's one command queue. Every emulation call that changes
// the machine posts a command here; the thread runs them at the start of its
// next frame, in posting order.
#pragma once

#include <utility>

#include "runtime/command_queue.h"

namespace mac {

CommandQueue& emulator_commands();

// Any thread; the command must carry copies of everything it uses.
template <typename F>
void post(F&& command) {
  emulator_commands().post(CommandQueue::Command(std::forward<F>(command)));
}

}  // namespace mac
