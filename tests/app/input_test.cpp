// The input layer turns SDL events of the main window into the emulation
// API's input calls. Events are made by hand and the calls are recorded by a
// stand-in for the API. Gamepads are SDL virtual joysticks; no window exists,
// so the mouse is never captured here (the window test covers that).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/input.h"
#include "app/input_map.h"
#include "support/recording_mac.h"
#include "support/virtual_pad.h"

namespace {

using Calls = std::vector<std::string>;

// Builds a zeroed keyboard event. Window 0 is accepted by the layer set up with no window, but the
// case for window 77 expects no call at all.
SDL_Event key(bool down, int scancode, int mod = 0, bool repeat = false, SDL_WindowID window = 0) {
  SDL_Event event{};
  event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
  event.key.windowID = window;
  event.key.scancode = static_cast<SDL_Scancode>(scancode);
  event.key.mod = static_cast<SDL_Keymod>(mod);
  event.key.down = down;
  event.key.repeat = repeat;
  return event;
}

// Builds a mouse button event with no position. Its numbers are SDL's: 1 left, 2 middle (which
// toggles mouse mode below), 3 right.
SDL_Event mouse_button(bool down, int button) {
  SDL_Event event{};
  event.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
  event.button.button = static_cast<uint8_t>(button);
  event.button.down = down;
  return event;
}

// Builds a mouse motion event that carries only the relative movement, the one part the mouse
// cases need.
SDL_Event mouse_motion(float dx, float dy) {
  SDL_Event event{};
  event.type = SDL_EVENT_MOUSE_MOTION;
  event.motion.xrel = dx;
  event.motion.yrel = dy;
  return event;
}

// Builds a focus-lost event. The pad test expects it to release every key and pad and to zero the
// stored stick axes.
SDL_Event focus_lost() {
  SDL_Event event{};
  event.type = SDL_EVENT_WINDOW_FOCUS_LOST;
  return event;
}

// Builds a gamepad button event. which is the SDL joystick id; the layer turns it into the pad's
// index among the pads it has opened.
SDL_Event pad_button(SDL_JoystickID pad, int button, bool down) {
  SDL_Event event{};
  event.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
  event.gbutton.which = pad;
  event.gbutton.button = static_cast<uint8_t>(button);
  event.gbutton.down = down;
  return event;
}

// Builds a gamepad axis event. The value is cut to int16, so the cases stay within -32768 to
// 32767.
SDL_Event pad_axis(SDL_JoystickID pad, int axis, int value) {
  SDL_Event event{};
  event.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
  event.gaxis.which = pad;
  event.gaxis.axis = static_cast<uint8_t>(axis);
  event.gaxis.value = static_cast<int16_t>(value);
  return event;
}

// Builds a gamepad added or removed event. The layer opens or drops a pad only on these, not on
// SDL attaching one.
SDL_Event pad_device(SDL_JoystickID pad, bool added) {
  SDL_Event event{};
  event.type = added ? SDL_EVENT_GAMEPAD_ADDED : SDL_EVENT_GAMEPAD_REMOVED;
  event.gdevice.which = pad;
  return event;
}

// What the hooks saw.
std::vector<std::string> hook_calls;
// When this is set, the hook returns true for pin 14 (BACK), and the layer then sends no
// pad_button call for it.
bool consume_select = false;
// Returned by record_captured. While it is true, axis changes are stored but no pad_stick call
// goes out.
bool sticks_captured = false;

// Records every pin the layer hands over, including ones without a pad input. GUIDE arrives as 26,
// and focus loss and pad removal arrive as -1 up.
bool record_pad_hook(int pin, bool down) {
  hook_calls.push_back("hook " + std::to_string(pin) + " " + std::to_string(down));
  return consume_select && pin == 14;
}
bool record_captured() { return sticks_captured; }
void record_mode_change(int mode) { hook_calls.push_back("mode " + std::to_string(mode)); }

// Scancodes 4 to 231 come back as themselves and every other value as -1: 3 and 232 fall just
// outside, and 0, 257 and -1 fall outside as well.
TEST(InputMap, ScancodesInsideTheHidRangeAreUsages) {
  struct Case {
    int scancode, usage;
  } cases[] = {{0, -1}, {3, -1}, {4, 4}, {16, 16}, {0x39, 0x39}, {231, 231}, {232, -1}, {257, -1}, {-1, -1}};
  for (const Case& c : cases) EXPECT_EQ(scancode_to_hid(c.scancode), c.usage) << "scancode " << c.scancode;
}

TEST(InputMap, GamepadButtonsBecomePadInputs) {
  // SDL_GamepadButton order against input::PadInput numbers; the guide
  // button and everything past the d-pad have none.
  const int expected[] = {4, 5, 6, 7, 14, -1, 15, 12, 13, 8, 9, 0, 1, 2, 3, -1, -1, -1};
  for (int button = 0; button < 18; ++button)
    EXPECT_EQ(gamepad_button_to_pin(button), expected[button]) << "button " << button;
  EXPECT_EQ(gamepad_button_to_pin(-1), -1);
}

class InputTest : public ::testing::Test {
 protected:
  // The hooks, the mouse mode and the recording live in globals that outlive a test, so each one
  // is reset here. input_init gets no window, so the mouse is never captured.
  void SetUp() override {
    recording_mac::reset();
    hook_calls.clear();
    consume_select = false;
    sticks_captured = false;
    input_pad_hook = nullptr;
    input_pad_captured = nullptr;
    input_on_mode_change = nullptr;
    input_init(nullptr);
    input_set_mouse_mode(false);
  }
  void TearDown() override {
    input_pad_hook = nullptr;
    input_pad_captured = nullptr;
    input_on_mode_change = nullptr;
  }
  // Returns only the calls these events caused. Pass keys_allowed false to stand for the interface
  // holding the keyboard.
  Calls feed(std::initializer_list<SDL_Event> events, bool keys_allowed = true) {
    recording_mac::reset();
    for (const SDL_Event& event : events) input_event(event, keys_allowed);
    return recording_mac::calls();
  }
};

TEST_F(InputTest, KeysReachTheMachineAsUsages) {
  struct Case {
    const char* what;
    std::vector<SDL_Event> events;
    bool allowed;
    Calls expected;
  } cases[] = {
      {"press", {key(true, 4)}, true, {"hid_key 4 1"}},
      {"press and release", {key(true, 4), key(false, 4)}, true, {"hid_key 4 1", "hid_key 4 0"}},
      {"press while the interface has the keyboard", {key(true, 4)}, false, {}},
      {"release while the interface has the keyboard", {key(false, 4)}, false, {"hid_key 4 0"}},
      {"key repeat", {key(true, 4, 0, true)}, true, {}},
      {"unmapped scancodes", {key(true, 0), key(true, 232), key(true, 257)}, true, {}},
      {"Ctrl+M alone is a key", {key(true, 16, SDL_KMOD_LCTRL)}, true, {"hid_key 16 1"}},
      {"key of another window", {key(true, 4, 0, false, 77)}, true, {}},
      {"mouse without capture", {mouse_motion(5, 5), mouse_button(true, 1), mouse_button(false, 3)}, true, {}},
  };
  for (const Case& c : cases) {
    recording_mac::reset();
    for (const SDL_Event& event : c.events) input_event(event, c.allowed);
    EXPECT_EQ(recording_mac::calls(), c.expected) << c.what;
  }
}

TEST_F(InputTest, MouseModeTogglesWithTheChordAndTheMiddleButton) {
  // Ctrl+Shift+M: the chord never presses M in the machine; twice returns.
  EXPECT_EQ(feed({key(true, 16, SDL_KMOD_LCTRL | SDL_KMOD_RSHIFT)}), Calls{});
  EXPECT_TRUE(input_mouse_mode());
  EXPECT_EQ(feed({key(true, 16, SDL_KMOD_RCTRL | SDL_KMOD_LSHIFT)}), Calls{});
  EXPECT_FALSE(input_mouse_mode());
  EXPECT_EQ(feed({mouse_button(true, 2)}), Calls{});
  EXPECT_TRUE(input_mouse_mode());
  // Without input focus nothing is captured, so clicks still go nowhere.
  EXPECT_EQ(feed({mouse_button(true, 1), mouse_motion(3, 4)}), Calls{});
  EXPECT_EQ(feed({mouse_button(true, 2)}), Calls{});
  EXPECT_FALSE(input_mouse_mode());
}

class PadTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    first = virtual_pad::attach("Test Pad One");
    second = virtual_pad::attach("Test Pad Two");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
  }
  // The hook is cleared before the removals so they record nothing. Removing both pads empties the
  // layer's pad list, which would otherwise carry into the next test.
  void TearDown() override {
    // Removing what is still open leaves the module empty for the next test.
    input_pad_hook = nullptr;
    input_event(pad_device(first, false), true);
    input_event(pad_device(second, false), true);
    SDL_DetachVirtualJoystick(first);
    SDL_DetachVirtualJoystick(second);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    InputTest::TearDown();
  }
  SDL_JoystickID first = 0;
  SDL_JoystickID second = 0;
};

