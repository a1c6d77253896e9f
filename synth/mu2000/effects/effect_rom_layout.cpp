/*
 * Turns an effect request into ROM addresses and reads its stored data. records_of picks the row
 * (extra block 1-3 first, then variation or insertion), and record_offset maps the variant through
 * that row's variant table to a 268-byte record. The readers built on record_offset give zeros
 * when it returns -1. The file also derives tempo LFO codes, dry/wet levels, scaled filter
 * sections and the amp shape table, and reports whether the fused multiply-add path is available.
 */
#include "synth/mu2000/effects/effect_rom_layout.h"

#include "synth/resample/same_math.h"
#include "platform/cpu_features.h"

namespace zar2000::xg::effect_rom_layout {

// {variant table, record base, defaults base} by DSP kind.
const kind_records insertion_records[32] = {
    {0x17C1E8, 0x17B528, 0x169150}, {0x17CA74, 0x17C20C, 0x17C854}, {0x17DAD4, 0x17D6D0, 0x17D9F4},
    {0x17B2C0, 0x17AD70, 0x17B1A0}, {0x17F350, 0x17EE4C, 0x17F170}, {0x17A658, 0x179E90, 0x17A4D8},
    {0x17E2CC, 0x17DADC, 0x17DF0C}, {0x17D6C4, 0x17CCE4, 0x17D544}, {0, 0, 0},
    {0x17E670, 0x17E2EC, 0x17E610}, {0x17EBEC, 0x17E994, 0x17EBAC}, {0x17B524, 0x17B2CC, 0x17B4E4},
    {0, 0, 0},                      {0x17F658, 0x17F360, 0x17F578}, {0x179E80, 0x1799BC, 0x179CE0},
    {0x17A95C, 0x17A664, 0x17A87C}, {0x17E98C, 0x17E674, 0x17E88C}, {0x17AD68, 0x17A964, 0x169690},
    {0x17CCE0, 0x17CA88, 0x17CCA0}, {0x17F8B8, 0x17F660, 0x17F878}, {0x17FB14, 0x17F8BC, 0x17FAD4},
    {0x17FD70, 0x17FB18, 0x17FD30}, {0x17FFCC, 0x17FD74, 0x17FF8C}, {0x180228, 0x17FFD0, 0x1801E8},
    {0x180484, 0x18022C, 0x180444}, {0x1806E0, 0x180488, 0x1806A0}, {0x18093C, 0x1806E4, 0x1808FC},
    {0x180CC4, 0x180940, 0x180C64}, {0x180F20, 0x180CC8, 0x180EE0}, {0x18117C, 0x180F24, 0x18113C},
    {0x1813D8, 0x181180, 0x181398}, {0x181634, 0x1813DC, 0x1815F4},
};

// Rows for the variation block, used when is_variation is set and extra is not 1-3.
const kind_records variation_records[32] = {
    {0x1847B0, 0x183AF0, 0x168CF0}, {0x18503C, 0x1847D4, 0x184E1C}, {0x185E44, 0x185A40, 0x185D64},
    {0x18388C, 0x183468, 0x18378C}, {0x1876C0, 0x1871BC, 0x1874E0}, {0x182D50, 0x182588, 0x182BD0},
    {0x18663C, 0x185E4C, 0x18627C}, {0x185A34, 0x1852AC, 0x1858F4}, {0, 0, 0},
    {0x1869E0, 0x18665C, 0x186980}, {0x186F5C, 0x186D04, 0x186F1C}, {0x183AEC, 0x183894, 0x183AAC},
    {0, 0, 0},                      {0x1879C8, 0x1876D0, 0x1878E8}, {0x182578, 0x1820B4, 0x1823D8},
    {0x183054, 0x182D5C, 0x182F74}, {0x186CFC, 0x1869E4, 0x186BFC}, {0x183460, 0x18305C, 0x1695B0},
    {0x1852A8, 0x185050, 0x185268}, {0x187C28, 0x1879D0, 0x187BE8}, {0x187E84, 0x187C2C, 0x187E44},
    {0x1880E0, 0x187E88, 0x1880A0}, {0x18833C, 0x1880E4, 0x1882FC}, {0x188598, 0x188340, 0x188558},
    {0x1887F4, 0x18859C, 0x1887B4}, {0x188A50, 0x1887F8, 0x188A10}, {0x188CAC, 0x188A54, 0x188C6C},
    {0x188F28, 0x188CB0, 0x188EC8}, {0x189184, 0x188F2C, 0x189144}, {0x1893E0, 0x189188, 0x1893A0},
    {0x18963C, 0x1893E4, 0x1895FC}, {0x189898, 0x189640, 0x189858},
};

// Rows for extra insertion blocks 1-3, taken before is_variation is looked at.
const kind_records extra_insertion_records[32] = {
    {0x1B4078, 0x1B33B8, 0x169770}, {0x1B4904, 0x1B409C, 0x1B46E4}, {0x1B5964, 0x1B5560, 0x1B5884},
    {0x1B3154, 0x1B2D30, 0x1B3054}, {0x1B71E0, 0x1B6CDC, 0x1B7000}, {0x1B20DC, 0x1B1914, 0x1B1F5C},
    {0x1B615C, 0x1B596C, 0x1B5D9C}, {0x1B5554, 0x1B4B74, 0x1B53D4}, {0, 0, 0},
    {0x1B6500, 0x1B617C, 0x1B64A0}, {0x1B6A7C, 0x1B6824, 0x1B6A3C}, {0x1B33B4, 0x1B315C, 0x1B3374},
    {0, 0, 0},                      {0x1B74E8, 0x1B71F0, 0x1B7408}, {0x1B1904, 0x1B1440, 0x1B1764},
    {0x1B291C, 0x1B20E8, 0x1B283C}, {0x1B681C, 0x1B6504, 0x1B671C}, {0x1B2D28, 0x1B2924, 0x169ED0},
    {0x1B4B70, 0x1B4918, 0x1B4B30}, {0x1B7748, 0x1B74F0, 0x1B7708}, {0x1B79A4, 0x1B774C, 0x1B7964},
    {0x1B7C00, 0x1B79A8, 0x1B7BC0}, {0x1B7E5C, 0x1B7C04, 0x1B7E1C}, {0x1B80B8, 0x1B7E60, 0x1B8078},
    {0x1B8314, 0x1B80BC, 0x1B82D4}, {0x1B8570, 0x1B8318, 0x1B8530}, {0x1B87CC, 0x1B8574, 0x1B878C},
    {0x1B8A48, 0x1B87D0, 0x1B89E8}, {0x1B8CA4, 0x1B8A4C, 0x1B8C64}, {0x1B8F00, 0x1B8CA8, 0x1B8EC0},
    {0x1B915C, 0x1B8F04, 0x1B911C}, {0x1B93B8, 0x1B9160, 0x1B9378},
};

// Indexed by system chorus kind 0-3; records are 112 bytes.
const kind_records system_chorus_records[4] = {
    {0x179634, 0x1790E4, 0x179314},
    {0x1799B8, 0x179898, 0x179978},
    {0x179894, 0x179774, 0x179854},
    {0x179770, 0x179650, 0x179730},
};

const kind_records* records_of(const fx_settings::effect_request& request) {
  if (request.kind < 0 || request.kind > 31) return nullptr;
  if (request.extra >= 1 && request.extra <= 3) return &extra_insertion_records[request.kind];
  return request.is_variation ? &variation_records[request.kind] : &insertion_records[request.kind];
}

// A zero variant table (kinds 8 and 12) gives -1. For example, a variant-table byte of 3 gives
// record_base + 804.
int64_t record_offset(const fx_settings::effect_request& request) {
  const kind_records* row = records_of(request);
  if (!row || row->variant_table == 0) return -1;
  const native_fx::rom_reader rom(request.rom);
  const int64_t index = rom.u8(int64_t(row->variant_table) + request.variant);
  return int64_t(row->record_base) + int64_t(kCoefficientRecordBytes) * index;
}

// All four system chorus rows have a variant table, so only the kind is checked.
int64_t chorus_record_offset(const uint8_t* rom_image, int kind, int variant) {
  if (kind < 0 || kind > 3) return -1;
  const kind_records& row = system_chorus_records[kind];
  const native_fx::rom_reader rom(rom_image);
  return int64_t(row.record_base) + int64_t(kChorusRecordBytes) * rom.u8(int64_t(row.variant_table) + variant);
}

}  // namespace zar2000::xg::effect_rom_layout

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;

