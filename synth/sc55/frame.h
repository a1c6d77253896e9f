// One output frame of the SC-55 engine at 32 kHz.
#pragma once

#include <cstdint>

namespace sc55 {

struct Frame {
  int32_t left;
  int32_t right;
};

}  // namespace sc55
