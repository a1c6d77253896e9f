// Counts heap allocations of the calling thread. Linking allocation_counter.cpp
// into a test binary replaces the global operator new for the whole binary;
// a test arms a Scope around the code that must not allocate.
#pragma once

#include <cstdint>

namespace allocation_counter {

// Allocations the calling thread made since it was constructed.
class Scope {
 public:
  Scope();
  uint64_t allocations() const;

 private:
  uint64_t start_;
};

}  // namespace allocation_counter
