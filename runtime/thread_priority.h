// Raising the priority of the runtime's real-time threads (emulator, synth).
#pragma once

namespace mac {

// Asks for time-critical priority for the calling thread; when refused,
// lowers the thread's nice value to -10. Failures of both are ignored: the
// thread then just runs at normal priority.
void raise_thread_priority();

// Makes denormal floating-point results of the calling thread zero, as the
// sound engines expect: FZ in FPCR on AArch64; FTZ and DAZ in MXCSR on
// x86-64, which together flush what FZ flushes.
void set_flush_to_zero();

// Frees what SDL keeps for the calling thread (its error text, for one);
// every thread of ours that called into SDL calls this as it ends.
void release_thread_state();

}  // namespace mac