// Bytes 256-265 of the record are the five LFO words and 266-267 the extra word. They follow the
// 192 coefficient bytes and 64 word bytes, filling all 268 bytes.
void start_extras(const effect_request& request, effect_extras& extras) {
  const native_fx::rom_reader rom(request.rom);
  const int64_t record = layout::record_offset(request);
  for (int i = 0; i < 5; ++i) extras.lfo_words[i] = record < 0 ? 0 : rom.u16(record + 256 + 2 * i);
  extras.extra_word = record < 0 ? 0 : rom.u16(record + 266);
  extras.memory_base = block_base(request);
}

// Extra 1-3 take their base from kExtraBases, so extra 1 is 0, 2 is 9472 and 3 is 20480.
uint32_t block_base(const effect_request& request) {
  static constexpr uint32_t kExtraBases[4] = {0, 0, 9472, 20480};
  if (request.extra >= 1 && request.extra <= 3) return kExtraBases[request.extra];
  return request.is_variation ? 16384 : 0;
}

// Bytes 0-191 are signed Q15 coefficients, so a word of 16384 reads 0.5; bytes 192-255 are the 32
// unsigned words.
void read_stored(const effect_request& request, float* coefs, int* words) {
  const native_fx::rom_reader rom(request.rom);
  const int64_t record = layout::record_offset(request);
  for (int i = 0; i < 96; ++i) coefs[i] = record < 0 ? 0.0f : float(rom.s16(record + 2 * i)) / 32768.0f;
  for (int j = 0; j < 32; ++j) words[j] = record < 0 ? 0 : rom.u16(record + 192 + 2 * j);
}

