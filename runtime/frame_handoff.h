// The emulated picture on its way to the front end: the emulator thread
// publishes each finished frame into a three-slot buffer, and mac_take_frame
// copies out the newest one, so neither side ever waits for the other.
#pragma once

#include "machine/core_api.h"

namespace mac {

// Emulator thread. A frame that is not ready, or has no pixels or an empty
// size, is not published.
void publish_frame(const x68k_frame& frame);

}  // namespace mac
