#include "app/input_map.h"

int scancode_to_hid(int scancode) {
  // SDL numbers its scancodes after the USB HID keyboard page, from A (4) to
  // Right GUI (231).
  return scancode >= 4 && scancode <= 231 ? scancode : -1;
}

int gamepad_button_to_pin(int button) {
  // Indexed by SDL_GamepadButton: south, east, west, north, back, guide,
  // start, left stick, right stick, left and right shoulder, d-pad up, down,
  // left, right.
  static constexpr int kPins[15] = {4, 5, 6, 7, 14, -1, 15, 12, 13, 8, 9, 0, 1, 2, 3};
  if (button < 0 || button >= 15) return -1;
  return kPins[button];
}
