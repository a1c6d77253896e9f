/*
 * Maps gamepad inputs to keyboard keys, mouse buttons, mouse motion or the two joypad ports.
 * PadMapping reads and writes a comma-separated "NAME=value" text, starting from defaults, and the
 * pad_choice calls list the values a menu offers per input. PadRouter receives button, stick, hat
 * and trigger events and keeps per-pad pressed and suppressed flags. In keys-and-mouse mode it
 * holds keys and mouse buttons by reference count, so a target shared by two inputs is released
 * only when both let go. In joystick mode it rebuilds the port bits of pads 0 and 1. tick turns
 * stick deflection into mouse motion, and release_all runs before any mapping or mode change.
 */
#include "runtime/pad_keys.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace input {

namespace {

// Indexed by PadInput; also the input names of the mapping text.
const char* const NAMES[kPadInputCount] = {
    "UP", "DOWN", "LEFT", "RIGHT",
    "A", "B", "X", "Y",
    "L1", "R1", "L2", "R2", "L3", "R3",
    "SELECT", "START",
    "LS_UP", "LS_DOWN", "LS_LEFT", "LS_RIGHT",
    "RS_UP", "RS_DOWN", "RS_LEFT", "RS_RIGHT",
    "LS", "RS",
};

// Only the whole-stick inputs LS and RS accept mouse_move.
bool is_whole_stick(int input) { return input == kPadLs || input == kPadRs; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The two characters after "key:", read as strtoul with base 16 reads them
// wholly: two hex digits, or one digit after a blank or a plus sign (a minus
// sign wraps to a huge value, which the range check refuses anyway).
int key_value(char c0, char c1) {
  // Examples: "3b" gives 0x3b, " 5" gives 5, and "5x" or "g1" gives -1.
  const int hi = hex_digit(c0), lo = hex_digit(c1);
  if (lo < 0) return -1;
  if (hi >= 0) return hi * 16 + lo;
  const bool lead = c0 == ' ' || c0 == '\t' || c0 == '\n' || c0 == '\v' || c0 == '\f' ||
                    c0 == '\r' || c0 == '+';
  return lead ? lo : -1;
}

bool parse_value(int input, const char* value, std::size_t length, PadTarget* target) {
  auto is = [&](const char* word) {
    // Words match only at their exact length, so "nonex" or "none " is refused.
    return length == std::strlen(word) && std::memcmp(value, word, length) == 0;
  };
  if (is("none")) {
    *target = {};
  } else if (is("mouse_left")) {
    *target = {kTargetMouseLeft, 0};
  } else if (is("mouse_right")) {
    *target = {kTargetMouseRight, 0};
  } else if (is("mouse_move")) {
    if (!is_whole_stick(input)) return false;
    *target = {kTargetMouseMove, 0};
  } else if (length == 6 && std::memcmp(value, "key:", 4) == 0) {
    const int code = key_value(value[4], value[5]);
    // A malformed or out-of-range code, such as key:00 or key:80, makes the item fail, and the
    // input keeps its earlier target.
    if (code < 0x01 || code > 0x7F) return false;
    *target = {kTargetKey, static_cast<uint8_t>(code)};
  } else {
    return false;
  }
  return true;
}

void apply_item(PadMapping& mapping, const char* item, std::size_t length) {
  const char* eq = static_cast<const char*>(std::memchr(item, '=', length));
  // An item without '=' is ignored.
  if (!eq) return;
  const std::size_t name_length = static_cast<std::size_t>(eq - item);
  // The name must match exactly. Unknown names are ignored, and for a repeated name the later item
  // wins.
  for (int input = 0; input < kPadInputCount; ++input) {
    if (std::strlen(NAMES[input]) != name_length ||
        std::memcmp(NAMES[input], item, name_length) != 0)
      continue;
    PadTarget target;
    if (parse_value(input, eq + 1, length - name_length - 1, &target)) mapping[input] = target;
    return;
  }
}

// Stick deflection to mouse speed: nothing inside the dead zone, then linear
// up to 1 at full deflection. A NaN from a broken driver counts as centred.
float response(float v) {
  const float magnitude = std::fabs(v);
  // The negated comparison also sends NaN to zero. Example: 0.6 gives (0.6 - 0.2) / 0.8 = 0.5, and
  // -0.6 gives -0.5.
  if (!(magnitude > 0.2f)) return 0.0f;
  const float r = (std::min(magnitude, 1.0f) - 0.2f) / 0.8f;
  return v < 0 ? -r : r;
}

// Whole counts of fx, truncated toward zero; the fraction stays behind.
int take_whole(float fx, float* remainder) {
  // Example: 2.7 returns 2 and keeps 0.7, while -1.3 returns -1 and keeps -0.3.
  const float whole = std::trunc(fx);
  *remainder = fx - whole;
  return static_cast<int>(whole);
}

}  // namespace

const KeyName kKeyNames[kKeyNameCount] = {
    {"ESC", 0x01}, {"1", 0x02}, {"2", 0x03}, {"3", 0x04}, {"4", 0x05}, {"5", 0x06},
    {"6", 0x07}, {"7", 0x08}, {"8", 0x09}, {"9", 0x0A}, {"0", 0x0B}, {"-", 0x0C},
    {"^", 0x0D}, {"¥", 0x0E}, {"BS", 0x0F}, {"TAB", 0x10}, {"Q", 0x11}, {"W", 0x12},
    {"E", 0x13}, {"R", 0x14}, {"T", 0x15}, {"Y", 0x16}, {"U", 0x17}, {"I", 0x18},
    {"O", 0x19}, {"P", 0x1A}, {"@", 0x1B}, {"[", 0x1C}, {"RETURN", 0x1D}, {"A", 0x1E},
    {"S", 0x1F}, {"D", 0x20}, {"F", 0x21}, {"G", 0x22}, {"H", 0x23}, {"J", 0x24},
    {"K", 0x25}, {"L", 0x26}, {";", 0x27}, {":", 0x28}, {"]", 0x29}, {"Z", 0x2A},
    {"X", 0x2B}, {"C", 0x2C}, {"V", 0x2D}, {"B", 0x2E}, {"N", 0x2F}, {"M", 0x30},
    {",", 0x31}, {".", 0x32}, {"/", 0x33}, {"_", 0x34}, {"SPACE", 0x35}, {"HOME", 0x36},
    {"DEL", 0x37}, {"ROLL UP", 0x38}, {"ROLL DOWN", 0x39}, {"UNDO", 0x3A}, {"←", 0x3B},
    {"↑", 0x3C}, {"→", 0x3D}, {"↓", 0x3E}, {"CLR", 0x3F}, {"KP /", 0x40}, {"KP *", 0x41},
    {"KP -", 0x42}, {"KP 7", 0x43}, {"KP 8", 0x44}, {"KP 9", 0x45}, {"KP +", 0x46},
    {"KP 4", 0x47}, {"KP 5", 0x48}, {"KP 6", 0x49}, {"KP =", 0x4A}, {"KP 1", 0x4B},
    {"KP 2", 0x4C}, {"KP 3", 0x4D}, {"KP ENTER", 0x4E}, {"KP 0", 0x4F}, {"KP ,", 0x50},
    {"KP .", 0x51}, {"記号入力", 0x52}, {"登録", 0x53}, {"HELP", 0x54}, {"XF1", 0x55},
    {"XF2", 0x56}, {"XF3", 0x57}, {"XF4", 0x58}, {"XF5", 0x59}, {"かな", 0x5A},
    {"ローマ字", 0x5B}, {"コード入力", 0x5C}, {"CAPS", 0x5D}, {"INS", 0x5E},
    {"ひらがな", 0x5F}, {"全角", 0x60}, {"BREAK", 0x61}, {"COPY", 0x62}, {"F1", 0x63},
    {"F2", 0x64}, {"F3", 0x65}, {"F4", 0x66}, {"F5", 0x67}, {"F6", 0x68}, {"F7", 0x69},
    {"F8", 0x6A}, {"F9", 0x6B}, {"F10", 0x6C}, {"SHIFT", 0x70}, {"CTRL", 0x71},
    {"OPT.1", 0x72}, {"OPT.2", 0x73},
};

PadMapping PadMapping::defaults() {
  // Inputs not set below keep the value-initialized target. The D-pad and left stick drive the
  // cursor keys, A is RETURN and B is ESC.
  PadMapping m{};
  m[kPadUp] = m[kPadLsUp] = {kTargetKey, kX68kKeyUp};
  m[kPadDown] = m[kPadLsDown] = {kTargetKey, kX68kKeyDown};
  m[kPadLeft] = m[kPadLsLeft] = {kTargetKey, kX68kKeyLeft};
  m[kPadRight] = m[kPadLsRight] = {kTargetKey, kX68kKeyRight};
  m[kPadA] = {kTargetKey, kX68kKeyReturn};
  m[kPadB] = {kTargetKey, kX68kKeyEsc};
  return m;
}

void PadMapping::parse(const char* text) {
  *this = defaults();
  if (!text) return;
  const char* item = text;
  while (*item) {
    const char* comma = std::strchr(item, ',');
    const std::size_t length = comma ? static_cast<std::size_t>(comma - item) : std::strlen(item);
    // Empty items, as in "A=key:1d,,B=none", are skipped.
    if (length) apply_item(*this, item, length);
    if (!comma) break;
    item = comma + 1;
  }
}

int PadMapping::format(char* buffer, int size) const {
  std::string text;
  for (int input = 0; input < kPadInputCount; ++input) {
    if (input) text += ',';
    text += NAMES[input];
    text += '=';
    const PadTarget& t = targets[input];
    switch (t.kind) {
      case kTargetKey: {
        char hex[8];
        // Two lowercase hex digits, which key_value reads back, so parse of format's output
        // restores the mapping.
        std::snprintf(hex, sizeof hex, "key:%02x", t.code);
        text += hex;
        break;
      }
      case kTargetMouseLeft: text += "mouse_left"; break;
      case kTargetMouseRight: text += "mouse_right"; break;
      case kTargetMouseMove: text += "mouse_move"; break;
      default: text += "none"; break;
    }
  }
  const std::size_t room = size > 0 ? static_cast<std::size_t>(size) : 0;
  if (room) std::snprintf(buffer, room, "%s", text.c_str());
  // Returns the length written, or -1 when the text did not fit. In that case, if size is
  // positive, the buffer holds a truncated, terminated copy.
  return text.size() < room ? static_cast<int>(text.size()) : -1;
}

const char* pad_input_name(int input) {
  return input >= 0 && input < kPadInputCount ? NAMES[input] : "";
}

int pad_choice_count(int input) {
  if (input < 0 || input >= kPadInputCount) return 0;
  // The choices are none, mouse left, mouse right, then mouse move for a whole stick only, then
  // every key in kKeyNames order.
  return (is_whole_stick(input) ? 4 : 3) + kKeyNameCount;
}

PadTarget pad_choice(int input, int index) {
  if (index < 0 || index >= pad_choice_count(input)) return {};
  if (index == 0) return {};
  if (index == 1) return {kTargetMouseLeft, 0};
  if (index == 2) return {kTargetMouseRight, 0};
  int key = index - 3;
  if (is_whole_stick(input)) {
    if (index == 3) return {kTargetMouseMove, 0};
    key -= 1;
  }
  // For a whole stick, index 4 is key 0 (ESC). For any other input, index 3 is.
  return {kTargetKey, kKeyNames[key].code};
}

const char* pad_target_label(PadTarget target) {
  switch (target.kind) {
    case kTargetKey:
      for (const KeyName& k : kKeyNames)
        if (k.code == target.code) return k.name;
      // A code missing from kKeyNames is shown as "?".
      return "?";
    case kTargetMouseLeft: return "MOUSE LEFT";
    case kTargetMouseRight: return "MOUSE RIGHT";
    case kTargetMouseMove: return "MOUSE MOVE";
    default: return "NONE";
  }
}

PadRouter::PadRouter(PadSink& sink) : sink_(sink), mapping_(PadMapping::defaults()) {}

void PadRouter::set_mapping(const PadMapping& mapping) {
  release_all();
  mapping_ = mapping;
}

void PadRouter::set_mode(PadMode mode) {
  release_all();
  mode_ = mode;
}

void PadRouter::button(int pad, int input, bool pressed) {
  // Only buttons up to START come through here. Stick directions come from stick() and hat().
  if (pad < 0 || pad >= kPadCount || input < 0 || input > kPadStart) return;
  if (pressed && (input == kPadSelect || input == kPadStart)) {
    const int other = input == kPadSelect ? kPadStart : kPadSelect;
    // A chord needs the other button held and not already suppressed. release_all then suppresses
    // both, so their releases are swallowed.
    if (pressed_[pad][other] && !suppressed_[pad][other]) {
      // SELECT+START toggles the mode; both buttons stay suppressed until let
      // go, so the chord itself never reaches the machine.
      pressed_[pad][input] = true;
      release_all();
      mode_ = mode_ == kPadModeJoystick ? kPadModeKeysMouse : kPadModeJoystick;
      return;
    }
  }
  set_input(pad, input, pressed);
}

void PadRouter::stick(int pad, int stick, float x, float y) {
  if (pad < 0 || pad >= kPadCount || (stick != 0 && stick != 1)) return;
  sticks_[pad][stick][0] = x;
  sticks_[pad][stick][1] = y;
  const int up = stick == 0 ? kPadLsUp : kPadRsUp;
  // Each axis past 0.5 in either direction counts as a press. The four directions are consecutive
  // inputs after UP.
  set_input(pad, up, y < -0.5f);
  set_input(pad, up + 1, y > 0.5f);
  set_input(pad, up + 2, x < -0.5f);
  set_input(pad, up + 3, x > 0.5f);
}

void PadRouter::hat(int pad, float x, float y) {
  if (pad < 0 || pad >= kPadCount) return;
  set_input(pad, kPadUp, y < -0.5f);
  set_input(pad, kPadDown, y > 0.5f);
  set_input(pad, kPadLeft, x < -0.5f);
  set_input(pad, kPadRight, x > 0.5f);
}

void PadRouter::trigger(int pad, int trigger, float value) {
  if (pad < 0 || pad >= kPadCount || (trigger != 0 && trigger != 1)) return;
  set_input(pad, trigger == 0 ? kPadL2 : kPadR2, value > 0.5f);
}

void PadRouter::tick(float seconds) {
  // Only sticks whose whole-stick input maps to mouse_move contribute. The deflections of all pads
  // are summed.
  if (mode_ != kPadModeKeysMouse) return;
  float sum_x = 0, sum_y = 0;
  for (int pad = 0; pad < kPadCount; ++pad) {
    for (int stick = 0; stick < 2; ++stick) {
      if (mapping_[stick == 0 ? kPadLs : kPadRs].kind != kTargetMouseMove) continue;
      sum_x += response(sticks_[pad][stick][0]);
      sum_y += response(sticks_[pad][stick][1]);
    }
  }
  if (sum_x == 0 && sum_y == 0) return;
  // A full deflection moves 480 counts per second; fractions carry over so
  // slow deflections still add up to whole counts.
  const int dx = take_whole(std::fma(sum_x * 480.0f, seconds, mouse_remainder_x_), &mouse_remainder_x_);
  const int dy = take_whole(std::fma(sum_y * 480.0f, seconds, mouse_remainder_y_), &mouse_remainder_y_);
  if (dx != 0 || dy != 0) send_mouse(dx, dy);
}

void PadRouter::release_all() {
  for (int pad = 0; pad < kPadCount; ++pad)
    for (int input = 0; input < kPadInputCount; ++input)
      if (pressed_[pad][input]) suppressed_[pad][input] = true;
  // Each held key gets a single release, whatever its count.
  for (int code = 0; code < 128; ++code) {
    if (key_counts_[code] == 0) continue;
    key_counts_[code] = 0;
    sink_.key(static_cast<uint8_t>(code), false);
  }
  if (mouse_counts_[0] || mouse_counts_[1]) {
    mouse_counts_[0] = mouse_counts_[1] = 0;
    sink_.mouse(0, 0, false, false);
  }
  // Both ports are cleared even in keys-and-mouse mode: a mode change must
  // not leave a direction held on a port the router no longer drives.
  ports_[0] = 0;
  // Both ports are sent zero even when they already held it.
  sink_.joypad(0, 0);
  ports_[1] = 0;
  sink_.joypad(1, 0);
  mouse_remainder_x_ = mouse_remainder_y_ = 0;
}

void PadRouter::reset() {
  release_all();
  // Clearing the flags after release_all also drops the suppression it set, so the next press acts
  // at once.
  std::memset(pressed_, 0, sizeof pressed_);
  std::memset(suppressed_, 0, sizeof suppressed_);
  std::memset(sticks_, 0, sizeof sticks_);
}

void PadRouter::set_input(int pad, int input, bool pressed) {
  // Repeats of the current state do nothing, which keeps the reference counts balanced.
  if (pressed_[pad][input] == pressed) return;
  pressed_[pad][input] = pressed;
  // A suppressed input's press is swallowed. Its release lifts the suppression without reaching
  // the sink.
  if (suppressed_[pad][input]) {
    if (!pressed) suppressed_[pad][input] = false;
    return;
  }
  if (mode_ == kPadModeKeysMouse) {
    if (input >= kPadLsUp && input <= kPadRsRight) {
      const int whole = input <= kPadLsRight ? kPadLs : kPadRs;
      // That stick moves the mouse in tick instead.
      if (mapping_[whole].kind == kTargetMouseMove) return;
    }
    hold(mapping_[input], pressed);
  } else if (pad < 2) {
    send_joypad(pad);
  }
}

void PadRouter::hold(PadTarget target, bool pressed) {
  if (target.kind == kTargetKey) {
    // The modulo keeps the index inside the 128 counts.
    const uint8_t code = target.code % 128;
    uint8_t& count = key_counts_[code];
    if (pressed) {
      // The first holder presses the key and the last one to let go releases it. A release at
      // count 0 does nothing.
      if (count++ == 0) sink_.key(code, true);
    } else if (count != 0 && --count == 0) {
      sink_.key(code, false);
    }
  } else if (target.kind == kTargetMouseLeft || target.kind == kTargetMouseRight) {
    uint8_t& count = mouse_counts_[target.kind == kTargetMouseLeft ? 0 : 1];
    bool changed = false;
    if (pressed) {
      changed = count++ == 0;
    } else if (count != 0) {
      changed = --count == 0;
    }
    // A button change is sent as a mouse report with zero motion. send_mouse takes both buttons
    // from the counts.
    if (changed) send_mouse(0, 0);
  }
}

void PadRouter::send_joypad(int pad) {
  auto held = [&](int a, int b) {
    return (pressed_[pad][a] && !suppressed_[pad][a]) || (pressed_[pad][b] && !suppressed_[pad][b]);
  };
  uint32_t bits = 0;
  // Port bits are 1 up, 2 down, 4 left, 8 right, 16 A and 32 B. Each direction is held by the
  // D-pad or the left stick.
  if (held(kPadUp, kPadLsUp)) bits |= 1;
  if (held(kPadDown, kPadLsDown)) bits |= 2;
  if (held(kPadLeft, kPadLsLeft)) bits |= 4;
  if (held(kPadRight, kPadLsRight)) bits |= 8;
  if (held(kPadA, kPadA)) bits |= 16;
  if (held(kPadB, kPadB)) bits |= 32;
  // An unchanged port is not sent again.
  if (bits == ports_[pad]) return;
  ports_[pad] = bits;
  sink_.joypad(pad, bits);
}

void PadRouter::send_mouse(int dx, int dy) {
  sink_.mouse(dx, dy, mouse_counts_[0] != 0, mouse_counts_[1] != 0);
}

}  // namespace input
