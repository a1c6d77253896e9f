/*
 * Turns the main window's SDL events into the emulator's mac_* input calls. The mouse goes to the
 * machine only while captured in relative mode: mouse mode is switched by the middle button or the
 * M shortcut, and in mouse mode a left click captures. Gamepads sit in pads in order of arrival,
 * and each one's position is the pad index the emulator sees, so adding or removing a pad releases
 * every pad input. Buttons go first to input_pad_hook. A SELECT or START press arms a check that
 * input_poll runs 50 ms later, reporting a changed pad mode through input_on_mode_change.
 */
#include "app/input.h"

#include <algorithm>
#include <vector>

#include "app/input_map.h"
#include "app/shortcuts.h"
#include "runtime/emulator.h"

// Each hook is tested for null before every call.
void (*input_on_mode_change)(int mode) = nullptr;
bool (*input_pad_hook)(int pin, bool down) = nullptr;
bool (*input_pad_captured)() = nullptr;

namespace {

// These match gamepad_button_to_pin: back maps to 14 and start to 15; 26 lies past the pad inputs.
constexpr int kPinSelect = 14;
constexpr int kPinStart = 15;
constexpr int kPinGuide = 26;
// SDL's scancode for M, which equals the HID usage of M.
constexpr int kScancodeM = 16;
constexpr uint8_t kMouseLeft = 1;
constexpr uint8_t kMouseMiddle = 2;
constexpr uint8_t kMouseRight = 3;
// Time the emulator thread gets to run the button command in which the pad
// router may switch its mode, before the mode is read back.
constexpr uint64_t kModeCheckDelayMs = 50;

// id matches events to the pad, gamepad is closed on removal, and axes keeps the latest normalized
// values.
struct Pad {
  SDL_JoystickID id;
  SDL_Gamepad* gamepad;
  // Left x, left y, right x, right y, left trigger, right trigger.
  float axes[6];
};

SDL_Window* window = nullptr;
bool mouse_mode = false;
// True while relative mode is on; only then do motion and buttons reach the machine.
bool captured = false;
// Button states sent with every mac_mouse call while captured.
bool left = false;
bool right = false;
std::vector<Pad> pads;
// Zero means no check is pending; otherwise the tick at which input_poll compares the mode with
// mode_before.
uint64_t mode_check_at = 0;
int mode_before = -1;

bool window_has_focus() {
  return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void capture() {
  // Without focus nothing happens, but mouse_mode stays on, so a later left click still captures.
  if (captured || !window_has_focus()) return;
  SDL_SetWindowRelativeMouseMode(window, true);
  captured = true;
  left = right = false;
}

void release() {
  captured = false;
  left = right = false;
  // Lets go of both buttons in the machine before the pointer is freed.
  mac_mouse(0, 0, 0, 0);
  SDL_SetWindowRelativeMouseMode(window, false);
}

void toggle_mouse_mode() {
  mouse_mode = !mouse_mode;
  if (mouse_mode) {
    capture();
  } else if (captured) {
    release();
  }
}

void zero_axes() {
  for (Pad& pad : pads) std::fill(std::begin(pad.axes), std::end(pad.axes), 0.0f);
}

int pad_index(SDL_JoystickID id) {
  for (size_t i = 0; i < pads.size(); ++i) {
    if (pads[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

bool of_main_window(SDL_WindowID id) { return id == SDL_GetWindowID(window); }

void on_key(const SDL_KeyboardEvent& key, bool keys_allowed) {
  // M is taken only when host_shortcut maps it, with the held modifiers, to the mouse toggle;
  // otherwise it reaches the machine like any other key.
  if (key.down && key.scancode == kScancodeM &&
      host_shortcut(HostKey::m, (key.mod & SDL_KMOD_ALT) != 0, (key.mod & SDL_KMOD_CTRL) != 0,
                    (key.mod & SDL_KMOD_SHIFT) != 0) == HostAction::toggle_mouse_mode) {
    toggle_mouse_mode();
    return;
  }
  // Presses drop when repeated or not allowed, but releases always pass, so a key held across a
  // focus change is not left down.
  if (key.down && (key.repeat || !keys_allowed)) return;
  int usage = scancode_to_hid(key.scancode);
  if (usage != -1) mac_hid_key(usage, key.down ? 1 : 0);
}

void on_mouse_button(const SDL_MouseButtonEvent& button) {
  if (button.down && button.button == kMouseMiddle) {
    toggle_mouse_mode();
    return;
  }
  if (!captured) {
    // The click that captures is not itself sent to the machine.
    if (button.down && mouse_mode && button.button == kMouseLeft) capture();
    return;
  }
  if (button.button == kMouseLeft) left = button.down;
  if (button.button == kMouseRight) right = button.down;
  mac_mouse(0, 0, left, right);
}

void on_axis(const SDL_GamepadAxisEvent& motion) {
  int index = pad_index(motion.which);
  if (index < 0 || motion.axis > 5) return;
  Pad& pad = pads[static_cast<size_t>(index)];
  // SDL axes run from -32768 to 32767, so each side gets its own divisor and both ends land
  // exactly on -1 and 1.
  float value = motion.value < 0 ? motion.value / 32768.0f : motion.value / 32767.0f;
  pad.axes[motion.axis] = value;
  // The value is stored first, so the next axis event after the capture ends sends current pairs.
  if (input_pad_captured && input_pad_captured()) return;
  switch (motion.axis) {
    case SDL_GAMEPAD_AXIS_LEFTX:
    case SDL_GAMEPAD_AXIS_LEFTY:
      // An event carries one axis, but each stick is sent as its stored x and y pair.
      mac_pad_stick(index, 0, pad.axes[0], pad.axes[1]);
      break;
    case SDL_GAMEPAD_AXIS_RIGHTX:
    case SDL_GAMEPAD_AXIS_RIGHTY:
      mac_pad_stick(index, 1, pad.axes[2], pad.axes[3]);
      break;
    case SDL_GAMEPAD_AXIS_LEFT_TRIGGER:
      mac_pad_trigger(index, 0, value);
      break;
    // Only axis 5, the right trigger, reaches here, since axes above 5 returned early.
    default:
      mac_pad_trigger(index, 1, value);
      break;
  }
}

void on_button(const SDL_GamepadButtonEvent& button) {
  int index = pad_index(button.which);
  if (index < 0) return;
  int pin = gamepad_button_to_pin(button.button);
  // The guide button has no pad input and goes to the hook alone as 26; other unmapped buttons are
  // dropped.
  if (pin == -1) {
    if (button.button == SDL_GAMEPAD_BUTTON_GUIDE && input_pad_hook)
      input_pad_hook(kPinGuide, button.down);
    return;
  }
  if (input_pad_hook && input_pad_hook(pin, button.down)) return;
  // Only the first press arms the check; presses before it runs leave the time alone. A press at
  // tick 1000 is checked at 1050.
  if (button.down && (pin == kPinSelect || pin == kPinStart) && mode_check_at == 0) {
    mode_before = mac_pad_mode();
    mode_check_at = SDL_GetTicks() + kModeCheckDelayMs;
  }
  mac_pad_button(index, pin, button.down ? 1 : 0);
}

void on_pad_added(SDL_JoystickID id) {
  if (pad_index(id) >= 0) return;
  SDL_Gamepad* gamepad = SDL_OpenGamepad(id);
  if (!gamepad) return;
  pads.push_back(Pad{id, gamepad, {}});
  // The pad indices the router knows may now name other pads.
  mac_pad_release_all();
  zero_axes();
}

void on_pad_removed(SDL_JoystickID id) {
  int index = pad_index(id);
  if (index < 0) return;
  SDL_CloseGamepad(pads[static_cast<size_t>(index)].gamepad);
  pads.erase(pads.begin() + index);
  mac_pad_release_all();
  zero_axes();
  // Pin -1 tells the hook to forget any chord in progress.
  if (input_pad_hook) input_pad_hook(-1, false);
}

}  // namespace

void input_init(SDL_Window* main_window) { window = main_window; }

void input_event(const SDL_Event& event, bool keys_allowed) {
  switch (event.type) {
    case SDL_EVENT_WINDOW_FOCUS_LOST:
      // Focus loss of another window is ignored; otherwise everything held is released, so nothing
      // stays down while the window is away.
      if (!of_main_window(event.window.windowID)) return;
      mac_release_all_keys();
      mac_pad_release_all();
      zero_axes();
      if (captured) release();
      if (input_pad_hook) input_pad_hook(-1, false);
      return;
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP:
      if (!of_main_window(event.key.windowID)) return;
      on_key(event.key, keys_allowed);
      return;
    case SDL_EVENT_MOUSE_MOTION:
      // Motion is not filtered by window; it is used only while captured.
      if (captured) {
        mac_mouse(static_cast<int>(event.motion.xrel), static_cast<int>(event.motion.yrel), left,
                  right);
      }
      return;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
      if (!of_main_window(event.button.windowID)) return;
      on_mouse_button(event.button);
      return;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
      on_axis(event.gaxis);
      return;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
      on_button(event.gbutton);
      return;
    case SDL_EVENT_GAMEPAD_ADDED:
      on_pad_added(event.gdevice.which);
      return;
    case SDL_EVENT_GAMEPAD_REMOVED:
      on_pad_removed(event.gdevice.which);
      return;
    default:
      return;
  }
}

void input_poll() {
  // Armed for 1050: at 1049 this returns, and at 1050 it disarms and reads the mode.
  if (mode_check_at == 0 || SDL_GetTicks() < mode_check_at) return;
  mode_check_at = 0;
  int mode = mac_pad_mode();
  // A chord that left the mode unchanged reports nothing.
  if (mode != mode_before && input_on_mode_change) input_on_mode_change(mode);
}

void input_set_mouse_mode(bool on) {
  mouse_mode = on;
  if (on) {
    capture();
  } else if (captured) {
    release();
  }
}

bool input_mouse_mode() { return mouse_mode; }

int input_pad_count() { return static_cast<int>(pads.size()); }

std::string input_pad_name(int index) {
  const char* name = nullptr;
  if (index >= 0 && index < input_pad_count())
    name = SDL_GetGamepadName(pads[static_cast<size_t>(index)].gamepad);
  // Falls back to "CONTROLLER" for an index out of range or a pad SDL gives no name.
  return name ? name : "CONTROLLER";
}

void input_release_all() {
  mac_release_all_keys();
  mac_pad_release_all();
  zero_axes();
  if (captured) release();
}
