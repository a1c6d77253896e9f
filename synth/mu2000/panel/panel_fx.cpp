/*
 * Holds the constant tables the panel uses to show effect parameters. These are display formats
 * (ROM text tables or printf-style patterns), per-type rows of parameter number, label, range and
 * display, groups that map MSB/LSB type codes to those rows, and short tail item lists per effect
 * block. Helpers in the unnamed namespace pick a row's label and display from its number and range
 * when the row does not name them. find() is the one lookup: it chooses the reverb, chorus or
 * variation group list and scans it with find_in, which returns the first matching group's rows,
 * or NO_PARAMS with a count of zero.
 */
#include "synth/mu2000/panel/panel_fx.h"

#include <cstddef>

namespace zar2000::panel_fx {

namespace {

// Builds a format that reads its text from a table at a ROM base. Scale is fixed at 1 and there is
// no format string. The entry length fills both of the last two fields, because here each entry is
// as long as the step between entries. For example reverb_time gives kind 0, bias 0, base 0x2B1B54
// and 4-byte entries.
constexpr display_format text_table(int kind, int bias, uint32_t base, int length) {
  return {uint8_t(kind), int16_t(bias), 1, nullptr, base, uint16_t(length), uint16_t(length)};
}
// Builds a printf-style format: the pattern supplies the text, so the table base and both lengths
// are zero. Scale is kept as given, and only 1 and 3 are used below.
constexpr display_format printed(int kind, int bias, int scale, const char* format) {
  return {uint8_t(kind), int16_t(bias), int16_t(scale), format, 0, 0, 0};
}

}  // namespace

namespace formats {
// Name, kind, bias, ROM base, length (= stride).
const display_format reverb_time = text_table(0, 0, 0x2B1B54, 4);
// Several formats share one table and differ only in kind or bias. Examples are frequency and its
// two biased uses, and lfo_hertz and lfo_frequency, which read the same base with kind 1 and kind
// 0.
const display_format initial_delay = text_table(0, 0, 0x2B1C6C, 5);
const display_format frequency = text_table(0, 0, 0x2B1A60, 4);
// Differs from frequency only by a bias of -34. Compare compressor_release_from_lowest_52, whose
// bias of 52 is positive; signs are not uniform across these tables, so each bias must be kept
// exactly as written.
const display_format frequency_from_value_34 = text_table(0, -34, 0x2B1A60, 4);
// All three kind 3 formats (early_reverb, dry_wet, low_high) use bias 64 and 8-byte entries.
const display_format early_reverb = text_table(3, 64, 0x2B3450, 8);
const display_format dry_wet = text_table(3, 64, 0x2B3438, 8);
const display_format low_high = text_table(3, 64, 0x2B3510, 8);
const display_format lfo_hertz = text_table(1, 0, 0x2B1660, 4);
const display_format lfo_frequency = text_table(0, 0, 0x2B1660, 4);
// pan_direction is the only kind 2 format.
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
// reset has the widest entries, 12 bytes each, so a change to the entry length changes both the
// step and the shown width.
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
// The zero-padded pattern prints 7 as "07"; two_digits_from_lowest uses the same pattern with bias
// 4.
const display_format two_digits = printed(4, 0, 1, "%02d");
const display_format two_digits_from_lowest = printed(4, 4, 1, "%02d");
const display_format three_digits = printed(4, 0, 1, "%03d");
// Differs from three_digits only by scale 3.
const display_format three_digits_by_three = printed(4, 0, 3, "%03d");
const display_format below_full_scale = printed(4, 127, 1, "%03d");
// "%+03d" always prints a sign and pads to three characters, so 5 prints "+05" and -12 prints
// "-12". centered_spaced puts a leading space before the same pattern.
const display_format centered = printed(4, 64, 1, "%+03d");
const display_format centered_spaced = printed(4, 64, 1, " %+03d");
const display_format centered_low = printed(4, 12, 1, "%+03d");
const display_format output_gain = printed(4, 6, 1, "%+03d");
// Four wide with a sign, so 9 prints "+009" and 120 prints "+120". It is the only signed format
// with scale 3.
const display_format phase_degrees = printed(4, 64, 3, "%+04d");
// "%%" prints a literal percent sign, so 50 shows as " 50%".
const display_format percent = printed(4, 0, 1, "%3d%%");
// Kind 5 patterns take a character argument before the %3d number, so the caller supplies that
// character apart from the magnitude.
const display_format signed_percent = printed(5, 100, 1, "%c%3d%%");
const display_format resonance = printed(5, 16, 1, "%c%3d");
// Kind 6 uses the same character-plus-number pattern as kind 5, with bias 8.
const display_format half_step_degrees = printed(6, 8, 1, "%c%3d");
// Kind 7 prints one character and nothing else.
const display_format letter = printed(7, 0, 1, "%c");
// Kinds 8 and 9 take two integers, a whole part and one digit after the point, so 12 and 5 print
// "12.5". tenths pads the whole part to two, tenths_narrow does not pad, and delay_tenths pads to
// three.
const display_format tenths = printed(8, 0, 1, "%2d.%d");
const display_format tenths_narrow = printed(8, 0, 1, "%d.%d");
const display_format delay_tenths = printed(9, 0, 1, "%3d.%d");
}  // namespace formats

// Item, label (offset, length), min, max, kind.
const tail_item REVERB_TAIL[1] = {{269, {0x1D3A24, 12}, 1, 127, 1}};
// The chorus list's first item has the same range and kind as the lone reverb item; the second is
// a 0-127 item of kind 2.
const tail_item CHORUS_TAIL[2] = {{301, {0x1D3A35, 12}, 1, 127, 1}, {302, {0x1D3A57, 12}, 0, 127, 2}};
// Items are not in numeric order (345 comes before 344), so the list order here is the order that
// is kept.
const tail_item VARIATION_TAIL_SYSTEM[4] = {{343, {0x1D3A46, 12}, 1, 127, 1},
                                            {345, {0x1D3A68, 12}, 0, 127, 2},
                                            {344, {0x1D3A79, 12}, 0, 127, 2},
                                            {346, {0x1D3A9B, 12}, 0, 1, 5}};
// Item 346, with the same label and 0-1 range of kind 5, appears in both variation tails.
const tail_item VARIATION_TAIL_INSERTION[3] = {{351, {0x1D3A8A, 12}, 0, 127, 0},
                                               {347, {0x1D3AAC, 12}, 0, 66, 4},
                                               {346, {0x1D3A9B, 12}, 0, 1, 5}};
// The second label is 11 bytes long where all others are 12, so label lengths cannot be assumed
// constant.
const tail_item INSERTION_TAIL[2] = {{272, {0x1D3ABD, 12}, 0, 127, 0}, {268, {0x1D3AD1, 11}, 0, 66, 3}};

namespace {

using namespace formats;

// The display of a row whose format the panel's own tables leave open,
// from what its range says it is: delay times in tenths of a millisecond,
// the XG frequency indices, +-12 dB gains, filter Q in tenths, LFO phase
// differences, dry/wet as parameter 10, switches, and plain numbers.
constexpr const display_format* shown_as(int number, int min, int max) {
  // Delay-time maxima are tested first and match on the maximum alone. Any row topping out at
  // 14860, 7430 or 4600 shows in tenths whatever its minimum, for example pair(1, 1, 14860) and
  // pair(2, 1, 4600).
  if (max == 14860 || max == 7430 || max == 4600) return &delay_tenths;
  // Only these six exact ranges pick the frequency table. row(6, 4, 40) and row(8, 28, 58) land
  // here, while a range such as 4-12 does not and falls through to three_digits.
  if ((min == 4 && max == 40) || (min == 28 && max == 58) || (min == 14 && max == 54) || (min == 34 && max == 60) ||
      (min == 0 && max == 52) || (min == 8 && max == 40)) {
    return &frequency;
  }
  // A minimum of 52 with a maximum of 76 or 67 shows as a signed centred value, e.g. row(7, 52,
  // 76).
  if (min == 52 && (max == 76 || max == 67)) return &centered;
  if (min == 10 && max == 120) return &tenths;
  // 4-124 selects phase_degrees, which has bias 64 and scale 3.
  if (min == 4 && max == 124) return &phase_degrees;
  // This is the one test that also looks at the number. Parameter 10 at 1-127 gets dry_wet; any
  // other 1-127 row, such as row(3, 1, 127), gets centered.
  if (min == 1 && max == 127) return number == 10 ? &dry_wet : &centered;
  // Two-state ranges show as the on/off text table, e.g. row(15, 0, 1).
  if (min == 0 && max == 1) return &on_off;
  if (min == 1 && max == 10) return &tenths_narrow;
  // Every other range, for example 0-127, 0-19 or 64-127, falls through to a plain three-digit
  // number.
  return &three_digits;
}

// The labels of the hall rows, by parameter number, for the reverb rows
// that share them; 0 where the effect pages' label list is not known.
constexpr int16_t hall_label(int number) {
  // Only numbers 2-5 and 11-15 get nonzero labels. Number 1 and every unlisted number, such as
  // 6-10 in the white room rows, get 0.
  switch (number) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    case 5: return 4;
    case 11: return 80;
    case 12: return 81;
    case 13: return 82;
    case 14: return 17;
    case 15: return 9;
    default: return 0;
  }
}

// Numbers with a fixed hall display ignore the range; the rest fall back to shown_as. For example
// hall(10, 1, 127) gets dry_wet and hall(6, 0, 37) gets three_digits.
constexpr const display_format* hall_display(int number, int min, int max) {
  switch (number) {
    case 1: return &reverb_time;
    case 2: return &two_digits;
    case 3:
    case 11: return &initial_delay;
    case 4:
    case 5: return &frequency;
    case 12: return &digit;
    case 13: return &early_reverb;
    case 14: return &tenths_narrow;
    case 15: return &centered;
    default: return shown_as(number, min, max);
  }
}

constexpr param row(int number, int min, int max) {
  // Plain row: label 0, pair flag 0, and the display is chosen from the range alone.
  return param{int16_t(number), 0, int16_t(min), int16_t(max), 0, shown_as(number, min, max)};
}
// Rows of types whose parameters 1-10 travel as MSB/LSB pairs.
constexpr param pair(int number, int min, int max) {
  // The flag is 1 for numbers up to 10 and 0 above. So pair(10, 1, 127) gets 1 and pair(13, 4, 40)
  // gets 0, while the display is picked as in row().
  return param{int16_t(number), 0, int16_t(min), int16_t(max), uint8_t(number <= 10), shown_as(number, min, max)};
}
// Rows of the reverb types that follow the hall's parameters.
constexpr param hall(int number, int min, int max) {
  // Example: hall(12, 0, 4) gets label 81 and the digit format, while hall(7, 0, 73) gets label 0
  // and three_digits through shown_as.
  return param{int16_t(number), hall_label(number), int16_t(min), int16_t(max), 0, hall_display(number, min, max)};
}
constexpr param labelled(int number, int label, int min, int max, const display_format* display) {
  // Takes label and display exactly as given, so nothing is derived from the range.
  return param{int16_t(number), int16_t(label), int16_t(min), int16_t(max), 0, display};
}

// Scans groups in array order and returns on the first code that matches. If one list named a type
// in two groups, the earlier group would always win.
template <size_t N>
type_table find_in(const type_group (&groups)[N], int type) {
  for (const type_group& group : groups) {
    for (uint16_t code : group.codes) {
      // A zero code ends the scan of this group's codes; later slots are not read, so a type of 0
      // can never be matched.
      if (code == 0) break;
      // Stored codes hold the MSB in the high byte and the LSB in the low byte. Shifting right by
      // one and masking 0x7F80 moves the MSB to bits 7-13, giving MSB*128 + LSB. For example
      // 0x4101 becomes 0x2080 | 0x01 = 0x2081, so callers must pass the type in this form. This
      // holds only while every LSB stays below 0x80, as all listed ones do.
      if (((code & 0xFF) | ((code >> 1) & 0x7F80)) == type) return {type, group.params, group.count};
    }
  }
  // An unmatched type still comes back with the caller's type, paired with NO_PARAMS and count 0,
  // so the row pointer is never null.
  return {type, NO_PARAMS, 0};
}

}  // namespace

