// Where the system effects' tables lie in the SC-88Pro control ROM: the
// master level, the three macro preset tables, the reverb characters, the
// pre-LPF records, the delay times and ratios, and the two EQ sections.
// Their contents come with the user's ROM; only the layout is compiled in.
#pragma once

#include <array>

#include "synth/sc88pro/romdir.h"

namespace gs88::romdir {

// Element 3 is the master level target at power-on.
inline constexpr RomTable masterLevelTable{0xDBEE, 8, kU16, 0, 0};
// Record n is macro n: 7 bytes become reverb values 1-7, 8 bytes chorus
// values 9-16, 10 bytes delay values 18-27.
inline constexpr RomTable reverbMacroPresetTable{0x17644, 8, kRecord, 8, 0};
inline constexpr RomTable chorusMacroPresetTable{0x17684, 8, kRecord, 8, 0};
inline constexpr RomTable delayMacroPresetTable{0x176C4, 10, kRecord, 16, 0};
// Two coefficient words per pre-LPF value: low-pass feedback, low-pass gain.
inline constexpr RomTable preLpfCoefficientTable{0x17778, 8, kRecord, 4, 0};
// 53 words per record: 20 coefficients, 32 positions, a level code. Records
// 0-7 are the characters, 9 the clearing record; the last word of record 9
// is also element 0 of the pan law table.
inline constexpr RomTable reverbCharacterRecordTable{0x17798, 10, kRecord, 106, 0};
// By delay time centre value: 32768 + delay in samples.
inline constexpr RomTable delayTimeTable{0x17DBA, 116, kU16, 0, 0};
// Three coefficient words per entry (gain, previous-input gain, feedback),
// entry frequency x 25 + gain - 52.
inline constexpr RomTable eqLowCoefficientTable{0x17EA2, 50, kRecord, 6, 0};
inline constexpr RomTable eqHighCoefficientTable{0x17FCE, 50, kRecord, 6, 0};
// By ratio value 1-120: the side-tap factor.
inline constexpr RomTable delayTimeRatioTable{0x183D2, 120, kU16, 0, -1};

inline constexpr std::array<const RomTable*, 10> systemEffectTables = {
    &masterLevelTable,       &reverbMacroPresetTable, &chorusMacroPresetTable, &delayMacroPresetTable,
    &preLpfCoefficientTable, &reverbCharacterRecordTable, &delayTimeTable,     &eqLowCoefficientTable,
    &eqHighCoefficientTable, &delayTimeRatioTable,
};

}  // namespace gs88::romdir
