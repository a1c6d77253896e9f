/*
 * Routes gamepad events from the emulation API through a pad router on the emulator thread, which
 * turns them into machine keys, mouse motion and joystick bits through PadToCore. The front end
 * edits a mapping held under a lock, and each change posts a whole copy to the router, so the
 * router is touched only by posted commands. The router's mode is mirrored in an atomic that
 * mac_pad_mode reads without waiting on the thread.
 */
#include "runtime/emulator.h"
#include "runtime/emulator_pads.h"

#include <atomic>
#include <mutex>

#include "machine/core_api.h"
#include "runtime/emulator_commands.h"
#include "runtime/pad_keys.h"

namespace mac {

namespace {

// Forwards the router's output straight to the machine; only the casts differ, with the port made
// unsigned and the bits made int, as x68k_joypad takes them.
class PadToCore final : public input::PadSink {
 public:
  void key(uint8_t code, bool down) override { x68k_key(code, down); }
  void mouse(int dx, int dy, bool left, bool right) override {
    x68k_mouse(dx, dy, left, right);
  }
  void joypad(int port, unsigned bits) override {
    x68k_joypad(static_cast<unsigned>(port), static_cast<int>(bits));
  }
};

// Emulator thread only.
PadToCore pad_sink;
input::PadRouter pad_router(pad_sink);

// The front end's copy of the mapping; the router gets copies by command.
std::mutex pad_mapping_lock;
input::PadMapping pad_mapping = input::PadMapping::defaults();
// 1 for keys-and-mouse mode, 0 for joystick. Both the caller (mac_pad_set_mode) and the emulator
// thread (note_router_mode) write it, so a new setting shows at once and is then replaced by the
// mode the router kept.
std::atomic<int> pad_mode_seen{0};

void post_mapping(const input::PadMapping& mapping) {
  // The mapping is captured by value, so the router never reads the locked copy.
  post([mapping] {
    pad_router.set_mapping(mapping);
  });
}

// After a command: the mode the router was left in.
void note_router_mode() {
  pad_mode_seen.store(pad_router.mode() == input::kPadModeKeysMouse ? 1 : 0,
                      std::memory_order_relaxed);
}

}  // namespace

void tick_pads(float seconds) { pad_router.tick(seconds); }

}  // namespace mac

using namespace mac;

void mac_joypad(int port, int bits) {
  post([=] { x68k_joypad(static_cast<unsigned>(port), bits); });
}

const char* mac_pad_input_name(int input) { return input::pad_input_name(input); }

void mac_pad_button(int pad, int input, int pressed) {
  // Out-of-range inputs are dropped before posting, so the router never receives them.
  if (input < 0 || input >= input::kPadInputCount) return;
  bool down = pressed != 0;
  post([=] {
    pad_router.button(pad, input, down);
    note_router_mode();  // SELECT+START may have toggled it
  });
}

void mac_pad_stick(int pad, int stick, float x, float y) {
  post([=] { pad_router.stick(pad, stick, x, y); });
}

void mac_pad_hat(int pad, float x, float y) {
  post([=] { pad_router.hat(pad, x, y); });
}

void mac_pad_trigger(int pad, int trigger, float value) {
  post([=] { pad_router.trigger(pad, trigger, value); });
}

void mac_pad_release_all(void) {
  post([] { pad_router.reset(); });
}

void mac_pad_set_mapping(const char* text) {
  input::PadMapping mapping;
  // Parsed outside the lock, then stored and posted as one whole mapping.
  mapping.parse(text);
  {
    std::lock_guard<std::mutex> lock(pad_mapping_lock);
    pad_mapping = mapping;
  }
  post_mapping(mapping);
}

int mac_pad_mapping(char* buffer, int size) {
  std::lock_guard<std::mutex> lock(pad_mapping_lock);
  return pad_mapping.format(buffer, size);
}

void mac_pad_set_mode(int mode) {
  pad_mode_seen.store(mode != 0 ? 1 : 0, std::memory_order_relaxed);
  input::PadMode chosen = mode != 0 ? input::kPadModeKeysMouse : input::kPadModeJoystick;
  post([chosen] {
    pad_router.set_mode(chosen);
    note_router_mode();
  });
}

int mac_pad_mode(void) { return pad_mode_seen.load(std::memory_order_relaxed); }

int mac_pad_choice_count(int input) { return input::pad_choice_count(input); }

const char* mac_pad_choice_label(int input, int choice) {
  if (input < 0 || input >= input::kPadInputCount) return "";
  return input::pad_target_label(input::pad_choice(input, choice));
}

void mac_pad_choose(int input, int choice) {
  if (input < 0 || input >= input::kPadInputCount) return;
  if (choice < 0 || choice >= input::pad_choice_count(input)) return;
  input::PadMapping copy;
  {
    std::lock_guard<std::mutex> lock(pad_mapping_lock);
    // Updated and copied in one locked step, so the posted copy holds this choice together with
    // every earlier one.
    pad_mapping[input] = input::pad_choice(input, choice);
    copy = pad_mapping;
  }
  post_mapping(copy);
}

const char* mac_pad_target_label(int input) {
  if (input < 0 || input >= input::kPadInputCount) return "";
  std::lock_guard<std::mutex> lock(pad_mapping_lock);
  return input::pad_target_label(pad_mapping[input]);
}