TEST_F(PadTest, ButtonsSticksAndTriggersReachThePadCalls) {
  // Each newly opened pad releases all pad state once; a second add of the same id changes
  // nothing. Names out of range fall back to "CONTROLLER".
  EXPECT_EQ(feed({pad_device(first, true)}), Calls{"pad_release_all"});
  EXPECT_EQ(feed({pad_device(first, true)}), Calls{}) << "a pad already open is not opened again";
  EXPECT_EQ(input_pad_count(), 1);
  EXPECT_EQ(input_pad_name(0), "Test Pad One");
  EXPECT_EQ(input_pad_name(1), "CONTROLLER");
  EXPECT_EQ(input_pad_name(-1), "CONTROLLER");

  struct Case {
    const char* what;
    std::vector<SDL_Event> events;
    Calls expected;
  } cases[] = {
      {"south", {pad_button(first, SDL_GAMEPAD_BUTTON_SOUTH, true)}, {"pad_button 0 4 1"}},
      {"south released", {pad_button(first, SDL_GAMEPAD_BUTTON_SOUTH, false)}, {"pad_button 0 4 0"}},
      {"d-pad right", {pad_button(first, SDL_GAMEPAD_BUTTON_DPAD_RIGHT, true)}, {"pad_button 0 3 1"}},
      {"guide without a hook", {pad_button(first, SDL_GAMEPAD_BUTTON_GUIDE, true)}, {}},
      {"unknown pad", {pad_button(second, SDL_GAMEPAD_BUTTON_SOUTH, true)}, {}},
      {"left stick, both values on either change",
       {pad_axis(first, SDL_GAMEPAD_AXIS_LEFTX, -32768), pad_axis(first, SDL_GAMEPAD_AXIS_LEFTY, 32767)},
       {"pad_stick 0 0 -1 0", "pad_stick 0 0 -1 1"}},
      {"right stick", {pad_axis(first, SDL_GAMEPAD_AXIS_RIGHTY, -16384)}, {"pad_stick 0 1 0 -0.5"}},
      {"triggers", {pad_axis(first, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767), pad_axis(first, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0)},
       {"pad_trigger 0 0 1", "pad_trigger 0 1 0"}},
      {"unknown axis", {pad_axis(first, 6, 1000)}, {}},
  };
  for (const Case& c : cases) {
    recording_mac::reset();
    for (const SDL_Event& event : c.events) input_event(event, true);
    EXPECT_EQ(recording_mac::calls(), c.expected) << c.what;
  }
}

