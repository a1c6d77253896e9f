// Typed characters to X68000 keys, on the X68000's JIS key arrangement.
#pragma once

#include <cstdint>

namespace mac {

// True with the key code, and whether SHIFT must be held, when the character
// can be typed; false (shift false) otherwise.
bool char_to_key(uint32_t character, uint8_t* code, bool* shift);

}  // namespace mac
