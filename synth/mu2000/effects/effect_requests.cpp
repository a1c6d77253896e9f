// Effect requests: an XG effect type (MSB, LSB) becomes a DSP kind, a
// variant and a handler through the program ROM's kind and range tables,
// with the type's parameter defaults from the variant's default block.
#include "synth/mu2000/effects/effect_requests.h"

#include <algorithm>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::xg::effect_tables {

namespace {

// Handler ids by kind and a run of variants: {kind, first, last, handler}.
struct handler_run {
  // One run gives `handler` to every variant from `first` to `last` inclusive of `kind`; kind must
  // stay below 32 and last below 35 to fit handler_table::id.
  int kind, first, last, handler;
};
// A (kind, variant) pair in no run keeps handler 0. For example, kind 1 variant 6 gets 27, and
// kind 5 variant 9 gets 4.
constexpr handler_run kHandlerRuns[] = {
    {0, 2, 3, 18},   {0, 5, 9, 18},   {0, 21, 25, 18}, {0, 28, 30, 18}, {0, 10, 12, 19}, {0, 26, 26, 19},
    {0, 31, 32, 19}, {0, 34, 34, 19}, {0, 13, 13, 20}, {0, 33, 33, 20}, {0, 14, 14, 21}, {0, 27, 27, 21},
    {0, 15, 15, 22}, {0, 16, 16, 23}, {0, 17, 17, 24}, {0, 18, 19, 25}, {0, 20, 20, 26},
    {1, 1, 1, 27},   {1, 6, 6, 27},   {1, 2, 2, 28},   {1, 3, 3, 29},   {1, 7, 7, 29},   {1, 10, 10, 29},
    {1, 13, 14, 29}, {1, 4, 4, 30},   {1, 8, 9, 30},   {1, 11, 12, 30}, {1, 15, 16, 30}, {1, 5, 5, 31},
    {2, 1, 1, 38},   {2, 3, 5, 38},   {2, 2, 2, 39},   {2, 6, 6, 39},
    {3, 1, 4, 15},   {3, 5, 7, 16},
    {4, 1, 1, 47},   {4, 3, 4, 47},   {4, 8, 10, 47},  {4, 2, 2, 48},   {4, 5, 7, 48},   {4, 11, 14, 48},
    {5, 1, 2, 3},    {5, 3, 3, 4},    {5, 9, 10, 4},   {5, 4, 4, 5},    {5, 5, 5, 6},    {5, 8, 8, 6},
    {5, 6, 6, 7},    {5, 11, 11, 7},  {5, 7, 7, 8},
    {6, 1, 8, 40},   {6, 13, 29, 40}, {6, 9, 12, 41},
    {7, 1, 2, 33},   {7, 9, 9, 33},   {7, 3, 3, 34},   {7, 4, 4, 35},   {7, 5, 5, 36},   {7, 6, 8, 37},
    {9, 1, 1, 42},   {9, 2, 2, 43},
    {10, 1, 1, 46},
    {11, 1, 1, 17},
    {13, 1, 2, 49},  {13, 5, 6, 49},
    {14, 1, 2, 1},   {14, 11, 12, 1}, {14, 3, 4, 2},   {14, 9, 10, 2},
    {15, 1, 2, 9},   {15, 3, 4, 10},
    {16, 1, 2, 44},  {16, 3, 7, 45},
    {17, 1, 2, 11},  {17, 3, 3, 12},  {17, 4, 5, 13},  {17, 6, 6, 14},
    {18, 1, 1, 32},
    {19, 1, 1, 50},  {20, 1, 1, 51},  {21, 1, 1, 52},  {22, 1, 1, 53},  {23, 1, 1, 54},  {24, 1, 1, 55},
    {25, 1, 1, 56},  {26, 1, 1, 57},
    {27, 1, 1, 58},  {27, 2, 2, 59},
    {28, 1, 1, 60},  {29, 1, 1, 61},  {30, 1, 1, 62},  {31, 1, 1, 63},
};

// The table starts value-initialised, so every pair no run names stays 0.
constexpr handler_table build_handlers() {
  handler_table table{};
  for (const handler_run& run : kHandlerRuns) {
    for (int v = run.first; v <= run.last; ++v) table.id[run.kind][v] = run.handler;
  }
  return table;
}

// Kind tables of 128 bytes, indexed by MSB & 0x7F.
constexpr uint32_t kVariationKinds = 0x162FF8;
// Both kind tables hold one DSP kind byte per MSB; the 0x7F mask keeps the index inside the 128
// bytes. fx_kind reads them only when no MSB/LSB override applies.
constexpr uint32_t kInsertionKinds = 0x163858;

// Reverb and system chorus record numbers.
constexpr uint32_t kReverbRecords = 0x162E74;
// Reverb records and their valid flags are rows of 20 LSBs for MSB 0-4; a non-zero valid byte
// means the LSB has a record of its own.
constexpr uint32_t kReverbValid = 0x162ED8;
constexpr uint32_t kReverbRecordsHigh = 0x162F2C;  // MSB 16-19, indexed by MSB
// One 32-byte record of 16 default words per reverb variant.
constexpr uint32_t kReverbDefaults = 0x181B88;
// Chorus tables are rows of 18 LSBs indexed by the MSB itself (row 18 x MSB), so only MSB 64-68
// are read.
constexpr uint32_t kChorusRecords = 0x162AC4;
constexpr uint32_t kChorusValid = 0x162B1E;

}  // namespace

