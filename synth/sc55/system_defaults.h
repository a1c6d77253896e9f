// Where each byte of the 1896-byte power-on defaults layout goes in the live
// part and controller state. The same mapping serves the power-on and reset
// loads and the nibble-coded bulk writes of GS 48 xx yy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "synth/sc55/part_settings.h"

namespace sc55 {

namespace defaults {
inline constexpr size_t kSize = 1896;
inline constexpr size_t kLayoutSize = 1864;  // what bulk writes reach
inline constexpr size_t kFirstPartBlock = 72;
inline constexpr size_t kPartBlockSize = 112;
inline constexpr size_t kInformation = 1864;  // 32 bytes for 40 3x xx requests
}  // namespace defaults

// Byte b (0..111) of part block `part`; false for the positions that carry
// no part setting.
bool StorePartBlockByte(PartSettings& settings, PartControllerState& controllers, int part, size_t b, uint8_t v);

// The value as the single-parameter write of the same setting would accept
// it: a bulk write must not leave a value that no other write could.
uint8_t LimitDefaultsByte(size_t index, uint8_t v);

}  // namespace sc55
