/*
 * Maps a typed character to an X68000 key code and a shift flag. Capitals fold to lowercase with
 * shift set, letters come from a table and digits from consecutive codes. Every other character
 * comes from a symbol table searched linearly. Characters with no key give false.
 */
#include "runtime/text_keys.h"

namespace mac {

namespace {

// X68000 key codes of the letter keys, a to z.
constexpr uint8_t LETTERS[26] = {0x1E, 0x2E, 0x2C, 0x20, 0x13, 0x21, 0x22, 0x23, 0x18,
                                 0x24, 0x25, 0x26, 0x30, 0x2F, 0x19, 0x1A, 0x11, 0x14,
                                 0x1F, 0x15, 0x17, 0x2D, 0x12, 0x2B, 0x16, 0x2A};

// One key stroke: the character, its key, and whether SHIFT must be held for it.
struct Symbol {
  char character;
  uint8_t code;  // X68000 key code
  bool shift;
};

// The other typeable characters where the X68000's JIS keyboard has them.
constexpr Symbol SYMBOLS[] = {
    {'!', 0x02, true},  {'"', 0x03, true},  {'#', 0x04, true},  {'$', 0x05, true},
    {'%', 0x06, true},  {'&', 0x07, true},  {'\'', 0x08, true}, {'(', 0x09, true},
    {')', 0x0A, true},  {'-', 0x0C, false}, {'=', 0x0C, true},  {'^', 0x0D, false},
    {'~', 0x0D, true},  {'\\', 0x0E, false}, {'|', 0x0E, true}, {'@', 0x1B, false},
    {'`', 0x1B, true},  {'[', 0x1C, false}, {'{', 0x1C, true},  {';', 0x27, false},
    {'+', 0x27, true},  {':', 0x28, false}, {'*', 0x28, true},  {']', 0x29, false},
    {'}', 0x29, true},  {',', 0x31, false}, {'<', 0x31, true},  {'.', 0x32, false},
    {'>', 0x32, true},  {'/', 0x33, false}, {'?', 0x33, true},  {'_', 0x34, true},
    {' ', 0x35, false}, {'\n', 0x1D, false}, {'\r', 0x1D, false}, {'\t', 0x10, false},
    {'\b', 0x0F, false},
};
// Pins the table at 37 rows, so adding or removing a row must update this count.
static_assert(sizeof SYMBOLS / sizeof SYMBOLS[0] == 37);

}  // namespace

bool char_to_key(uint32_t character, uint8_t* code, bool* shift) {
  *shift = false;
  // A capital is folded to lowercase with shift set, so 'Q' becomes 'q' and gives code 0x11 with
  // shift.
  if (character >= 'A' && character <= 'Z') {
    *shift = true;
    character += 'a' - 'A';
  }
  if (character >= 'a' && character <= 'z') {
    *code = LETTERS[character - 'a'];
    return true;
  }
  // The digits 1-9 have consecutive codes 0x02-0x0A, so '5' gives 0x02 + 4 = 0x06; 0 follows 9 at
  // 0x0B.
  if (character >= '1' && character <= '9') {
    *code = static_cast<uint8_t>(0x02 + (character - '1'));
    return true;
  }
  if (character == '0') {
    *code = 0x0B;
    return true;
  }
  // The first matching row wins; '\n' and '\r' both map to 0x1D.
  for (const Symbol& s : SYMBOLS) {
    // The table character is widened as unsigned char, so only code points 0-255 can match and
    // anything above 255 falls through to false.
    if (static_cast<unsigned char>(s.character) == character) {
      *code = s.code;
      *shift = s.shift;
      return true;
    }
  }
  // Shift is still false here, because a capital always returns from the letter branch.
  return false;
}

}  // namespace mac