const handler_table FX_HANDLER = build_handlers();

// Out-of-range kinds or variants give 0 rather than reading past the table. For example,
// handler_of(32, 1) and handler_of(0, 35) are both 0.
int handler_of(int kind, int variant) {
  if (kind < 0 || kind > 31 || variant < 0 || variant > 34) return 0;
  return FX_HANDLER.id[kind][variant];
}

// `strict` only matters for types the ranges do not cover: non-zero turns their variant into 0.
void fx_kind(const uint8_t* rom_image, int family, int msb, int lsb, int& kind, int& variant, int strict) {
  const native_fx::rom_reader rom(rom_image);
  // An LSB above 31 always gives kind 0. The variant is 1 for insertion, for non-strict calls or
  // for MSB above 63, and 0 otherwise.
  if (lsb > 31) {
    kind = 0;
    variant = family == 1 || strict == 0 || msb > 63 ? 1 : 0;
    return;
  }
  // These MSB/LSB pairs bypass the ROM kind byte but still take their variant from the range scan.
  // For example, MSB 65 LSB 2 becomes kind 18.
  int overridden = -1;
  if (msb == 65 && lsb == 2) {
    overridden = 18;
  } else if (msb == 69 && lsb >= 1 && lsb <= 3) {
    overridden = 17;
  } else if (msb == 71 && lsb == 1) {
    overridden = 26;
  } else if ((msb == 73 || msb == 74) && lsb == 8) {
    overridden = 16;
  } else if (msb == 75 && lsb == 1) {
    overridden = 19;
  } else if (msb == 75 && (lsb == 8 || (lsb >= 18 && lsb <= 21))) {
    overridden = 16;
  } else if (msb == 86 && lsb >= 1 && lsb <= 3) {
    overridden = 17;
  }
  if (overridden >= 0) {
    kind = overridden;
  } else {
    kind = rom.u8(int64_t(family == 0 ? kVariationKinds : kInsertionKinds) + (msb & 0x7F));
    // MSB 100-103 stop here with variant 1, before the 93-104 range row could apply.
    if (msb >= 100 && msb <= 103) {
      variant = 1;
      return;
    }
  }
  // The first row whose half-open [first_msb, end_msb) holds the MSB decides the variant. Gaps
  // such as 12-15, 23-63, 79 and 89-92 fall through to the strict rule below.
  const effect_rom_layout::type_range* ranges =
      family == 0 ? effect_rom_layout::variation_type_ranges : effect_rom_layout::insertion_type_ranges;
  for (int r = 0; r < effect_rom_layout::kTypeRanges; ++r) {
    const effect_rom_layout::type_range& row = ranges[r];
    if (msb < row.first_msb || msb >= row.end_msb) continue;
    // Example: variation MSB 7 LSB 3 hits row {6, 12, 17}, so n = 17. If the valid byte at
    // 0x1631CE + 20 is non-zero, the variant is at 0x163168 + 20; otherwise it is at 0x163168 +
    // 17.
    const int64_t n = int64_t(msb - row.first_msb) * row.lsb_count;
    // An LSB outside the row's count, or one without its own variant, falls back to LSB 0 of the
    // same MSB.
    const bool valid = lsb >= 0 && lsb < row.lsb_count && rom.u8(int64_t(row.valid) + n + lsb) != 0;
    variant = rom.u8(int64_t(row.variants) + n + (valid ? lsb : 0));
    return;
  }
  const bool unlisted_variation = family == 0 && ((msb >= 12 && msb <= 15) || (msb >= 23 && msb <= 63));
  variant = unlisted_variation && strict != 0 ? 0 : 1;
}

}  // namespace zar2000::xg::effect_tables

