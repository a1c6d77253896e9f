#include "runtime/hid_keymap.h"

namespace input {

namespace {

// Runs of consecutive HID usages and the X68000 key codes they map to, valid
// for both layouts. Hexadecimal throughout.
struct Run {
  uint8_t first_usage;
  uint8_t count;
  uint8_t codes[49];
};

constexpr Run COMMON[] = {
    // a-z, 1-9 and 0, Enter, Escape, Backspace, Tab, Space, - = [ ] backslash,
    // non-US #, ; and ' (the X68000's - ^ @ [ ] ] ; : keys).
    {0x04, 49, {0x1E, 0x2E, 0x2C, 0x20, 0x13, 0x21, 0x22, 0x23, 0x18, 0x24, 0x25, 0x26, 0x30,
                0x2F, 0x19, 0x1A, 0x11, 0x14, 0x1F, 0x15, 0x17, 0x2D, 0x12, 0x2B, 0x16, 0x2A,
                0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                0x1D, 0x01, 0x0F, 0x10, 0x35,
                0x0C, 0x0D, 0x1B, 0x1C, 0x29, 0x29, 0x27, 0x28}},
    // , . / Caps Lock, F1-F10, F11 to COPY, F12 to nothing, Print Screen to
    // 登録, Scroll Lock to 記号入力, Pause to BREAK, Insert, Home, Page Up to
    // ROLL DOWN, Delete, End to HELP, Page Down to ROLL UP, the arrows
    // (right, left, down, up), Num Lock to CLR, then the keypad.
    {0x36, 46, {0x31, 0x32, 0x33, 0x5D,
                0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x62, kX68kKeySilent,
                0x53, 0x52, 0x61, 0x5E, 0x36, 0x39, 0x37, 0x54, 0x38,
                0x3D, 0x3B, 0x3E, 0x3C,
                0x3F, 0x40, 0x41, 0x42, 0x46, 0x4E, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x43,
                0x44, 0x45, 0x4F, 0x51}},
    {0x67, 1, {0x4A}},  // keypad =
    {0x85, 1, {0x50}},  // keypad comma
    // Left Ctrl, Shift, Alt, GUI, right Ctrl, Shift, Alt, GUI: CTRL, SHIFT,
    // XF1, UNDO, OPT.1, SHIFT, XF5, OPT.2.
    {0xE0, 8, {0x71, 0x70, 0x55, 0x3A, 0x72, 0x70, 0x59, 0x73}},
};

// Every usage of a run has a code, and the runs hold 105 pairs in all.
constexpr bool common_is_whole() {
  int pairs = 0;
  for (const Run& run : COMMON) {
    for (int i = 0; i < 49; ++i)
      if ((run.codes[i] != 0) != (i < run.count)) return false;
    pairs += run.count;
  }
  return pairs == 105;
}
static_assert(common_is_whole());

struct Pair {
  uint8_t usage;
  uint8_t code;
};

// Grave accent to ¥, Application to _.
const Pair US[] = {{0x35, 0x0E}, {0x65, 0x34}};

// International 1-5: ro to _, kana to XF4, yen to ¥, henkan to XF3,
// muhenkan to XF2.
const Pair JIS[] = {{0x87, 0x34}, {0x88, 0x58}, {0x89, 0x0E}, {0x8A, 0x57}, {0x8B, 0x56}};

template <std::size_t N>
uint8_t find(const Pair (&pairs)[N], int usage) {
  for (const Pair& p : pairs)
    if (p.usage == usage) return p.code;
  return 0;
}

}  // namespace

uint8_t hid_to_x68k(int usage, Layout layout) {
  for (const Run& run : COMMON) {
    if (usage >= run.first_usage && usage < run.first_usage + run.count) {
      const uint8_t code = run.codes[usage - run.first_usage];
      if (code != 0) return code;
    }
  }
  if (layout == kLayoutUs) return find(US, usage);
  if (layout == kLayoutJis) return find(JIS, usage);
  return 0;
}

}  // namespace input
