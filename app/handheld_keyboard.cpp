/*
 * Owns the handheld on-screen keyboard: one lazily built Osk whose key callback sends X68000 key
 * codes to the machine, and a shown flag that decides pad routing and screen room.
 */
#include "app/handheld_keyboard.h"

#include <algorithm>

#include "app/osk.h"
#include "runtime/emulator.h"
#include "runtime/pad_keys.h"

namespace {

bool shown = false;

}  // namespace

Osk& handheld_keyboard() {
  static Osk osk([](int code, bool pressed) { mac_x68k_key(code, pressed ? 1 : 0); });
  return osk;
}

bool handheld_keyboard_open() { return shown; }

void handheld_keyboard_show(bool show) {
  // Pad-held keys are released only on the change from hidden to shown, so a repeated show does
  // not release them again.
  if (show && !shown) mac_pad_release_all();
  if (!show) handheld_keyboard().close();
  shown = show;
}

void handheld_keyboard_release() { handheld_keyboard().close(); }

void handheld_keyboard_release_held() { handheld_keyboard().release_held(); }

bool handheld_keyboard_pad(int pin, bool down) {
  Osk& osk = handheld_keyboard();
  switch (pin) {
    case input::kPadUp:
      if (down) osk.move(0, -1);
      break;
    case input::kPadDown:
      if (down) osk.move(0, 1);
      break;
    case input::kPadLeft:
      if (down) osk.move(-1, 0);
      break;
    case input::kPadRight:
      if (down) osk.move(1, 0);
      break;
    case input::kPadA:
      osk.press(down);
      break;
    case input::kPadB:
      if (down) handheld_keyboard_show(false);
      break;
    default:
      break;
  }
  return true;
}

float handheld_keyboard_unit(float width, float height) {
  // With six rows and 23 units on 1280x720, this takes min(360/6, 1280/23), which is min(60, about
  // 55.65), so the width limits the unit here.
  return std::min(height * 0.5f / kOskRowCount, width / kOskRowUnits);
}

float handheld_keyboard_height(float width, float height) {
  if (!shown) return 0.0f;
  return handheld_keyboard_unit(width, height) * kOskRowCount;
}
