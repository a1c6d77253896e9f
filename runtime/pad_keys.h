// Gamepads on the X68000: the pad inputs and their names, the mapping of each
// input to a key, a mouse button or mouse movement with its text form, and
// the router that turns pad events into key, mouse and joystick-port calls.
#pragma once

#include <cstdint>

namespace input {

// X68000 key codes the default mapping uses.
inline constexpr uint8_t kX68kKeyEsc = 0x01;
inline constexpr uint8_t kX68kKeyReturn = 0x1D;
inline constexpr uint8_t kX68kKeyLeft = 0x3B;
inline constexpr uint8_t kX68kKeyUp = 0x3C;
inline constexpr uint8_t kX68kKeyRight = 0x3D;
inline constexpr uint8_t kX68kKeyDown = 0x3E;

// 0-15 buttons, 16-23 stick directions, 24 and 25 the sticks as a whole
// (those carry only mouse movement).
enum PadInput : int {
  kPadUp, kPadDown, kPadLeft, kPadRight,
  kPadA, kPadB, kPadX, kPadY,
  kPadL1, kPadR1, kPadL2, kPadR2, kPadL3, kPadR3,
  kPadSelect, kPadStart,
  kPadLsUp, kPadLsDown, kPadLsLeft, kPadLsRight,
  kPadRsUp, kPadRsDown, kPadRsLeft, kPadRsRight,
  kPadLs, kPadRs,
};
inline constexpr int kPadInputCount = 26;
inline constexpr int kPadCount = 8;

enum PadTargetKind : uint8_t {
  kTargetNone = 0,
  kTargetKey = 1,  // code = X68000 key code 0x01-0x7F
  kTargetMouseLeft = 2,
  kTargetMouseRight = 3,
  kTargetMouseMove = 4,  // only on kPadLs and kPadRs
};

// Code is 0 for every kind but a key.
struct PadTarget {
  uint8_t kind = kTargetNone;
  uint8_t code = 0;
  bool operator==(const PadTarget&) const = default;
};

struct PadMapping {
  PadTarget targets[kPadInputCount];

  static PadMapping defaults();
  // Sets the mapping from its text form: the defaults, then each well-formed
  // item from left to right; malformed items are skipped. Null gives the
  // defaults.
  void parse(const char* text);
  // Writes the text form with snprintf semantics (a negative size counts as
  // 0). Its length, or -1 when it does not fit with its NUL.
  int format(char* buffer, int size) const;

  PadTarget& operator[](int input) { return targets[input]; }
  const PadTarget& operator[](int input) const { return targets[input]; }
  bool operator==(const PadMapping&) const = default;
};

enum PadMode : uint8_t {
  kPadModeJoystick = 0,
  kPadModeKeysMouse = 1,
};

// Receives what the router decides; the runtime forwards it to the machine.
class PadSink {
 public:
  virtual void key(uint8_t code, bool down) = 0;
  virtual void mouse(int dx, int dy, bool left, bool right) = 0;
  virtual void joypad(int port, unsigned bits) = 0;
  virtual ~PadSink() = default;
};

struct KeyName {
  const char* name;  // UTF-8
  uint8_t code;      // X68000 key code
};
inline constexpr int kKeyNameCount = 112;
// The keys offered in the mapping menus, in keyboard order.
extern const KeyName kKeyNames[kKeyNameCount];

// "" for an input outside 0-25.
const char* pad_input_name(int input);
// Targets offered for an input: none, the two mouse buttons, mouse movement
// (sticks only), then every key of kKeyNames. 0 outside 0-25.
int pad_choice_count(int input);
// None for an index or input out of range.
PadTarget pad_choice(int input, int index);
// "?" for a key code without a name.
const char* pad_target_label(PadTarget target);

// Lives on the emulator thread only.
class PadRouter {
 public:
  explicit PadRouter(PadSink& sink);

  // Both release everything first, so nothing stays down across a change and
  // every input still held must be let go once before it acts again.
  void set_mapping(const PadMapping& mapping);
  void set_mode(PadMode mode);
  PadMode mode() const { return mode_; }
  const PadMapping& mapping() const { return mapping_; }

  void button(int pad, int input, bool pressed);
  void stick(int pad, int stick, float x, float y);  // stick 0 left, 1 right
  void hat(int pad, float x, float y);
  void trigger(int pad, int trigger, float value);  // trigger 0 left, 1 right
  // Mouse movement from sticks mapped to it, keys-and-mouse mode only.
  void tick(float seconds);

  void release_all();
  // release_all, then forgets every held and suppressed input and the sticks.
  void reset();

 private:
  void set_input(int pad, int input, bool pressed);
  void hold(PadTarget target, bool pressed);
  void send_joypad(int pad);
  void send_mouse(int dx, int dy);

  PadSink& sink_;
  PadMapping mapping_;
  PadMode mode_ = kPadModeJoystick;
  bool pressed_[kPadCount][kPadInputCount] = {};
  bool suppressed_[kPadCount][kPadInputCount] = {};
  float sticks_[kPadCount][2][2] = {};  // pad, stick, x / y
  uint32_t ports_[2] = {};
  uint8_t key_counts_[128] = {};
  uint8_t mouse_counts_[2] = {};  // left, right
  float mouse_remainder_x_ = 0;
  float mouse_remainder_y_ = 0;
};

}  // namespace input
