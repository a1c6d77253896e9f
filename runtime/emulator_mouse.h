// The machine's mouse as the emulation API drives it: host mouse motion, and
// touches that the touch mouse turns into motion and clicks.
#pragma once

namespace mac {

// Once per frame on the emulator thread, so a tap's click ends on time.
void tick_touch(double now_seconds);

}  // namespace mac
