// Host keys, reported as USB HID usages, to X68000 key codes.
#pragma once

#include <cstdint>

namespace input {

// The host keyboard's layout, for the keys that differ between the two.
enum Layout : uint8_t {
  kLayoutJis = 0,
  kLayoutUs = 1,
};

// The key that sends nothing although the usage is known (F12); callers drop
// it like an unmapped key.
inline constexpr uint8_t kX68kKeySilent = 0xFF;

// The X68000 key code for a usage, 0 when it has none.
uint8_t hid_to_x68k(int usage, Layout layout);

}  // namespace input
