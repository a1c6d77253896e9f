// Where the program ROM keeps each effect kind's stored parameters, and the
// settlement steps every kind shares: finding a variant's record, its LFO
// words and coefficients, the tempo LFO rate and the dry/wet levels.
#pragma once

#include <cmath>
#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::xg::effect_rom_layout {

// Per kind: the variant table (one record index per variant), the base of
// the 268-byte (112-byte for the system chorus) records and the base of the
// 32-byte defaults records. Kinds 8 and 12 have no records.
struct kind_records {
  uint32_t variant_table, record_base, defaults_base;
};

extern const kind_records insertion_records[32];
extern const kind_records variation_records[32];
extern const kind_records extra_insertion_records[32];
extern const kind_records system_chorus_records[4];

// The variants of the effect types of a run of MSBs: both ROM tables are
// indexed (MSB - first_msb) x lsb_count + LSB; `valid` is non-zero where
// the LSB has a variant of its own.
struct type_range {
  int32_t first_msb, end_msb, lsb_count, valid, variants;
};
inline constexpr int kTypeRanges = 7;
extern const type_range variation_type_ranges[kTypeRanges];
extern const type_range insertion_type_ranges[kTypeRanges];

inline constexpr uint32_t kCoefficientRecordBytes = 268;
inline constexpr uint32_t kChorusRecordBytes = 112;

// Shared tables.
inline constexpr uint32_t lfo_rate_codes = 0x18989C;
inline constexpr uint32_t lfo_phase_codes = 0x18991C;
inline constexpr uint32_t mix_curve = 0x18AD18;
inline constexpr uint32_t mix_curve_b = 0x18AE1A;
inline constexpr uint32_t variation_type_levels = 0x18B320;
inline constexpr uint32_t insertion_type_levels = 0x18B780;
inline constexpr uint32_t chorus_type_levels = 0x18B2BC;
inline constexpr uint32_t tempo_lengths = 0x191280;
inline constexpr uint32_t filter_frequencies = 0x18A5E8;
inline constexpr uint32_t filter_gains = 0x18A6DC;
inline constexpr uint32_t filter_gains_b = 0x18A740;
inline constexpr uint32_t ambience_delays = 0x18AF9E;
inline constexpr uint32_t level_floats = 0x18A898;
inline constexpr uint32_t touch_releases = 0x18ED8C;
inline constexpr uint32_t detune_table = 0x189C18;
inline constexpr uint32_t chorus3_depths_x = 0x189F00;
inline constexpr uint32_t chorus3_depths_y = 0x189E00;

// The record row of a request's block, or null for a kind outside 0-31.
const kind_records* records_of(const fx_settings::effect_request& request);
// ROM offset of the request's 268-byte record; -1 when it has none.
int64_t record_offset(const fx_settings::effect_request& request);
// ROM offset of the system chorus kind's 112-byte record; -1 for a kind
// outside 0-3.
int64_t chorus_record_offset(const uint8_t* rom, int kind, int variant);

}  // namespace zar2000::xg::effect_rom_layout

namespace zar2000::fx_settings {

void start_extras(const effect_request& request, effect_extras& extras);
// The block's base in effect memory: 16384 for the variation block, 0 for
// the insertion, 0, 9472, 20480 for extra insertions 1-3. start_extras makes
// it the window's `memory_base`.
uint32_t block_base(const effect_request& request);

// The 96 Q15 coefficients and 32 words of the request's record (zeros when
// it has none).
void read_stored(const effect_request& request, float* coefs, int* words);

template <class P>
void load_stored(const effect_request& request, P& params) {
  float coefs[96];
  int words[32];
  read_stored(request, coefs, words);
  params.load(coefs, words);
}

// The LFO rate code of a tempo-synchronised LFO from a note length.
uint8_t tempo_lfo_speed(const uint8_t* rom, int length_index);
// The same from the length value itself.
uint8_t tempo_lfo_code(float length);

struct dry_wet {
  float wet, dry;
};
dry_wet dry_wet_levels(const effect_request& request, int p, uint32_t curve);
// The wet-level scale S that dry_wet_levels uses: the unsigned type_levels
// byte of the request's block and second type.
int type_level_byte(const effect_request& request);
// True for a variation block whose connection word makes it fully wet.
inline bool fully_wet(const effect_request& request) { return request.is_variation && (request.mix[9] & 1); }

// Level of a system chorus type: the signed chorus_type_levels byte.
int chorus_level_byte(const uint8_t* rom, int kind, int variant);

// 0.1 ms to samples at 44.1 kHz, and 10 us to samples.
inline int32_t samples(int32_t v) { return int32_t(uint32_t(v) * 18063u) >> 12; }
inline int32_t samples10(int32_t v) { return int32_t(uint32_t(v) * 28901u >> 16); }

// A feedback level parameter (1-127, 64 none) as a gain of up to
// +-31500/32768.
inline float feedback_gain(int n) { return float(int16_t(uint16_t(n * 500 - 32000))) / 32768.0f; }
// A gain written as a signed 16-bit word over 32768.
inline float word_gain(int32_t w) { return float(int16_t(uint16_t(w))) / 32768.0f; }
// A ROM level float as the DSP's Q15 word.
// Only the low 16 bits are kept; a float no integer holds gives 0.
inline float q15_level(float f) {
  const double v = std::trunc(double(f) * 32767.0);
  if (!(std::fabs(v) < 9e15)) return 0.0f;
  return float(int16_t(uint16_t(int64_t(v)))) / 32768.0f;
}

// filt2's words as coefficients at a shift: b0, b1, b2, a1, a2.
struct section_coefs {
  float b0, b1, b2, a1, a2;
};
section_coefs filt2_coefs(const uint8_t* rom, int type, int shift, int frequency, int gain, int q10);

// ROM bytes and words at a table offset.
inline uint8_t rom_byte(const uint8_t* rom, uint32_t table, int64_t index) {
  return native_fx::rom_reader(rom).u8(int64_t(table) + index);
}
inline uint16_t rom_word(const uint8_t* rom, uint32_t table, int64_t index) {
  return native_fx::rom_reader(rom).u16(int64_t(table) + 2 * index);
}
inline float rom_float(const uint8_t* rom, uint32_t table, int64_t index) {
  return native_fx::rom_reader(rom).f32(int64_t(table) + 4 * index);
}
// Word k of the request's 268-byte record (0 when it has none).
int record_word(const effect_request& request, int k);
// Parameter n (1-16) as the variant's defaults record stores it (0 when
// the block's kind has no records).
int stored_parameter(const effect_request& request, int n);
// The signed 16-bit value at byte `at` of the request's 268-byte record (0
// when it has none).
int32_t record_s16(const effect_request& request, int at);

namespace system_chorus {

// The record of the request's chorus kind and variant: fills `record` with
// its 104 data bytes and the LFO words 0-3; false (zeros) when it has none.
bool read_record(const system_request& request, uint8_t* record, uint16_t* lfo_words);

template <class P>
void load_stored(const system_request& request, P& params, uint16_t* lfo_words) {
  uint8_t record[104];
  read_record(request, record, lfo_words);
  params.load(record);
}

}  // namespace system_chorus

}  // namespace zar2000::fx_settings

namespace zar2000::native_fx {

// Kind 19's sine shaping table: 4098 mem12-cut entries from -1 to 1.
inline constexpr int kAmpShapeEntries = 4098;
void fill_amp_sim2_shape(float* table);

}  // namespace zar2000::native_fx
