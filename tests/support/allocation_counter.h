// Counts calls of the global operator new on the calling thread, for tests
// that check a path allocates nothing, and can make allocations fail after a
// budget, for tests of running out of memory. Linking allocation_counter.cpp
// into a test replaces the global operator new and delete for that test.
#pragma once

#include <cstdint>

namespace allocation_counter {

uint64_t allocationsOnThisThread();

// From now on, any thread's allocation fails once `allocations` more have
// succeeded (operator new throws std::bad_alloc, the nothrow forms return
// null); a negative budget lifts the limit again.
void failAfter(long allocations);

// Allocations made on this thread since the scope began.
class Scope {
 public:
  Scope() : m_start(allocationsOnThisThread()) {}
  uint64_t allocations() const { return allocationsOnThisThread() - m_start; }

 private:
  uint64_t m_start;
};

}  // namespace allocation_counter