// One value-initialized row backs every empty result; callers must go by the zero count, not read
// this row.
const param NO_PARAMS[1] = {};

// Parameter number: minimum-maximum, in the order the panel shows them.
// Number, label, minimum, maximum, display.
const param REV_HALL[10] = {
    labelled(1, 0, 0, 69, &reverb_time),     labelled(2, 1, 0, 10, &two_digits),    labelled(3, 2, 0, 63, &initial_delay),
    labelled(4, 3, 0, 52, &frequency),       labelled(5, 4, 34, 60, &frequency),    labelled(11, 80, 0, 63, &initial_delay),
    labelled(12, 81, 0, 4, &digit),          labelled(13, 82, 1, 127, &early_reverb), labelled(14, 17, 1, 10, &tenths_narrow),
    labelled(15, 9, 1, 127, &centered)};
// Built with hall(), so shared numbers get the hall labels and displays. Numbers 6-9 get label 0
// and range-based displays.
const param REV_WHITE_ROOM[14] = {hall(1, 0, 69), hall(2, 0, 10), hall(3, 0, 63), hall(4, 0, 52), hall(5, 34, 60), hall(6, 0, 37), hall(7, 0, 73), hall(8, 0, 104), hall(9, 0, 30), hall(11, 0, 63), hall(12, 0, 4), hall(13, 1, 127), hall(14, 1, 10), hall(15, 1, 127)};
// The last row's 0-1 range shows as on_off, and 7 and 9 at 52-76 show as centered.
const param CHO_CHORUS[9] = {row(1, 0, 127), row(2, 0, 127), row(3, 1, 127), row(4, 0, 127), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(15, 0, 1)};
// Same as the chorus rows except the last, whose 4-124 range shows as phase_degrees.
const param CHO_FLANGER[9] = {row(1, 0, 127), row(2, 0, 127), row(3, 1, 127), row(4, 0, 127), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(13, 4, 124)};
const param CHO_SYMPHONIC[7] = {row(1, 0, 127), row(2, 0, 127), row(3, 0, 127), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76)};
// row(10, 4, 6) matches no special range and shows as three digits, and 11 at 0-1 shows as on_off.
const param CHO_PHASER[10] = {row(1, 0, 127), row(2, 0, 127), row(3, 0, 127), row(4, 1, 127), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 4, 6), row(11, 0, 1)};
const param CHO_ENS_DETUNE[3] = {row(1, 14, 114), row(2, 0, 127), row(3, 0, 127)};
// These are the REV_HALL rows plus parameter 10. hall() gives that row label 0 and, being number
// 10 at 1-127, the dry_wet display.
const param VAR_HALL[11] = {hall(1, 0, 69), hall(2, 0, 10), hall(3, 0, 63), hall(4, 0, 52), hall(5, 34, 60), hall(10, 1, 127), hall(11, 0, 63), hall(12, 0, 4), hall(13, 1, 127), hall(14, 1, 10), hall(15, 1, 127)};
// pair() marks parameters 1-10 as MSB/LSB pairs; the four 1-14860 delays show in tenths through
// the max-only test.
const param VAR_DELAY_LCR[12] = {pair(1, 1, 14860), pair(2, 1, 14860), pair(3, 1, 14860), pair(4, 1, 14860), pair(5, 1, 127), pair(6, 0, 127), pair(7, 1, 10), pair(10, 1, 127), pair(13, 4, 40), pair(14, 52, 76), pair(15, 28, 58), pair(16, 52, 76)};
const param VAR_DELAY_L_R[11] = {pair(1, 1, 14860), pair(2, 1, 14860), pair(3, 1, 14860), pair(4, 1, 14860), pair(5, 1, 127), pair(6, 1, 10), pair(10, 1, 127), pair(13, 4, 40), pair(14, 52, 76), pair(15, 28, 58), pair(16, 52, 76)};
// Maxima of 7430 also map to delay_tenths, so parameters 1, 3, 6 and 7 show in tenths.
const param VAR_ECHO[13] = {pair(1, 1, 7430), pair(2, 1, 127), pair(3, 1, 7430), pair(4, 1, 127), pair(5, 1, 10), pair(6, 1, 7430), pair(7, 1, 7430), pair(8, 0, 127), pair(10, 1, 127), pair(13, 4, 40), pair(14, 52, 76), pair(15, 28, 58), pair(16, 52, 76)};
const param VAR_CROSSDELAY[10] = {pair(1, 1, 7430), pair(2, 1, 7430), pair(3, 1, 127), pair(4, 0, 2), pair(5, 1, 10), pair(10, 1, 127), pair(13, 4, 40), pair(14, 52, 76), pair(15, 28, 58), pair(16, 52, 76)};
// Rows such as 1 at 0-5 or 12 at 0-3 match no special range and show as three digits.
const param VAR_EARLY_REFLECTION[11] = {row(1, 0, 5), row(2, 0, 44), row(3, 0, 10), row(4, 0, 127), row(5, 1, 127), row(6, 0, 52), row(7, 34, 60), row(10, 1, 127), row(11, 0, 10), row(12, 0, 3), row(13, 1, 10)};
const param VAR_GATE_REV[11] = {row(1, 0, 1), row(2, 0, 44), row(3, 0, 10), row(4, 0, 127), row(5, 1, 127), row(6, 0, 52), row(7, 34, 60), row(10, 1, 127), row(11, 0, 10), row(12, 0, 3), row(13, 1, 10)};
const param VAR_WHITE_ROOM[15] = {hall(1, 0, 69), hall(2, 0, 10), hall(3, 0, 63), hall(4, 0, 52), hall(5, 34, 60), hall(6, 0, 37), hall(7, 0, 73), hall(8, 0, 104), hall(9, 0, 30), hall(10, 1, 127), hall(11, 0, 63), hall(12, 0, 4), hall(13, 1, 127), hall(14, 1, 10), hall(15, 1, 127)};
const param VAR_KARAOKE[5] = {row(1, 0, 127), row(2, 1, 127), row(3, 0, 52), row(4, 34, 60), row(10, 1, 127)};
const param VAR_T_DELAY[10] = {row(1, 0, 19), row(2, 1, 127), row(3, 0, 10), row(4, 1, 127), row(5, 1, 127), row(10, 1, 127), row(13, 4, 40), row(14, 52, 76), row(15, 28, 58), row(16, 52, 76)};
const param VAR_T_CRS_DLY[11] = {row(1, 0, 19), row(2, 0, 19), row(3, 1, 127), row(4, 0, 2), row(5, 0, 10), row(6, 1, 127), row(10, 1, 127), row(13, 4, 40), row(14, 52, 76), row(15, 28, 58), row(16, 52, 76)};
const param VAR_CHORUS[13] = {row(1, 0, 127), row(2, 0, 127), row(3, 1, 127), row(4, 0, 127), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 1, 127), row(11, 14, 54), row(12, 52, 76), row(13, 10, 120), row(15, 0, 1)};
const param VAR_FLANGER[13] = {row(1, 0, 127), row(2, 0, 127), row(3, 1, 127), row(4, 0, 127), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 1, 127), row(11, 14, 54), row(12, 52, 76), row(13, 10, 120), row(14, 4, 124)};
const param VAR_SYMPHONIC[11] = {row(1, 0, 127), row(2, 0, 127), row(3, 0, 127), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 1, 127), row(11, 14, 54), row(12, 52, 76), row(13, 10, 120)};
const param VAR_ROTARY_SP[10] = {row(1, 0, 127), row(2, 0, 127), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 1, 127), row(11, 14, 54), row(12, 52, 76), row(13, 10, 120)};
const param VAR_DT_RTRY[10] = {row(1, 0, 127), row(2, 0, 127), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 1, 127), row(14, 0, 127), row(15, 34, 60), row(16, 0, 127)};
const param VAR_AMP_RTRY[11] = {row(1, 0, 127), row(2, 0, 127), row(3, 0, 3), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 1, 127), row(14, 0, 127), row(15, 34, 60), row(16, 0, 127)};
const param VAR_TREMOLO[12] = {row(1, 0, 127), row(2, 0, 127), row(3, 0, 127), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(11, 14, 54), row(12, 52, 76), row(13, 10, 120), row(14, 4, 124), row(15, 0, 1)};
const param VAR_AUTO_PAN[11] = {row(1, 0, 127), row(2, 0, 127), row(3, 0, 127), row(4, 0, 5), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(11, 14, 54), row(12, 52, 76), row(13, 10, 120)};
const param VAR_AUTO_PAN_WAVE[13] = {row(1, 0, 127), row(2, 0, 127), row(3, 0, 127), row(4, 0, 5), row(6, 4, 40), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(11, 14, 54), row(12, 52, 76), row(13, 10, 120), row(13, 0, 127)};
const param VAR_PHASER[11] = {row(1, 0, 127), row(2, 0, 127), row(3, 0, 127), row(4, 1, 127), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 1, 127), row(11, 4, 12), row(12, 0, 1)};
const param VAR_PHASER_DEEP[11] = {row(1, 0, 127), row(2, 0, 127), row(3, 0, 127), row(4, 1, 127), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 1, 127), row(11, 3, 6), row(13, 4, 124)};
const param VAR_DISTORTION[10] = {row(1, 0, 127), row(2, 4, 40), row(3, 52, 76), row(4, 34, 60), row(5, 0, 127), row(7, 14, 54), row(8, 52, 76), row(9, 10, 120), row(10, 1, 127), row(11, 0, 127)};
const param VAR_CMP_DT[14] = {row(1, 0, 127), row(2, 4, 40), row(3, 52, 76), row(4, 34, 60), row(5, 0, 127), row(7, 14, 54), row(8, 52, 76), row(9, 10, 120), row(10, 1, 127), row(11, 0, 127), row(12, 0, 19), row(13, 0, 15), row(14, 79, 121), row(15, 0, 7)};
const param VAR_AMP_SIM[6] = {row(1, 0, 127), row(2, 0, 3), row(3, 34, 60), row(4, 0, 127), row(10, 1, 127), row(11, 0, 127)};
const param VAR_AMP_SIM_TUBE[5] = {row(1, 0, 127), row(2, 0, 6), row(3, 34, 60), row(4, 0, 127), row(10, 1, 127)};
// Parameter 1 at 52-76 shows as centered, while 6 at 8-40 shows through the frequency table.
const param VAR_THREE_BAND_EQ[8] = {row(1, 52, 76), row(2, 14, 54), row(3, 52, 76), row(4, 10, 120), row(5, 52, 76), row(6, 8, 40), row(7, 28, 58), row(15, 0, 1)};
const param VAR_TWO_BAND_EQ[4] = {row(1, 4, 40), row(2, 52, 76), row(3, 28, 58), row(4, 52, 76)};
const param VAR_AUTO_WAH[10] = {row(1, 0, 127), row(2, 0, 127), row(3, 0, 127), row(4, 10, 120), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 1, 127), row(11, 0, 127)};
const param VAR_A_WAH_DT[14] = {row(1, 0, 127), row(2, 0, 127), row(3, 0, 127), row(4, 10, 120), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 1, 127), row(11, 0, 127), row(12, 52, 76), row(13, 52, 76), row(14, 34, 60), row(15, 0, 127)};
const param VAR_PITCH_CHANGE[10] = {row(1, 40, 88), row(2, 0, 127), row(3, 14, 114), row(4, 14, 114), row(5, 1, 127), row(10, 1, 127), row(11, 1, 127), row(12, 0, 127), row(13, 1, 127), row(14, 0, 127)};
const param VAR_HM_ENHNCER[3] = {row(1, 28, 58), row(2, 0, 127), row(3, 0, 127)};
const param VAR_TOUCH_WAH[9] = {row(1, 0, 127), row(2, 0, 127), row(3, 10, 120), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 1, 127), row(11, 0, 127)};
const param VAR_TOUCH_WAH_EQ[14] = {row(1, 0, 127), row(2, 0, 127), row(3, 10, 120), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 1, 127), row(11, 0, 127), row(10, 0, 127), row(11, 0, 127), row(12, 0, 127), row(13, 0, 127), row(14, 0, 127)};
const param VAR_T_WAH_ODRV[14] = {row(1, 0, 127), row(2, 0, 127), row(3, 10, 120), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 1, 127), row(11, 0, 127), row(12, 52, 76), row(13, 52, 76), row(14, 34, 60), row(15, 0, 127), row(16, 52, 67)};
const param VAR_COMPRESSOR[5] = {row(1, 0, 19), row(2, 0, 15), row(3, 79, 121), row(4, 0, 7), row(5, 0, 127)};
const param VAR_NOISE_GATE[4] = {row(1, 0, 19), row(2, 0, 15), row(3, 55, 97), row(4, 0, 127)};
// Only parameters 11 and 12 are listed, both 0-26, shown as three digits.
const param VAR_VOIC_CANCL[2] = {row(11, 0, 26), row(12, 0, 26)};
const param VAR_TWO_WAY_ROTARY[10] = {row(1, 0, 127), row(2, 0, 127), row(3, 0, 127), row(4, 1, 127), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(11, 14, 54), row(12, 0, 60)};
const param VAR_DRIVE_TWO_ROTARY[13] = {row(1, 0, 127), row(2, 0, 127), row(3, 0, 127), row(4, 1, 127), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(11, 14, 54), row(12, 0, 60), row(14, 0, 127), row(15, 34, 60), row(16, 0, 127)};
const param VAR_AMP_TWO_ROTARY[14] = {row(1, 0, 127), row(2, 0, 127), row(3, 0, 127), row(4, 1, 127), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(11, 14, 54), row(12, 0, 60), row(13, 0, 3), row(14, 0, 127), row(15, 34, 60), row(16, 0, 127)};
const param VAR_ENS_DETUNE[8] = {row(1, 14, 114), row(2, 0, 127), row(3, 0, 127), row(10, 1, 127), row(11, 4, 40), row(12, 52, 76), row(13, 28, 58), row(14, 52, 76)};
const param VAR_AMBIENCE[7] = {row(1, 0, 127), row(2, 0, 1), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 1, 127)};
const param VAR_TALK_MOD[4] = {row(1, 0, 4), row(2, 1, 62), row(3, 0, 127), row(4, 0, 127)};
const param VAR_LO_FI[10] = {row(1, 0, 127), row(2, 1, 127), row(3, 0, 18), row(4, 10, 60), row(5, 0, 5), row(6, 10, 120), row(7, 0, 6), row(8, 0, 1), row(10, 1, 127), row(15, 0, 1)};
// pair(8, 52, 76) gets pair flag 1 with a centered display, and pair(10, 1, 127) gets flag 1 with
// dry_wet.
const param VAR_DT_DELAY[10] = {pair(1, 1, 14860), pair(2, 1, 14860), pair(3, 1, 14860), pair(4, 1, 127), pair(5, 0, 127), pair(6, 0, 127), pair(7, 0, 127), pair(8, 52, 76), pair(9, 52, 76), pair(10, 1, 127)};
const param VAR_CMP_DT_DLY[12] = {pair(1, 1, 14860), pair(2, 1, 127), pair(3, 0, 127), pair(4, 0, 127), pair(5, 0, 127), pair(6, 52, 76), pair(7, 52, 76), pair(10, 1, 127), pair(11, 0, 19), pair(12, 0, 15), pair(13, 79, 121), pair(14, 0, 7)};
const param VAR_WAH_DT_DLY[12] = {pair(1, 1, 14860), pair(2, 1, 127), pair(3, 0, 127), pair(4, 0, 127), pair(5, 0, 127), pair(6, 52, 76), pair(7, 52, 76), pair(10, 1, 127), pair(11, 0, 127), pair(12, 0, 127), pair(13, 10, 120), pair(14, 52, 67)};
const param VAR_V_DT_HARD[6] = {pair(1, 0, 100), pair(2, 0, 4), pair(3, 0, 5), pair(4, 0, 20), pair(5, 0, 100), pair(10, 1, 127)};
const param VAR_V_DT_H_DLY[11] = {pair(1, 0, 100), pair(2, 0, 4), pair(3, 0, 5), pair(4, 0, 20), pair(5, 0, 100), pair(6, 1, 14860), pair(7, 1, 14860), pair(8, 1, 14860), pair(9, 1, 127), pair(10, 1, 127), pair(11, 0, 127)};
// The 64-127 rows fall through to three digits, since no test covers that range.
const param VAR_DUAL_ROTARY[15] = {row(1, 0, 63), row(2, 0, 63), row(3, 64, 127), row(4, 64, 127), row(5, 0, 127), row(6, 0, 127), row(7, 0, 127), row(8, 0, 127), row(9, 1, 127), row(11, 4, 40), row(12, 52, 76), row(13, 28, 58), row(14, 52, 76), row(15, 0, 60), row(15, 0, 127)};
// pair(13, 1, 120) is not the 10-120 tenths range, so it shows as three digits; pair(16, 0, 10)
// also gets flag 0.
const param VAR_V_FLANGER[16] = {pair(1, 0, 127), pair(2, 0, 127), pair(3, 0, 2), pair(4, 0, 139), pair(5, 0, 200), pair(6, 4, 40), pair(7, 52, 76), pair(8, 28, 58), pair(9, 52, 76), pair(10, 1, 127), pair(11, 14, 54), pair(12, 52, 76), pair(13, 1, 120), pair(14, 0, 16), pair(15, 1, 10), pair(16, 0, 10)};
const param VAR_MULTI_COMP[5] = {row(1, 0, 11), row(2, 32, 96), row(3, 1, 127), row(4, 1, 127), row(5, 1, 127)};
const param VAR_T_FLANGER[14] = {row(1, 5, 21), row(2, 0, 127), row(3, 1, 127), row(4, 0, 127), row(5, 0, 2), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 1, 127), row(11, 14, 54), row(12, 52, 76), row(13, 10, 120), row(14, 4, 124)};
const param VAR_T_PHASER[12] = {row(1, 5, 21), row(2, 0, 127), row(3, 0, 127), row(4, 1, 127), row(5, 0, 2), row(6, 4, 40), row(7, 52, 76), row(8, 28, 58), row(9, 52, 76), row(10, 1, 127), row(11, 3, 6), row(13, 4, 124)};
const param VAR_DYNA_FLT[14] = {row(1, 0, 5), row(2, 0, 127), row(3, 0, 127), row(4, 0, 127), row(5, 0, 127), row(6, 0, 127), row(7, 0, 127), row(8, 0, 1), row(9, 0, 127), row(10, 1, 127), row(13, 4, 40), row(14, 52, 76), row(15, 28, 58), row(16, 52, 76)};
const param VAR_DYNA_FLANG[14] = {row(1, 0, 127), row(2, 0, 127), row(3, 1, 127), row(4, 0, 127), row(5, 0, 127), row(6, 0, 127), row(7, 0, 1), row(8, 0, 127), row(9, 0, 127), row(10, 1, 127), row(13, 4, 40), row(14, 52, 76), row(15, 28, 58), row(16, 52, 76)};
const param VAR_DYNA_PHASE[14] = {row(1, 0, 127), row(2, 0, 127), row(3, 1, 127), row(4, 0, 127), row(5, 0, 127), row(6, 0, 127), row(7, 0, 1), row(8, 0, 127), row(10, 1, 127), row(11, 4, 6), row(13, 4, 40), row(14, 52, 76), row(15, 28, 58), row(16, 52, 76)};
const param VAR_DYNA_RING[14] = {row(1, 0, 127), row(2, 0, 52), row(3, 34, 60), row(4, 0, 127), row(5, 0, 127), row(6, 0, 127), row(7, 0, 1), row(8, 0, 127), row(9, 0, 127), row(10, 1, 127), row(13, 4, 40), row(14, 52, 76), row(15, 28, 58), row(16, 52, 76)};
const param VAR_RING_MOD[12] = {row(1, 0, 127), row(2, 0, 127), row(3, 0, 1), row(4, 0, 127), row(5, 0, 127), row(6, 0, 52), row(7, 34, 60), row(10, 1, 127), row(13, 4, 40), row(14, 52, 76), row(15, 28, 58), row(16, 52, 76)};
const param VAR_SLICE[14] = {row(1, 5, 11), row(2, 0, 100), row(3, 0, 4), row(4, 0, 127), row(5, 1, 127), row(6, 0, 127), row(7, 0, 9), row(8, 0, 127), row(9, 0, 15), row(10, 1, 127), row(13, 4, 40), row(14, 52, 76), row(15, 28, 58), row(16, 52, 76)};
const param VAR_ISOLATOR[7] = {row(1, 0, 1), row(2, 0, 127), row(3, 0, 127), row(4, 0, 127), row(5, 0, 1), row(6, 0, 1), row(7, 0, 1)};
const param VAR_LOW_RESO[7] = {row(1, 0, 127), row(2, 1, 127), row(3, 1, 127), row(4, 0, 7), row(5, 0, 127), row(6, 0, 2), row(10, 1, 127)};
const param VAR_D_TURNTBL[11] = {row(1, 0, 5), row(2, 0, 127), row(3, 0, 6), row(4, 0, 127), row(5, 0, 127), row(6, 0, 127), row(7, 34, 60), row(8, 10, 120), row(9, 0, 127), row(11, 0, 127), row(12, 34, 60)};
// The 4600 maximum gives delay_tenths, and pair(11, 0, 52) shows through the frequency table with
// flag 0.
const param VAR_D_SCRATCH[11] = {pair(1, 0, 127), pair(2, 1, 4600), pair(3, 1, 127), pair(4, 0, 127), pair(5, 0, 127), pair(6, 0, 127), pair(7, 14, 54), pair(8, 52, 76), pair(9, 10, 120), pair(10, 1, 127), pair(11, 0, 52)};