TEST_F(PadTest, HooksSeeButtonsFirstAndKeepSticksWhileCaptured) {
  input_pad_hook = record_pad_hook;
  input_pad_captured = record_captured;
  feed({pad_device(first, true)});

  // The hook runs before any pad call. GUIDE reaches only the hook, EAST reaches both, and a
  // consumed BACK reaches only the hook.
  EXPECT_EQ(feed({pad_button(first, SDL_GAMEPAD_BUTTON_GUIDE, true)}), Calls{});
  EXPECT_EQ(feed({pad_button(first, SDL_GAMEPAD_BUTTON_EAST, true)}), Calls{"pad_button 0 5 1"});
  consume_select = true;
  EXPECT_EQ(feed({pad_button(first, SDL_GAMEPAD_BUTTON_BACK, true)}), Calls{}) << "consumed";
  EXPECT_EQ(hook_calls, (std::vector<std::string>{"hook 26 1", "hook 5 1", "hook 14 1"}));

  sticks_captured = true;
  EXPECT_EQ(feed({pad_axis(first, SDL_GAMEPAD_AXIS_LEFTX, 32767)}), Calls{});
  sticks_captured = false;
  // The stored value still moved: the next change sends both.
  EXPECT_EQ(feed({pad_axis(first, SDL_GAMEPAD_AXIS_LEFTY, 32767)}), Calls{"pad_stick 0 0 1 1"});

  hook_calls.clear();
  // Focus loss releases keys, then pads, and tells the hook with pin -1. It also zeroes the stored
  // axes, so the next Y change reports x 0 rather than the earlier 1.
  EXPECT_EQ(feed({focus_lost()}), (Calls{"release_all_keys", "pad_release_all"}));
  EXPECT_EQ(hook_calls, std::vector<std::string>{"hook -1 0"});
  EXPECT_EQ(feed({pad_axis(first, SDL_GAMEPAD_AXIS_LEFTY, 32767)}), Calls{"pad_stick 0 0 0 1"})
      << "focus loss zeroes the stored axes";
}

