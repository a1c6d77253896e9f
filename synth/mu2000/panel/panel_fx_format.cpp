// Effect parameter values in the units of the MU2000's own display, and the
// texts of the tail items shown after a block's parameters.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "synth/mu2000/panel/panel_fx.h"

namespace zar2000::panel_fx {

namespace {

// The positions and lengths are used as they stand; only the unit text is read by `format`, and
// the other three serve the tail texts of `format_tail`.
constexpr ::xg::rom_position::rom_text kUnitText{0x2B341C, 2};
constexpr ::xg::rom_position::rom_text kTailOff{0x1D0154, 3};
constexpr ::xg::rom_position::rom_text kTailSwitchOff{0x1D01B0, 3};
constexpr ::xg::rom_position::rom_text kTailSwitchOn{0x1D01B4, 3};

// snprintf with a format chosen from a table.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename... A>
int print(char* buffer, int size, const char* format, A... values) {
  // The format string comes from a display_format table, so the nonliteral-format warning is
  // silenced here. Each kind must pass arguments that match its table's conversions: one int for
  // kinds 4 and 7, a char and an int for 5 and 6, and two ints for 8 and 9.
  return std::snprintf(buffer, size_t(size), format, values...);
}
#pragma GCC diagnostic pop

int print_text(char* buffer, int size, const std::string& text) {
  // Printing through "%s" keeps any '%' inside a ROM text from being read as a conversion.
  return std::snprintf(buffer, size_t(size), "%s", text.c_str());
}

// The ROM text of entry `index` of a format's table; empty before the table.
std::string table_text(const ::xg::voice_rom& rom, const display_format& f, int64_t index, bool trim) {
  // Entry `index` lies `index` strides past the base. For example, base 1000, stride 8 and index 3
  // give 1024. A negative index, such as a value below the bias in kind 0, lands before the base.
  const int64_t at = int64_t(f.rom_base) + index * f.rom_stride;
  // A position below zero or above 32 bits gives an empty text instead of wrapping when cast to
  // uint32_t.
  if (at < 0 || at > 0xFFFFFFFF) return {};
  const ::xg::rom_position::rom_text t{uint32_t(at), f.rom_length};
  // Kind 0 asks for the trimmed form through `value`; every other caller passes false and gets the
  // text from `text`.
  return trim ? rom.value(t) : rom.text(t);
}

}  // namespace

int format(const ::xg::voice_rom& rom, const param& row, int value, char* buffer, int size) {
  // Returns 0 and writes nothing when the row has no format, or when there is no buffer or no
  // room.
  if (!row.display || !buffer || size <= 0) return 0;
  const display_format& f = *row.display;
  // The upper bound is raised to `min` when `max` is below it, so std::clamp always gets lo <= hi.
  // With min 0 and max 127, a value of 130 becomes 127.
  const int e = std::clamp(value, int(row.min), std::max(int(row.min), int(row.max)));
  const int biased = e - f.bias;
  const int g = biased * f.scale;
  // `sign` and `n` split the scaled value for kinds 3, 5 and 6. With bias 64 and scale 1, a value
  // of 60 gives biased -4, g -4, sign '-' and n 4.
  const char sign = g < 0 ? '-' : '+';
  const int n = std::abs(g);
  switch (f.kind) {
    case 0:
      // Kind 0 indexes by the biased value, so its table starts at the bias; kinds 1 and 2 index
      // by the clamped value itself.
      return print_text(buffer, size, table_text(rom, f, biased, true));
    case 1:
      return print_text(buffer, size, table_text(rom, f, e, false) + rom.text(kUnitText));
    case 2:
      return print_text(buffer, size, table_text(rom, f, e, false));
    case 3: {
      // Entry 0 is picked for zero, 1 for positive and 2 for negative. For example, g = -5 picks
      // entry 2, and its "**" becomes "05".
      std::string text = table_text(rom, f, g == 0 ? 0 : g > 0 ? 1 : 2, false);
      const size_t stars = text.find("**");
      if (stars != std::string::npos) {
        // Twelve bytes hold any int's digits, its sign and the terminator.
        char digits[12];
        std::snprintf(digits, sizeof digits, "%02d", n);
        text.replace(stars, 2, digits);
      }
      return print_text(buffer, size, text);
    }
    case 4: return print(buffer, size, f.printf_format, g);
    case 5: return print(buffer, size, f.printf_format, sign, n);
    // Each half-step is 22.5 degrees, and halves are rounded up: n = 3 gives (135 + 1) / 2 = 68.
    case 6: return print(buffer, size, f.printf_format, sign, (45 * n + 1) / 2);
    // g of 0 prints character code 65 ('A'), and each further step prints the next letter.
    case 7: return print(buffer, size, f.printf_format, g + 65);
    // For example, 125 prints as 12 and 5. Kind 8 uses the clamped value, while kind 9 uses
    // `value` as received, outside the row's range too.
    case 8: return print(buffer, size, f.printf_format, e / 10, e % 10);
    case 9: return print(buffer, size, f.printf_format, value / 10, value % 10);
    default: return 0;
  }
}

int format_tail(const ::xg::voice_rom& rom, const tail_item& item, int value, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const size_t n = size_t(size);
  switch (item.kind) {
    case 0:
      // The value is shown relative to 64 with a forced sign and at least three characters: 64
      // gives "+00" and 60 gives "-04".
      return std::snprintf(buffer, n, "%+03d", value - 64);
    case 1:
      if (value == 64) return std::snprintf(buffer, n, " C");
      // The distance from 64 is printed with L or R. For example, 50 gives "L14" and 70 gives
      // "R06".
      return std::snprintf(buffer, n, "%c%02d", value < 64 ? 'L' : 'R', std::abs(value - 64));
    case 2:
      return std::snprintf(buffer, n, "%03d", value);
    case 3:
    case 4:
      // Values 0-63 are shown counting from 1, so 0 gives "01". Values 64-126 become "AD01" to
      // "AD63", and 127 or more show the trimmed off text.
      if (value < 64) return std::snprintf(buffer, n, "%02d", value + 1);
      if (value <= 126) return std::snprintf(buffer, n, "AD%02d", value - 63);
      return print_text(buffer, size, rom.value(kTailOff));
    case 5:
      // Zero shows the switch-off text, and any other value shows the switch-on text.
      return print_text(buffer, size, rom.text(value == 0 ? kTailSwitchOff : kTailSwitchOn));
    default:
      return 0;
  }
}

}  // namespace zar2000::panel_fx
