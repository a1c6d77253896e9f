// Typed characters to X68000 keys and SHIFT.
#include "runtime/text_keys.h"

#include <gtest/gtest.h>

#include "runtime/hid_keymap.h"

namespace {

// Each case gives a character, whether char_to_key accepts it, and the expected key and SHIFT;
// pairs such as '-' and '=' share key 0x0C and differ only in SHIFT.
TEST(TextKeys, Characters) {
  struct Case {
    uint32_t character;
    bool ok;
    uint8_t code;
    bool shift;
  } cases[] = {
      {'Q', true, 0x11, true},   {'q', true, 0x11, false},  {'a', true, 0x1E, false},
      {'Z', true, 0x2A, true},   {'1', true, 0x02, false},  {'9', true, 0x0A, false},
      {'0', true, 0x0B, false},  {'_', true, 0x34, true},   {'!', true, 0x02, true},
      {'"', true, 0x03, true},   {'\'', true, 0x08, true},  {')', true, 0x0A, true},
      {'-', true, 0x0C, false},  {'=', true, 0x0C, true},   {'^', true, 0x0D, false},
      {'~', true, 0x0D, true},   {'\\', true, 0x0E, false}, {'|', true, 0x0E, true},
      {'@', true, 0x1B, false},  {'`', true, 0x1B, true},   {'[', true, 0x1C, false},
      {'{', true, 0x1C, true},   {';', true, 0x27, false},  {'+', true, 0x27, true},
      {':', true, 0x28, false},  {'*', true, 0x28, true},   {']', true, 0x29, false},
      {'}', true, 0x29, true},   {',', true, 0x31, false},  {'<', true, 0x31, true},
      {'.', true, 0x32, false},  {'>', true, 0x32, true},   {'/', true, 0x33, false},
      {'?', true, 0x33, true},   {' ', true, 0x35, false},  {10, true, 0x1D, false},
      {13, true, 0x1D, false},   {9, true, 0x10, false},    {8, true, 0x0F, false},
      {233, false, 0, false},    {0, false, 0, false},      {127, false, 0, false},
      {0x100 + 'a', false, 0, false}, {0x80000000u + '!', false, 0, false},
  };
  // The last cases add high bits to valid characters, so acceptance rests on the whole 32-bit
  // value, not its low byte.
  for (const Case& c : cases) {
    uint8_t code = 0;
    // Starting at true shows that every case, rejected ones included, has char_to_key write false
    // when no SHIFT applies.
    bool shift = true;
    EXPECT_EQ(mac::char_to_key(c.character, &code, &shift), c.ok) << c.character;
    EXPECT_EQ(shift, c.shift) << c.character;
    // Nothing is expected of the code on rejection.
    if (c.ok) {
      EXPECT_EQ(code, c.code) << c.character;
    }
  }
}

// Letters and digits reach the same keys as the host keyboard's.
TEST(TextKeys, AgreesWithHostKeys) {
  // Letters, then 1-9, then 0 follow HID usage order, so character i has usage 0x04 + i: 'a' 0x04,
  // '1' 0x1E, '0' 0x27.
  const char chars[] = "abcdefghijklmnopqrstuvwxyz1234567890";
  for (int i = 0; chars[i]; ++i) {
    uint8_t code = 0;
    bool shift = true;
    ASSERT_TRUE(mac::char_to_key(static_cast<unsigned char>(chars[i]), &code, &shift));
    EXPECT_FALSE(shift);
    EXPECT_EQ(code, input::hid_to_x68k(0x04 + i, input::kLayoutJis)) << chars[i];
  }
}

}  // namespace
