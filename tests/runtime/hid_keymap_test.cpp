// Host keys (USB HID usages) to X68000 keys on JIS and US host keyboards.
#include "runtime/hid_keymap.h"

#include <gtest/gtest.h>

#include "runtime/pad_keys.h"

namespace {

using input::hid_to_x68k;
using input::kLayoutJis;
using input::kLayoutUs;

TEST(HidKeymap, LayoutDependentKeys) {
  struct Case {
    int usage;
    uint8_t jis, us;
  } cases[] = {
      {0x35, 0x00, 0x0E},  // grave accent: ¥ on a US keyboard only
      {0x65, 0x00, 0x34},  // application: _ on US
      {0x87, 0x34, 0x00},  // ro: _ on JIS
      {0x88, 0x58, 0x00},  // kana: XF4
      {0x89, 0x0E, 0x00},  // yen: ¥
      {0x8A, 0x57, 0x00},  // henkan: XF3
      {0x8B, 0x56, 0x00},  // muhenkan: XF2
      {0x45, 0xFF, 0xFF},  // F12: known, sends nothing
      {0x64, 0x00, 0x00},  // non-US backslash: no key
      {0x31, 0x29, 0x29},  // backslash and non-US # both give ]
      {0x32, 0x29, 0x29},
      {0x00, 0x00, 0x00},
      {0x03, 0x00, 0x00},
      {0x66, 0x00, 0x00},
      {0xE8, 0x00, 0x00},
      {-1, 0x00, 0x00},
      {0x104, 0x00, 0x00},  // keypad comma plus 0x80 is no alias
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hid_to_x68k(c.usage, kLayoutJis), c.jis) << std::hex << c.usage;
    EXPECT_EQ(hid_to_x68k(c.usage, kLayoutUs), c.us) << std::hex << c.usage;
  }
  EXPECT_EQ(hid_to_x68k(0x35, static_cast<input::Layout>(2)), 0) << "no third layout";
  EXPECT_EQ(hid_to_x68k(0x04, static_cast<input::Layout>(2)), 0x1E);
}

// Each host key by the name of the X68000 key it reaches, both layouts.
TEST(HidKeymap, CommonKeysByName) {
  struct Case {
    int usage;
    const char* key;
  } cases[] = {
      {0x04, "A"},       {0x05, "B"},        {0x10, "M"},         {0x1D, "Z"},
      {0x1E, "1"},       {0x26, "9"},        {0x27, "0"},         {0x28, "RETURN"},
      {0x29, "ESC"},     {0x2A, "BS"},       {0x2B, "TAB"},       {0x2C, "SPACE"},
      {0x2D, "-"},       {0x2E, "^"},        {0x2F, "@"},         {0x30, "["},
      {0x33, ";"},       {0x34, ":"},        {0x36, ","},         {0x37, "."},
      {0x38, "/"},       {0x39, "CAPS"},     {0x3A, "F1"},        {0x43, "F10"},
      {0x44, "COPY"},    {0x46, "登録"},     {0x47, "記号入力"},  {0x48, "BREAK"},
      {0x49, "INS"},     {0x4A, "HOME"},     {0x4B, "ROLL DOWN"}, {0x4C, "DEL"},
      {0x4D, "HELP"},    {0x4E, "ROLL UP"},  {0x4F, "→"},         {0x50, "←"},
      {0x51, "↓"},       {0x52, "↑"},        {0x53, "CLR"},       {0x54, "KP /"},
      {0x55, "KP *"},    {0x56, "KP -"},     {0x57, "KP +"},      {0x58, "KP ENTER"},
      {0x59, "KP 1"},    {0x5A, "KP 2"},     {0x5B, "KP 3"},      {0x5C, "KP 4"},
      {0x5D, "KP 5"},    {0x5E, "KP 6"},     {0x5F, "KP 7"},      {0x60, "KP 8"},
      {0x61, "KP 9"},    {0x62, "KP 0"},     {0x63, "KP ."},      {0x67, "KP ="},
      {0x85, "KP ,"},    {0xE0, "CTRL"},     {0xE1, "SHIFT"},     {0xE2, "XF1"},
      {0xE3, "UNDO"},    {0xE4, "OPT.1"},    {0xE5, "SHIFT"},     {0xE6, "XF5"},
      {0xE7, "OPT.2"},
  };
  for (const Case& c : cases) {
    for (input::Layout layout : {kLayoutJis, kLayoutUs}) {
      const uint8_t code = hid_to_x68k(c.usage, layout);
      EXPECT_STREQ(input::pad_target_label({input::kTargetKey, code}), c.key)
          << "usage " << std::hex << c.usage << " layout " << int(layout);
    }
  }
}

TEST(HidKeymap, LettersInAlphabeticalUsageOrder) {
  const char* letters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                           "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
  for (int i = 0; i < 26; ++i)
    EXPECT_STREQ(input::pad_target_label({input::kTargetKey, hid_to_x68k(0x04 + i, kLayoutUs)}),
                 letters[i]);
}

}  // namespace