TEST_F(PadTest, RemovingAPadMovesTheLaterOnesDown) {
  input_pad_hook = record_pad_hook;
  EXPECT_EQ(feed({pad_device(first, true), pad_device(second, true)}),
            (Calls{"pad_release_all", "pad_release_all"}));
  // The second pad opened is index 1. Once the first is removed it becomes index 0, and its NORTH
  // release is reported there.
  EXPECT_EQ(feed({pad_button(second, SDL_GAMEPAD_BUTTON_NORTH, true)}), Calls{"pad_button 1 7 1"});
  hook_calls.clear();
  EXPECT_EQ(feed({pad_device(first, false)}), Calls{"pad_release_all"});
  EXPECT_EQ(hook_calls, std::vector<std::string>{"hook -1 0"});
  EXPECT_EQ(input_pad_count(), 1);
  EXPECT_EQ(input_pad_name(0), "Test Pad Two");
  EXPECT_EQ(feed({pad_button(second, SDL_GAMEPAD_BUTTON_NORTH, false)}), Calls{"pad_button 0 7 0"});
  EXPECT_EQ(feed({pad_device(first, false)}), Calls{}) << "a pad that is not open";
}

TEST_F(PadTest, SelectOrStartReportsASwitchedPadModeAfterTheRouterRan) {
  input_pad_hook = record_pad_hook;
  input_on_mode_change = record_mode_change;
  feed({pad_device(first, true)});

  recording_mac::set_pad_mode(0);
  // SELECT or START arms a check that reads the pad mode back later. The mode is changed only
  // after the presses, so the report must come from a poll that runs after the wait.
  feed({pad_button(first, SDL_GAMEPAD_BUTTON_BACK, true), pad_button(first, SDL_GAMEPAD_BUTTON_START, true)});
  // The router switches on the emulator thread; the layer reads the mode
  // back once the check is due, not before.
  recording_mac::set_pad_mode(1);
  // This poll runs before the check is due and reports nothing. The one after the 60 ms wait
  // reports mode 1, and the poll after that reports it no second time.
  input_poll();
  SDL_Delay(60);
  input_poll();
  input_poll();
  EXPECT_EQ(hook_calls, (std::vector<std::string>{"hook 14 1", "hook 15 1", "mode 1"}));

  // Unchanged mode: no report.
  hook_calls.clear();
  // START arms a fresh check, but the mode read back is still 1, the one already reported, so no
  // mode line follows.
  feed({pad_button(first, SDL_GAMEPAD_BUTTON_START, true)});
  SDL_Delay(60);
  input_poll();
  EXPECT_EQ(hook_calls, std::vector<std::string>{"hook 15 1"});

  // A consumed SELECT arms no check.
  hook_calls.clear();
  consume_select = true;
  // The hook consumed this SELECT, so no check is armed and the switch to mode 0 goes unreported.
  feed({pad_button(first, SDL_GAMEPAD_BUTTON_BACK, true)});
  recording_mac::set_pad_mode(0);
  SDL_Delay(60);
  input_poll();
  EXPECT_EQ(hook_calls, std::vector<std::string>{"hook 14 1"});
}

}  // namespace