// Word k is words[k] of read_stored, at byte 192 + 2k.
int record_word(const effect_request& request, int k) {
  const int64_t record = layout::record_offset(request);
  return record < 0 ? 0 : native_fx::rom_reader(request.rom).u16(record + 192 + 2 * int64_t(k));
}

// n is 1-based: n = 1 reads the first word of the defaults record. This gives 0 for kinds 8 and
// 12, where make_request still reads their defaults.
int stored_parameter(const effect_request& request, int n) {
  const layout::kind_records* row = layout::records_of(request);
  if (!row || row->variant_table == 0) return 0;
  return native_fx::rom_reader(request.rom).u16(int64_t(row->defaults_base) + 32 * int64_t(request.variant) +
                                                2 * int64_t(n - 1));
}

// `at` is a byte offset into the record, not a word index.
int32_t record_s16(const effect_request& request, int at) {
  const int64_t record = layout::record_offset(request);
  return record < 0 ? 0 : native_fx::rom_reader(request.rom).s16(record + at);
}

// filt2 packs b0, b1, b2, a1 as 16-bit fields from the low end of `first`, and a2 in the low 16
// bits of `second`. Each signed field is scaled by 2^(shift - 15); at shift 1, a word of 16384 is
// 1.0.
section_coefs filt2_coefs(const uint8_t* rom, int type, int shift, int frequency, int gain, int q10) {
  const xg::effect_tables::detail::filt2_words w = xg::effect_tables::detail::filt2(rom, type, shift, frequency, gain, q10);
  const float scale = std::ldexp(1.0f, shift - 15);
  auto at = [&](uint64_t words, int bit) { return float(int16_t(uint16_t(words >> bit))) * scale; };
  return {at(w.first, 0), at(w.first, 16), at(w.first, 32), at(w.first, 48), at(w.second, 0)};
}

// f = 48 / t. Band r is the first whose limit exceeds f; each band's scale maps its span to 32-64,
// and 32r is added above band 0, so codes run on across bands. Example: t = 20 gives f = 2.4, band
// 2, 2.4 x 23.777 + 64 = 121.07, so code 121. An f of 42.39 or more, or NaN, gives 255, and a
// negative f uses band 1.
uint8_t tempo_lfo_code(float t) {
  const float f = 960.0f / (t + t) / 10.0f;
  static constexpr double kLimits[7] = {0.6729126, 1.3458252, 2.6916504, 5.3833008,
                                        10.7666016, 21.5332031, 42.3934937};
  static constexpr float kRangeScale[7] = {95.10893f, 47.554466f, 23.777233f, 11.888617f,
                                           5.944308f, 2.972154f,  1.486077f};
  if (!(double(f) < kLimits[6])) return f < 0.0f ? 0 : 255;
  int r = 0;
  if (f < 0.0f) {
    r = 1;
  } else {
    while (!(double(f) < kLimits[r])) ++r;
  }
  const float m = f * kRangeScale[r];
  const float code = r == 0 ? m : m + float(32 * r);
  // A negative length gives an unbounded negative code; only its low byte
  // is used, and a value no integer holds gives 0.
  if (!(code > -2147483648.0f)) return 0;
  return uint8_t(int32_t(code));
}

