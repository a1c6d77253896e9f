// The effect parameters the panel shows for each effect type, with their
// ranges. The engine clamps received variation and insertion parameters to
// the same ranges and reads the two-byte mark to accept the 14-bit form of
// insertion parameters 1-10.
#pragma once

#include <cstdint>

#include "synth/mu2000/engine/voice_rom.h"

namespace zar2000::panel_fx {

// How the panel prints a value. Kinds 0-3 pick a program-ROM text from a
// table (base, stride, length); kinds 4-9 print through `printf`:
// 0 the text of value - bias (trailing blanks removed), 1 the text of the
// value and the unit text, 2 the text of the value, 3 one of three texts
// by sign with "**" replaced by the magnitude, 4 (value - bias) x scale,
// 5 sign and magnitude, 6 sign and half-step degrees, 7 a letter, 8 tenths
// of the clamped value, 9 tenths of the value as given.
struct display_format {
  uint8_t kind;
  int16_t bias;
  int16_t scale;
  const char* printf_format;
  uint32_t rom_base;
  uint16_t rom_stride;
  uint16_t rom_length;
};

// One shown parameter: XG effect parameter `number` (1-16, in display order),
// the label of the effect pages, its range, and `two_bytes` on the rows of
// parameters 1-10 of the types that exchange those as MSB/LSB pairs.
struct param {
  int16_t number;
  int16_t label_number;
  int16_t min;
  int16_t max;
  uint8_t two_bytes;
  const display_format* display;
};

// A family of effect types sharing one parameter table. Codes are
// MSB << 8 | LSB; 0 ends the list.
struct type_group {
  const param* params;
  int32_t count;
  uint16_t codes[18];
};

struct type_table {
  int type;  // MSB << 7 | LSB
  const param* params;
  int count;
};

enum class table_id { reverb, chorus, variation };

// An item the effect pages show after a block's parameters: `item` is 256 +
// the low byte of the block's XG effect address; a kind other than 0 takes
// its value from the engine rather than the panel's own tail values.
struct tail_item {
  int16_t item;
  ::xg::rom_position::rom_text label;
  int16_t min;
  int16_t max;
  uint8_t kind;
};

extern const tail_item REVERB_TAIL[1];
extern const tail_item CHORUS_TAIL[2];
extern const tail_item VARIATION_TAIL_SYSTEM[4];
extern const tail_item VARIATION_TAIL_INSERTION[3];
extern const tail_item INSERTION_TAIL[2];

// Writes the text of `value` for parameter row `row` into `buffer`; returns
// what the underlying formatting returns (0 when nothing is written).
int format(const ::xg::voice_rom& rom, const param& row, int value, char* buffer, int size);
// The text of a tail item's value.
int format_tail(const ::xg::voice_rom& rom, const tail_item& item, int value, char* buffer, int size);

namespace formats {
// Program-ROM texts.
extern const display_format reverb_time, initial_delay, frequency, frequency_from_value_34, early_reverb, dry_wet,
    low_high, lfo_hertz, lfo_frequency, pan_direction, space_size, modulation_delay, input_mode,
    input_mode_from_value_52, input_select, early_type, room_size, gate_type, long_delay, tempo_note, amp_type,
    compressor_attack, compressor_release, compressor_release_from_lowest_52, compressor_ratio, pan, output_phase,
    vowel, sample_frequency, filter_character, on_off, device, speaker, speed_control, lfo_wave, delay_offset,
    lofi_type, reset, filter_type, dynamics_attack, dynamics_release, direction, coarse_frequency, resolution,
    phase_invert;
// Printed numbers.
extern const display_format digit, two_digits, two_digits_from_lowest, three_digits, three_digits_by_three,
    below_full_scale, centered, centered_spaced, centered_low, output_gain, phase_degrees, percent, signed_percent,
    resonance, half_step_degrees, letter, tenths, tenths_narrow, delay_tenths;
}  // namespace formats

// Ranges the engine enforces on received parameters of two types instead of
// their panel rows.
struct receive_range {
  uint8_t msb;
  uint8_t lsb;
  int16_t number;
  int16_t min;
  int16_t max;
};

// The parameter table of effect type `type` (MSB << 7 | LSB) in the given
// family of groups; NO_PARAMS with count 0 when no group lists the type.
type_table find(table_id table, int type);

extern const param NO_PARAMS[1];
extern const type_group REV_GROUPS[2];
extern const type_group CHO_GROUPS[5];
extern const type_group VAR_GROUPS[65];
extern const receive_range RECEIVE_RANGES[7];

extern const param REV_HALL[10];
extern const param REV_WHITE_ROOM[14];
extern const param CHO_CHORUS[9];
extern const param CHO_FLANGER[9];
extern const param CHO_SYMPHONIC[7];
extern const param CHO_PHASER[10];
extern const param CHO_ENS_DETUNE[3];
extern const param VAR_HALL[11];
extern const param VAR_DELAY_LCR[12];
extern const param VAR_DELAY_L_R[11];
extern const param VAR_ECHO[13];
extern const param VAR_CROSSDELAY[10];
extern const param VAR_EARLY_REFLECTION[11];
extern const param VAR_GATE_REV[11];
extern const param VAR_WHITE_ROOM[15];
extern const param VAR_KARAOKE[5];
extern const param VAR_T_DELAY[10];
extern const param VAR_T_CRS_DLY[11];
extern const param VAR_CHORUS[13];
extern const param VAR_FLANGER[13];
extern const param VAR_SYMPHONIC[11];
extern const param VAR_ROTARY_SP[10];
extern const param VAR_DT_RTRY[10];
extern const param VAR_AMP_RTRY[11];
extern const param VAR_TREMOLO[12];
extern const param VAR_AUTO_PAN[11];
extern const param VAR_AUTO_PAN_WAVE[13];
extern const param VAR_PHASER[11];
extern const param VAR_PHASER_DEEP[11];
extern const param VAR_DISTORTION[10];
extern const param VAR_CMP_DT[14];
extern const param VAR_AMP_SIM[6];
extern const param VAR_AMP_SIM_TUBE[5];
extern const param VAR_THREE_BAND_EQ[8];
extern const param VAR_TWO_BAND_EQ[4];
extern const param VAR_AUTO_WAH[10];
extern const param VAR_A_WAH_DT[14];
extern const param VAR_PITCH_CHANGE[10];
extern const param VAR_HM_ENHNCER[3];
extern const param VAR_TOUCH_WAH[9];
extern const param VAR_TOUCH_WAH_EQ[14];
extern const param VAR_T_WAH_ODRV[14];
extern const param VAR_COMPRESSOR[5];
extern const param VAR_NOISE_GATE[4];
extern const param VAR_VOIC_CANCL[2];
extern const param VAR_TWO_WAY_ROTARY[10];
extern const param VAR_DRIVE_TWO_ROTARY[13];
extern const param VAR_AMP_TWO_ROTARY[14];
extern const param VAR_ENS_DETUNE[8];
extern const param VAR_AMBIENCE[7];
extern const param VAR_TALK_MOD[4];
extern const param VAR_LO_FI[10];
extern const param VAR_DT_DELAY[10];
extern const param VAR_CMP_DT_DLY[12];
extern const param VAR_WAH_DT_DLY[12];
extern const param VAR_V_DT_HARD[6];
extern const param VAR_V_DT_H_DLY[11];
extern const param VAR_DUAL_ROTARY[15];
extern const param VAR_V_FLANGER[16];
extern const param VAR_MULTI_COMP[5];
extern const param VAR_T_FLANGER[14];
extern const param VAR_T_PHASER[12];
extern const param VAR_DYNA_FLT[14];
extern const param VAR_DYNA_FLANG[14];
extern const param VAR_DYNA_PHASE[14];
extern const param VAR_DYNA_RING[14];
extern const param VAR_RING_MOD[12];
extern const param VAR_SLICE[14];
extern const param VAR_ISOLATOR[7];
extern const param VAR_LOW_RESO[7];
extern const param VAR_D_TURNTBL[11];
extern const param VAR_D_SCRATCH[11];

}  // namespace zar2000::panel_fx
