// Gamepads and the joystick ports as the emulation API drives them. The pad
// router on the emulator thread turns pad events into keys, mouse and
// joystick bits; the front end's copy of the mapping lives beside it under
// a lock, and the router gets whole copies by command.
#pragma once

namespace mac {

// Once per frame on the emulator thread: mouse motion from sticks.
void tick_pads(float seconds);

}  // namespace mac