// Note lengths are 4-byte floats at tempo_lengths + 4 x index.
uint8_t tempo_lfo_speed(const uint8_t* rom, int length_index) {
  return tempo_lfo_code(native_fx::rom_reader(rom).f32(int64_t(layout::tempo_lengths) + 4 * int64_t(length_index)));
}

// Rows of 35 bytes per kind, one per variant as in handler_table, indexed by the second type,
// which is the block's own unless make_request read another.
int type_level_byte(const effect_request& request) {
  const uint32_t levels = request.is_variation ? layout::variation_type_levels : layout::insertion_type_levels;
  return native_fx::rom_reader(request.rom).u8(int64_t(levels) + int64_t(request.second_kind) * 35 +
                                               request.second_variant);
}

// Curve words are halved. Wet is curve(i) x S >> 6 cut to a signed 16-bit value over 8192, and dry
// reads the mirrored point 128 - i. A fully wet block uses i = 127, so dry comes from point 1.
dry_wet dry_wet_levels(const effect_request& request, int p, uint32_t curve) {
  const native_fx::rom_reader rom(request.rom);
  const int i = fully_wet(request) ? 127 : p;
  const int S = type_level_byte(request);
  auto v = [&](int k) { return int32_t(rom.s16(int64_t(curve) + 2 * int64_t(k))) >> 1; };
  const float wet = float(int16_t(uint16_t((v(i) * S) >> 6))) / 8192.0f;
  const float dry = float(v(128 - i)) / 8192.0f;
  return {wet, dry};
}

// Rows of 25 signed bytes per chorus kind.
int chorus_level_byte(const uint8_t* rom, int kind, int variant) {
  return native_fx::rom_reader(rom).s8(int64_t(layout::chorus_type_levels) + int64_t(kind) * 25 + variant);
}

namespace system_chorus {

// Fills all 104 bytes and 4 words even when the kind is outside 0-3, with zeros and a false
// return.
bool read_record(const system_request& request, uint8_t* record, uint16_t* lfo_words) {
  const native_fx::rom_reader rom(request.rom);
  const int64_t at = layout::chorus_record_offset(request.rom, request.chorus_kind, request.chorus_variant);
  for (int i = 0; i < 104; ++i) record[i] = at < 0 ? 0 : rom.u8(at + i);
  for (int i = 0; i < 4; ++i) lfo_words[i] = at < 0 ? 0 : rom.u16(at + 104 + 2 * i);
  return at >= 0;
}

}  // namespace system_chorus

}  // namespace zar2000::fx_settings

namespace zar2000::native_fx {

// Entry i is sin((i - 2048) / 2048 x pi/2), so entry 0 is -1, 2048 is 0 and 4096 is 1, taken as a
// Q23 integer. A magnitude of 4096 or more keeps only its top 12 significant bits by clearing the
// lower ones. Entry 4097 repeats entry 4096, making the 4098 entries `table` must hold.
void fill_amp_sim2_shape(float* table) {
  constexpr double kHalfPi = 1.5707963267948966;
  for (int i = 0; i <= 4096; ++i) {
    const float x = float(patchsrc::same_math::sin(double(i - 2048) * (1.0 / 2048.0) * kHalfPi));
    int32_t n = int32_t(x * 8388608.0f);
    const uint32_t magnitude = uint32_t(n ^ (n >> 31));
    if (magnitude >= 4096) n = int32_t(uint32_t(n) & (~0u << ((31 - __builtin_clz(magnitude)) - 11)));
    table[i] = float(n) * kStep24;
  }
  table[4097] = table[4096];
}

// True only on x86-64 when cpu_features::fma() reports the instruction.
bool fused_path() {
#if defined(__x86_64__)
  return cpu_features::fma();
#else
  return false;
#endif
}

}  // namespace zar2000::native_fx
