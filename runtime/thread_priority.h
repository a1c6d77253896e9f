// Raising the priority of the runtime's real-time threads (emulator, synth).
#pragma once

namespace mac {

// Asks for time-critical priority for the calling thread; when refused,
// lowers the thread's nice value to -10. Failures of both are ignored: the
// thread then just runs at normal priority.
void raise_thread_priority();

}  // namespace mac
