// The keyboard calls of the emulation API. The emulator thread tracks which
// keys it has pressed in the machine, so a key is never pressed twice or
// released without a press.
#include "runtime/emulator.h"

#include <cstdint>

#include "machine/core_api.h"
#include "runtime/emulator_commands.h"
#include "runtime/hid_keymap.h"
#include "runtime/text_keys.h"

namespace mac {

namespace {

// Emulator thread only.
input::Layout layout = input::kLayoutJis;
// The X68000 code each held host key sent, 0 when it is up. A release sends
// the code of its press, so a layout change while a key is down cannot leave
// that key stuck in the machine.
uint8_t held[256];
bool held_x68k[128];

void press_key(uint8_t code, bool down) { x68k_key(code, down ? 1 : 0); }

}  // namespace

}  // namespace mac

using namespace mac;

void mac_hid_key(int usage, int pressed) {
  // The GUI keys belong to the host's desktop; usages past 255 have no key.
  if (usage == 0xE3 || usage == 0xE7 || usage < 0 || usage > 255) return;
  bool down = pressed != 0;
  post([usage, down] {
    if (!down) {
      if (held[usage] == 0) return;
      press_key(held[usage], false);
      held[usage] = 0;
      return;
    }
    uint8_t code = input::hid_to_x68k(usage, layout);
    if (code == 0 || code == input::kX68kKeySilent || held[usage] != 0) return;
    held[usage] = code;
    press_key(code, true);
  });
}

void mac_release_all_keys(void) {
  post([] {
    for (int usage = 0; usage < 256; ++usage) {
      if (!held[usage]) continue;
      press_key(held[usage], false);
      held[usage] = 0;
    }
    for (int code = 0; code < 128; ++code) {
      if (!held_x68k[code]) continue;
      held_x68k[code] = false;
      press_key(static_cast<uint8_t>(code), false);
    }
  });
}

void mac_x68k_key(int code, int pressed) {
  if (code < 1 || code > 127) return;
  bool down = pressed != 0;
  post([code, down] {
    if (held_x68k[code] == down) return;
    held_x68k[code] = down;
    press_key(static_cast<uint8_t>(code), down);
  });
}

int mac_type_char(uint32_t character) {
  static constexpr uint8_t kShift = 0x70;
  uint8_t code = 0;
  bool shift = false;
  if (!char_to_key(character, &code, &shift)) return -1;
  post([code, shift] {
    if (shift) press_key(kShift, true);
    press_key(code, true);
    press_key(code, false);
    if (shift) press_key(kShift, false);
  });
  return 0;
}

void mac_set_layout_jis(int jis) {
  input::Layout chosen = jis ? input::kLayoutJis : input::kLayoutUs;
  post([chosen] { layout = chosen; });
}
