/*
 * Carries host mouse motion and touches from the emulation API onto the emulator thread: every
 * entry point posts a command, and the touch mouse, which turns touches into x68k_mouse motion and
 * clicks, is stepped by tick_touch once per frame.
 */
#include "runtime/emulator.h"
#include "runtime/emulator_mouse.h"

#include "machine/core_api.h"
#include "runtime/emulator_commands.h"
#include "runtime/touch_mouse.h"

namespace mac {

namespace {

TouchMouse touch(x68k_mouse);  // emulator thread only

}  // namespace

void tick_touch(double now_seconds) { touch.tick(now_seconds); }

}  // namespace mac

using namespace mac;

void mac_mouse(int dx, int dy, int left, int right) {
  post([=] { x68k_mouse(dx, dy, left, right); });
}

void mac_touch_down(int id, float x, float y, double time) {
  post([=] { touch.down(id, x, y, time); });
}

void mac_touch_move(int id, float x, float y, double time) {
  post([=] { touch.move(id, x, y, time); });
}

void mac_touch_up(int id, double time) {
  post([=] { touch.up(id, time); });
}

void mac_touch_cancel(void) {
  post([] { touch.cancel(); });
}