// Table, row count, type codes (MSB << 8 | LSB).
const type_group REV_GROUPS[2] = {
    {REV_HALL, 10, {0x0100, 0x0101, 0x0106, 0x0107, 0x0200, 0x0201, 0x0202, 0x0205, 0x0206, 0x0207, 0x0300, 0x0301, 0x0400, 0x0407}},
    {REV_WHITE_ROOM, 14, {0x1000, 0x1100, 0x1200, 0x1300}},
};
// Each group's count must equal its table's length, because find_in hands it back as the row
// count; CHO_CHORUS has 9 rows and count 9.
const type_group CHO_GROUPS[5] = {
    {CHO_CHORUS, 9, {0x4100, 0x4101, 0x4102, 0x4108, 0x4103, 0x4104, 0x4105, 0x4106, 0x4107, 0x4200, 0x4201, 0x4202, 0x4208}},
    {CHO_FLANGER, 9, {0x4300, 0x4301, 0x4308, 0x4307}},
    {CHO_SYMPHONIC, 7, {0x4400}},
    {CHO_PHASER, 10, {0x4800}},
    {CHO_ENS_DETUNE, 3, {0x5700}},
};
// Reuses the reverb hall and white room codes and the chorus codes, but points them at the
// variation tables, which add parameter 10 and further rows.
const type_group VAR_GROUPS[65] = {
    {VAR_HALL, 11, {0x0100, 0x0101, 0x0106, 0x0107, 0x0200, 0x0201, 0x0202, 0x0205, 0x0206, 0x0207, 0x0300, 0x0301, 0x0400, 0x0407}},
    {VAR_DELAY_LCR, 12, {0x0500}},
    {VAR_DELAY_L_R, 11, {0x0600}},
    {VAR_ECHO, 13, {0x0700}},
    {VAR_CROSSDELAY, 10, {0x0800}},
    {VAR_EARLY_REFLECTION, 11, {0x0900, 0x0901}},
    {VAR_GATE_REV, 11, {0x0A00, 0x0B00}},
    {VAR_WHITE_ROOM, 15, {0x1000, 0x1100, 0x1200, 0x1300}},
    {VAR_KARAOKE, 5, {0x1400, 0x1401, 0x1402}},
    {VAR_T_DELAY, 10, {0x1500, 0x1508}},
    {VAR_T_CRS_DLY, 11, {0x1600}},
    {VAR_CHORUS, 13, {0x4100, 0x4101, 0x4102, 0x4108, 0x4103, 0x4104, 0x4105, 0x4106, 0x4107, 0x4200, 0x4201, 0x4202, 0x4208}},
    {VAR_FLANGER, 13, {0x4300, 0x4301, 0x4308, 0x4307}},
    {VAR_SYMPHONIC, 11, {0x4400}},
    {VAR_ROTARY_SP, 10, {0x4500}},
    {VAR_DT_RTRY, 10, {0x4501, 0x4502}},
    {VAR_AMP_RTRY, 11, {0x4503}},
    {VAR_TREMOLO, 12, {0x4600}},
    {VAR_AUTO_PAN, 11, {0x4700}},
    {VAR_AUTO_PAN_WAVE, 13, {0x4701}},
    {VAR_PHASER, 11, {0x4800}},
    {VAR_PHASER_DEEP, 11, {0x4808}},
    {VAR_DISTORTION, 10, {0x4900, 0x4908, 0x4A00, 0x4A08}},
    {VAR_CMP_DT, 14, {0x4901}},
    {VAR_AMP_SIM, 6, {0x4B00, 0x4B08}},
    {VAR_AMP_SIM_TUBE, 5, {0x4B01}},
    {VAR_THREE_BAND_EQ, 8, {0x4C00}},
    {VAR_TWO_BAND_EQ, 4, {0x4D00}},
    {VAR_AUTO_WAH, 10, {0x4E00}},
    {VAR_A_WAH_DT, 14, {0x4E01, 0x4E02}},
    {VAR_PITCH_CHANGE, 10, {0x5000, 0x5001}},
    {VAR_HM_ENHNCER, 3, {0x5100}},
    {VAR_TOUCH_WAH, 9, {0x5200, 0x5201}},
    {VAR_TOUCH_WAH_EQ, 14, {0x5208}},
    {VAR_T_WAH_ODRV, 14, {0x5202}},
    {VAR_COMPRESSOR, 5, {0x5300}},
    {VAR_NOISE_GATE, 4, {0x5400}},
    {VAR_VOIC_CANCL, 2, {0x5500}},
    {VAR_TWO_WAY_ROTARY, 10, {0x5600}},
    {VAR_DRIVE_TWO_ROTARY, 13, {0x5601, 0x5602}},
    {VAR_AMP_TWO_ROTARY, 14, {0x5603}},
    {VAR_ENS_DETUNE, 8, {0x5700}},
    {VAR_AMBIENCE, 7, {0x5800}},
    {VAR_TALK_MOD, 4, {0x5D00}},
    {VAR_LO_FI, 10, {0x5E00}},
    {VAR_DT_DELAY, 10, {0x5F00, 0x5F01}},
    {VAR_CMP_DT_DLY, 12, {0x6000, 0x6001}},
    {VAR_WAH_DT_DLY, 12, {0x6100, 0x6101}},
    {VAR_V_DT_HARD, 6, {0x6200, 0x6202}},
    {VAR_V_DT_H_DLY, 11, {0x6201, 0x6203}},
    {VAR_DUAL_ROTARY, 15, {0x6300, 0x6301}},
    {VAR_V_FLANGER, 16, {0x6800}},
    {VAR_MULTI_COMP, 5, {0x6900}},
    {VAR_T_FLANGER, 14, {0x6B00}},
    {VAR_T_PHASER, 12, {0x6C00}},
    {VAR_DYNA_FLT, 14, {0x6D00}},
    {VAR_DYNA_FLANG, 14, {0x6E00}},
    {VAR_DYNA_PHASE, 14, {0x6F00}},
    {VAR_DYNA_RING, 14, {0x7000}},
    {VAR_RING_MOD, 12, {0x7100}},
    {VAR_SLICE, 14, {0x7200}},
    {VAR_ISOLATOR, 7, {0x7300}},
    {VAR_LOW_RESO, 7, {0x7400}},
    {VAR_D_TURNTBL, 11, {0x7500}},
    {VAR_D_SCRATCH, 11, {0x7600}},
};

// The first two values of each entry equal the MSB and LSB of variation type codes 0x4701 and
// 0x5208. The third runs over parameter numbers 5 and 15 for the first code and 12 to 16 for the
// second.
const receive_range RECEIVE_RANGES[7] = {
    {0x47, 0x01, 5, 0, 28},   {0x47, 0x01, 15, 0, 1},   {0x52, 0x08, 12, 52, 76}, {0x52, 0x08, 13, 52, 76},
    {0x52, 0x08, 14, 34, 60}, {0x52, 0x08, 15, 0, 127}, {0x52, 0x08, 16, 52, 67},
};

// Chooses the group list for the block and leaves the matching to find_in.
type_table find(table_id table, int type) {
  switch (table) {
    case table_id::reverb: return find_in(REV_GROUPS, type);
    case table_id::chorus: return find_in(CHO_GROUPS, type);
    case table_id::variation: return find_in(VAR_GROUPS, type);
  }
  // Reached only when table holds a value outside the three enumerators; it gives the same empty
  // result as an unknown type.
  return {type, NO_PARAMS, 0};
}

}  // namespace zar2000::panel_fx
