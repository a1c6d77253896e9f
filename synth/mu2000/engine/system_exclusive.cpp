// System exclusive messages and the panel's parameter changes.
#include "synth/mu2000/engine/native_engine.h"

#include <algorithm>

namespace zar2000 {

void native_engine::sysex(sysex_bytes) {}

void native_engine::panel_bytes(uint8_t high, uint8_t mid, uint8_t low, const uint8_t* data, int length) {
  uint8_t message[6 + 58] = {0x43, 0x10, 0x4C, high, mid, low};
  const int count = std::clamp(length, 0, 58);
  std::copy(data, data + count, message + 6);
  panel_origin = 1;
  sysex({message, uint64_t(6 + count)});
  panel_origin = 0;
}

}  // namespace zar2000
