// Host input numbers to the runtime's: SDL scancodes to USB HID usages and
// SDL gamepad buttons to pad inputs.
#pragma once

// SDL scancodes 4-231 are USB HID usages already; anything else is -1.
int scancode_to_hid(int scancode);

// The pad input (input::PadInput number) of an SDL gamepad button; -1 for the
// guide button and for buttons past the d-pad, which have no pad input.
int gamepad_button_to_pin(int button);