namespace zar2000::xg::effect_rom_layout {

const type_range variation_type_ranges[kTypeRanges] = {
    {0, 6, 20, 0x1630F0, 0x163078},    {6, 12, 17, 0x1631CE, 0x163168},  {16, 23, 9, 0x163273, 0x163234},
    {64, 79, 22, 0x1633FC, 0x1632B2},  {80, 89, 20, 0x1635FA, 0x163546}, {93, 104, 18, 0x163774, 0x1636AE},
    {104, 119, 1, 0x163849, 0x16383A},
};

const type_range insertion_type_ranges[kTypeRanges] = {
    {0, 6, 20, 0x163950, 0x1638D8},    {6, 12, 17, 0x163A2E, 0x1639C8},  {16, 23, 9, 0x163AD3, 0x163A94},
    {64, 79, 22, 0x163C5C, 0x163B12},  {80, 89, 20, 0x163E5A, 0x163DA6}, {93, 104, 18, 0x163FD4, 0x163F0E},
    {104, 119, 1, 0x1640A9, 0x16409A},
};

}  // namespace zar2000::xg::effect_rom_layout

namespace zar2000::fx_settings {

namespace tables = xg::effect_tables;

// Builds the request in order: mix, kind/variant, handler, optional second type, defaults, then
// latched copies. The latched fields depend on values and mix being final.
effect_request make_request(const uint8_t* rom_image, int family, int msb, int lsb, const int (*overrides)[2],
                            int count, int extra, int second_msb, int second_lsb) {
  effect_request request;
  request.rom = rom_image;
  request.extra = extra;
  request.is_variation = family == 0;
  // Mix starts from FX_MIX_RESET. Override pairs with an index outside 0-15 are ignored, and a
  // repeated index keeps the last value; a null `overrides` or a count of 0 or less changes
  // nothing.
  std::copy(std::begin(tables::FX_MIX_RESET), std::end(tables::FX_MIX_RESET), request.mix);
  for (int i = 0; overrides && i < count; ++i) {
    const int index = overrides[i][0];
    if (index >= 0 && index < 16) request.mix[index] = uint16_t(overrides[i][1]);
  }
  // Passing strict 0 makes uncovered variation types variant 1, not 0.
  tables::fx_kind(rom_image, family, msb, lsb, request.kind, request.variant, 0);
  request.handler = tables::handler_of(request.kind, request.variant);
  // The second type defaults to the block's own; type_level_byte reads it.
  request.second_kind = request.kind;
  request.second_variant = request.variant;
  // Only an extra block whose handler is 50-63 reads a second type, always looked up as insertion.
  // A negative second_msb stands for MSB 73, LSB 0.
  if (extra != 0 && request.handler >= 50 && request.handler <= 63) {
    if (second_msb < 0) second_msb = 73, second_lsb = 0;
    tables::fx_kind(rom_image, 1, second_msb, second_lsb, request.second_kind, request.second_variant, 0);
  }
  // A kind the layout has no row for (a ROM kind byte of 32 or more) reads
  // nothing: its defaults stay 0.
  if (const xg::effect_rom_layout::kind_records* row = xg::effect_rom_layout::records_of(request)) {
    const native_fx::rom_reader rom(rom_image);
    // Each variant's defaults record is 16 little words at defaults_base + 32 x variant.
    for (int i = 0; i < 16; ++i)
      request.values[i] = rom.u16(int64_t(row->defaults_base) + 32 * int64_t(request.variant) + 2 * i);
  }
  request.latched_param4 = request.values[3];
  request.latched_mix9 = request.mix[9];
  request.latched_param14 = request.values[13];
  // These copies keep the values as first set; low_param4 is true when parameter 4 is below 5.
  request.low_param4 = request.values[3] < 5;
  request.latched_param1 = request.values[0];
  return request;
}

system_request make_system_request(const uint8_t* rom_image, const tables::Input& input) {
  const native_fx::rom_reader rom(rom_image);
  system_request request;
  request.rom = rom_image;

  const int rmsb = input.reverb_msb, rlsb = input.reverb_lsb;
  // An LSB above 31, or an MSB outside 0-4 and 16-19, leaves reverb_variant as the request was
  // constructed.
  if (rlsb <= 31) {
    if (rmsb <= 4) {
      // Example: MSB 2 LSB 5 reads row 40. Its record is kReverbRecords + 45 when kReverbValid +
      // 45 is non-zero, else kReverbRecords + 40; an LSB above 19 always takes LSB 0.
      const int64_t row = 20 * int64_t(rmsb);
      const int k = rlsb <= 19 && rom.u8(tables::kReverbValid + row + rlsb) != 0 ? rlsb : 0;
      request.reverb_variant = rom.u8(tables::kReverbRecords + row + k);
    } else if (rmsb >= 16 && rmsb <= 19) {
      // MSB 16-19 have one record each whatever the LSB.
      request.reverb_variant = rom.u8(tables::kReverbRecordsHigh + rmsb);
    }
  }

  const int cmsb = input.chorus_msb, clsb = input.chorus_lsb;
  if (clsb <= 31) {
    // MSB 72 and 87 are fixed kinds 1 and 2 with variant 1. MSB 64-68 are kind 0, except MSB 65
    // LSB 2, which is kind 3; their variant comes from the 18-wide rows.
    if (cmsb == 72) {
      request.chorus_kind = 1, request.chorus_variant = 1;
    } else if (cmsb == 87) {
      request.chorus_kind = 2, request.chorus_variant = 1;
    } else if (cmsb >= 64 && cmsb <= 68) {
      request.chorus_kind = cmsb == 65 && clsb == 2 ? 3 : 0;
      const int64_t row = 18 * int64_t(cmsb);
      const int k = clsb <= 17 && rom.u8(tables::kChorusValid + row + clsb) != 0 ? clsb : 0;
      request.chorus_variant = rom.u8(tables::kChorusRecords + row + k);
    }
  }

  // chorus_kind is one of 0-3 here, matching the four system_chorus_records rows.
  const int64_t reverb_defaults = tables::kReverbDefaults + 32 * int64_t(request.reverb_variant);
  const int64_t chorus_defaults = int64_t(xg::effect_rom_layout::system_chorus_records[request.chorus_kind].defaults_base) +
                                  32 * int64_t(request.chorus_variant);
  // A parameter word of 0xFFFF means not received and takes the ROM default word; any other value
  // passes through unchanged.
  for (int i = 0; i < 16; ++i) {
    request.reverb_values[i] =
        input.reverb_params[i] == 0xFFFF ? rom.u16(reverb_defaults + 2 * i) : input.reverb_params[i];
    request.chorus_values[i] =
        input.chorus_params[i] == 0xFFFF ? rom.u16(chorus_defaults + 2 * i) : input.chorus_params[i];
  }
  // Each of the 5 EQ bands is stored as {gain, frequency, q, shape}.
  for (int b = 0; b < 5; ++b) {
    request.eq[b][0] = input.eq[b].gain;
    request.eq[b][1] = input.eq[b].frequency;
    request.eq[b][2] = input.eq[b].q;
    request.eq[b][3] = input.eq[b].shape;
  }
  request.reverb_pan = input.reverb_pan;
  request.reverb_return = input.reverb_return;
  request.chorus_pan = input.chorus_pan;
  request.chorus_return = input.chorus_return;
  request.chorus_to_reverb = input.chorus_to_reverb;
  return request;
}

}  // namespace zar2000::fx_settings
