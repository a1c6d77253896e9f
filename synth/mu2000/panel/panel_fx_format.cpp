// Effect parameter values in the units of the MU2000's own display, and the
// tail items shown after a block's parameters.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "synth/mu2000/panel/panel_fx.h"

namespace zar2000::panel_fx {

namespace {

constexpr display_format text_table(int kind, int bias, uint32_t base, int length) {
  return {uint8_t(kind), int16_t(bias), 1, nullptr, base, uint16_t(length), uint16_t(length)};
}
constexpr display_format printed(int kind, int bias, int scale, const char* format) {
  return {uint8_t(kind), int16_t(bias), int16_t(scale), format, 0, 0, 0};
}

constexpr ::xg::rom_position::rom_text kUnitText{0x2B341C, 2};
constexpr ::xg::rom_position::rom_text kTailOff{0x1D0154, 3};
constexpr ::xg::rom_position::rom_text kTailSwitchOff{0x1D01B0, 3};
constexpr ::xg::rom_position::rom_text kTailSwitchOn{0x1D01B4, 3};

// snprintf with a format chosen from a table.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename... A>
int print(char* buffer, int size, const char* format, A... values) {
  return std::snprintf(buffer, size_t(size), format, values...);
}
#pragma GCC diagnostic pop

int print_text(char* buffer, int size, const std::string& text) {
  return std::snprintf(buffer, size_t(size), "%s", text.c_str());
}

// The ROM text of entry `index` of a format's table; empty before the table.
std::string table_text(const ::xg::voice_rom& rom, const display_format& f, int64_t index, bool trim) {
  const int64_t at = int64_t(f.rom_base) + index * f.rom_stride;
  if (at < 0 || at > 0xFFFFFFFF) return {};
  const ::xg::rom_position::rom_text t{uint32_t(at), f.rom_length};
  return trim ? rom.value(t) : rom.text(t);
}

}  // namespace

namespace formats {
// Name, kind, bias, ROM base, length (= stride).
const display_format reverb_time = text_table(0, 0, 0x2B1B54, 4);
const display_format initial_delay = text_table(0, 0, 0x2B1C6C, 5);
const display_format frequency = text_table(0, 0, 0x2B1A60, 4);
const display_format frequency_from_value_34 = text_table(0, -34, 0x2B1A60, 4);
const display_format early_reverb = text_table(3, 64, 0x2B3450, 8);
const display_format dry_wet = text_table(3, 64, 0x2B3438, 8);
const display_format low_high = text_table(3, 64, 0x2B3510, 8);
const display_format lfo_hertz = text_table(1, 0, 0x2B1660, 4);
const display_format lfo_frequency = text_table(0, 0, 0x2B1660, 4);
const display_format pan_direction = text_table(2, 0, 0x2B3468, 8);
const display_format space_size = text_table(0, 0, 0x2B226B, 4);
const display_format modulation_delay = text_table(0, 0, 0x2B1860, 4);
const display_format input_mode = text_table(0, 0, 0x2B3428, 8);
const display_format input_mode_from_value_52 = text_table(0, -52, 0x2B3428, 8);
const display_format input_select = text_table(0, 0, 0x2B32F3, 3);
const display_format early_type = text_table(0, 0, 0x2B329F, 3);
const display_format room_size = text_table(0, 0, 0x2B1EEC, 3);
const display_format gate_type = text_table(0, 0, 0x2B33AF, 5);
const display_format long_delay = text_table(0, 0, 0x2B1F73, 5);
const display_format tempo_note = text_table(0, 0, 0x2B268F, 6);
const display_format amp_type = text_table(0, 0, 0x2B32BB, 7);
const display_format compressor_attack = text_table(0, 0, 0x2B21F3, 2);
const display_format compressor_release = text_table(0, 0, 0x2B221B, 3);
const display_format compressor_release_from_lowest_52 = text_table(0, 52, 0x2B221B, 3);
const display_format compressor_ratio = text_table(0, 0, 0x2B224B, 4);
const display_format pan = text_table(0, 0, 0x2B311F, 3);
const display_format output_phase = text_table(0, 0, 0x2B3498, 8);
const display_format vowel = text_table(0, 0, 0x2B32B1, 2);
const display_format sample_frequency = text_table(0, 0, 0x2B240F, 5);
const display_format filter_character = text_table(0, 0, 0x2B32FC, 5);
const display_format on_off = text_table(0, 0, 0x2B3420, 4);
const display_format device = text_table(0, 0, 0x2B34B8, 8);
const display_format speaker = text_table(0, 0, 0x2B34E0, 8);
const display_format speed_control = text_table(0, 0, 0x2B3528, 8);
const display_format lfo_wave = text_table(0, 0, 0x2B3538, 8);
const display_format delay_offset = text_table(0, 0, 0x2B2E63, 5);
const display_format lofi_type = text_table(0, 0, 0x2B331A, 8);
const display_format reset = text_table(0, 0, 0x2B3558, 12);
const display_format filter_type = text_table(0, 0, 0x2B33EB, 7);
const display_format dynamics_attack = text_table(0, 0, 0x2B2863, 3);
const display_format dynamics_release = text_table(0, 0, 0x2B29E3, 4);
const display_format direction = text_table(0, 0, 0x2B35B8, 8);
const display_format coarse_frequency = text_table(0, 0, 0x2B2BE3, 5);
const display_format resolution = text_table(0, 0, 0x2B3382, 5);
const display_format phase_invert = text_table(0, 0, 0x2B35D0, 8);

// Name, kind, bias, scale, format.
const display_format digit = printed(4, 0, 1, "%d");
const display_format two_digits = printed(4, 0, 1, "%02d");
const display_format two_digits_from_lowest = printed(4, 4, 1, "%02d");
const display_format three_digits = printed(4, 0, 1, "%03d");
const display_format three_digits_by_three = printed(4, 0, 3, "%03d");
const display_format below_full_scale = printed(4, 127, 1, "%03d");
const display_format centered = printed(4, 64, 1, "%+03d");
const display_format centered_spaced = printed(4, 64, 1, " %+03d");
const display_format centered_low = printed(4, 12, 1, "%+03d");
const display_format output_gain = printed(4, 6, 1, "%+03d");
const display_format phase_degrees = printed(4, 64, 3, "%+04d");
const display_format percent = printed(4, 0, 1, "%3d%%");
const display_format signed_percent = printed(5, 100, 1, "%c%3d%%");
const display_format resonance = printed(5, 16, 1, "%c%3d");
const display_format half_step_degrees = printed(6, 8, 1, "%c%3d");
const display_format letter = printed(7, 0, 1, "%c");
const display_format tenths = printed(8, 0, 1, "%2d.%d");
const display_format tenths_narrow = printed(8, 0, 1, "%d.%d");
const display_format delay_tenths = printed(9, 0, 1, "%3d.%d");
}  // namespace formats

// Item, label (offset, length), min, max, kind.
const tail_item REVERB_TAIL[1] = {{269, {0x1D3A24, 12}, 1, 127, 1}};
const tail_item CHORUS_TAIL[2] = {{301, {0x1D3A35, 12}, 1, 127, 1}, {302, {0x1D3A57, 12}, 0, 127, 2}};
const tail_item VARIATION_TAIL_SYSTEM[4] = {{343, {0x1D3A46, 12}, 1, 127, 1},
                                            {345, {0x1D3A68, 12}, 0, 127, 2},
                                            {344, {0x1D3A79, 12}, 0, 127, 2},
                                            {346, {0x1D3A9B, 12}, 0, 1, 5}};
const tail_item VARIATION_TAIL_INSERTION[3] = {{351, {0x1D3A8A, 12}, 0, 127, 0},
                                               {347, {0x1D3AAC, 12}, 0, 66, 4},
                                               {346, {0x1D3A9B, 12}, 0, 1, 5}};
const tail_item INSERTION_TAIL[2] = {{272, {0x1D3ABD, 12}, 0, 127, 0}, {268, {0x1D3AD1, 11}, 0, 66, 3}};

int format(const ::xg::voice_rom& rom, const param& row, int value, char* buffer, int size) {
  if (!row.display || !buffer || size <= 0) return 0;
  const display_format& f = *row.display;
  const int e = std::clamp(value, int(row.min), std::max(int(row.min), int(row.max)));
  const int biased = e - f.bias;
  const int g = biased * f.scale;
  const char sign = g < 0 ? '-' : '+';
  const int n = std::abs(g);
  switch (f.kind) {
    case 0:
      return print_text(buffer, size, table_text(rom, f, biased, true));
    case 1:
      return print_text(buffer, size, table_text(rom, f, e, false) + rom.text(kUnitText));
    case 2:
      return print_text(buffer, size, table_text(rom, f, e, false));
    case 3: {
      std::string text = table_text(rom, f, g == 0 ? 0 : g > 0 ? 1 : 2, false);
      const size_t stars = text.find("**");
      if (stars != std::string::npos) {
        char digits[12];
        std::snprintf(digits, sizeof digits, "%02d", n);
        text.replace(stars, 2, digits);
      }
      return print_text(buffer, size, text);
    }
    case 4: return print(buffer, size, f.printf_format, g);
    case 5: return print(buffer, size, f.printf_format, sign, n);
    case 6: return print(buffer, size, f.printf_format, sign, (45 * n + 1) / 2);
    case 7: return print(buffer, size, f.printf_format, g + 65);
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
      return std::snprintf(buffer, n, "%+03d", value - 64);
    case 1:
      if (value == 64) return std::snprintf(buffer, n, " C");
      return std::snprintf(buffer, n, "%c%02d", value < 64 ? 'L' : 'R', std::abs(value - 64));
    case 2:
      return std::snprintf(buffer, n, "%03d", value);
    case 3:
    case 4:
      if (value < 64) return std::snprintf(buffer, n, "%02d", value + 1);
      if (value <= 126) return std::snprintf(buffer, n, "AD%02d", value - 63);
      return print_text(buffer, size, rom.value(kTailOff));
    case 5:
      return print_text(buffer, size, rom.text(value == 0 ? kTailSwitchOff : kTailSwitchOn));
    default:
      return 0;
  }
}

}  // namespace zar2000::panel_fx
