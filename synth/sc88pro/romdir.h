// Where the engine's tables lie in the SC-88Pro control ROM. The ROM itself
// carries no directory of these; they are fixed by the firmware that reads
// them, so they are compiled in. The effects keep their own descriptors of
// the same form in this namespace.
#pragma once

#include <array>
#include <cstdint>

namespace gs88::romdir {

// Element kinds; multi-byte elements are big-endian in the ROM.
enum Kind : uint32_t { kU8 = 0, kS8 = 1, kU16 = 2, kS16 = 3, kU32 = 4, kS32 = 5, kRecord = 6 };

// One table: element 0 at `offset`, valid indices 0 .. count-1. `stride` is
// the element size of a record table and 0 otherwise. `bias` is added to a
// value before it indexes the table, so element 0 stands for value -bias.
struct RomTable {
  uint32_t offset;
  uint32_t count;
  uint32_t kind;
  uint32_t stride;
  int32_t bias;
};

// Bytes per element; 0 for a kind that does not exist.
constexpr uint32_t elementSize(const RomTable& table) {
  switch (table.kind) {
    case kU8: case kS8: return 1;
    case kU16: case kS16: return 2;
    case kU32: case kS32: return 4;
    case kRecord: return table.stride;
    default: return 0;
  }
}

// Sound directory: tone maps to slots, slots and banks to rows, rows and
// programs to tone records (3-byte bank and address entries).
inline constexpr RomTable mapToToneSlotTable{0x2F780, 128, kU8, 0, 0};
inline constexpr RomTable toneRowTable{0x2F980, 768, kU8, 0, 0};
inline constexpr RomTable mapToDrumSlotTable{0x2F800, 128, kU8, 0, 0};
inline constexpr RomTable drumSetIndexTable{0x2FD00, 512, kU8, 0, 0};
inline constexpr RomTable tonePointerTable{0x20000, 19328, kRecord, 3, 0};
inline constexpr RomTable drumSetPointerTable{0x2F000, 64, kRecord, 3, 0};
inline constexpr RomTable soundTableDescriptor{0x2FFA0, 1, kRecord, 8, 0};
inline constexpr RomTable indexTableDescriptor{0x2FFF0, 4, kRecord, 4, 0};

// Curve families: 128-element curves laid end to end.
inline constexpr RomTable pitchStretchCurves{0x4A900, 512, kS16, 0, 0};
inline constexpr RomTable panKeyCurves{0x4AD00, 256, kS8, 0, 0};
inline constexpr RomTable pitchEgKeyTimeCurves{0x4AE00, 256, kS8, 0, 0};
inline constexpr RomTable tvfVelocityCurves{0x4AF00, 1408, kU8, 0, 0};
inline constexpr RomTable cutoffKeyCurves{0x4B480, 1536, kS16, 0, 0};
inline constexpr RomTable tvfEgKeyTimeCurves{0x4C080, 768, kS8, 0, 0};
inline constexpr RomTable tvfEgReleaseKeyTimeCurves{0x4C380, 768, kS8, 0, 0};
inline constexpr RomTable tvaVelocityCurves{0x4C680, 1280, kU8, 0, 0};
inline constexpr RomTable levelKeyCurves{0x4CB80, 896, kS8, 0, 0};
inline constexpr RomTable tvaEgKeyTimeCurves{0x4CF00, 768, kS8, 0, 0};
inline constexpr RomTable tvaEgReleaseKeyTimeCurves{0x4D200, 768, kS8, 0, 0};

// Value tables of the control layer.
inline constexpr RomTable semitonePitchTable{0xBAF4, 193, kS32, 0, 168};
inline constexpr RomTable centsToPitchTable{0x16B44, 256, kS16, 0, 128};
inline constexpr RomTable masterTuneCoarseTable{0x16934, 8, kU16, 0, 0};
inline constexpr RomTable masterTuneFineTable{0x16944, 256, kU16, 0, 0};
inline constexpr RomTable hzOffsetKeyScaleTable{0x16834, 128, kU16, 0, 0};
inline constexpr RomTable levelToAttenuationTable{0x16D44, 128, kU16, 0, 0};
inline constexpr RomTable attenuationToLinearCoarseTable{0x16E44, 256, kU16, 0, 0};
inline constexpr RomTable attenuationToLinearFineTable{0x17044, 256, kU16, 0, 0};
inline constexpr RomTable envelopeTimeToRateTable{0x17244, 128, kU16, 0, 0};
inline constexpr RomTable timeMultiplierTable{0x17544, 128, kU16, 0, 64};
inline constexpr RomTable tvaRampControlExponentialTable{0x17444, 128, kU16, 0, 0};
inline constexpr RomTable tvaRampControlLinearTable{0x17344, 128, kU16, 0, 0};
inline constexpr RomTable holdPedalReleaseScaleTable{0xC9F6, 128, kU16, 0, 0};
inline constexpr RomTable lfoRateTable{0x367C, 128, kU16, 0, 0};
inline constexpr RomTable lfoDelayTable{0x377C, 128, kU16, 0, 0};
inline constexpr RomTable lfoPitchDepthTable{0xBDF8, 255, kS16, 0, 127};
inline constexpr RomTable lfoSineTable{0x8C18, 129, kS16, 0, 0};
inline constexpr RomTable cutoffTable{0xC1F6, 128, kU16, 0, 0};
inline constexpr RomTable resonanceCutoffLimitTable{0xC3F6, 128, kU16, 0, 0};
inline constexpr RomTable resonanceTable{0xC4F6, 128, kU16, 0, 0};
inline constexpr RomTable cutoffTrackedResonanceTableA{0xC5F6, 128, kU16, 0, 0};
inline constexpr RomTable cutoffTrackedResonanceTableB{0xC6F6, 128, kU16, 0, 0};
inline constexpr RomTable cutoffRemapTable{0xC2F6, 128, kU16, 0, 0};
inline constexpr RomTable filterExponentTable{0xC7F6, 256, kU16, 0, 0};
inline constexpr RomTable panLawTable{0x17BBA, 129, kU16, 0, 0};
inline constexpr RomTable sendLevelTable{0x17CBC, 128, kU16, 0, 0};
inline constexpr RomTable effectSendRoutingTable{0x18552, 16, kU16, 0, 0};
inline constexpr RomTable portamentoStepTable{0xBFF6, 128, kU32, 0, 0};
inline constexpr RomTable lfoWaveTables{0x8000, 1548, kS16, 0, 0};
inline constexpr RomTable panRoutingTable{0x184C2, 72, kU16, 0, 0};

// The engine's descriptors in the order above, for whoever walks them all.
inline constexpr std::array<const RomTable*, 49> engineTables = {
    &mapToToneSlotTable, &toneRowTable, &mapToDrumSlotTable, &drumSetIndexTable,
    &tonePointerTable, &drumSetPointerTable, &soundTableDescriptor, &indexTableDescriptor,
    &pitchStretchCurves, &panKeyCurves, &pitchEgKeyTimeCurves, &tvfVelocityCurves,
    &cutoffKeyCurves, &tvfEgKeyTimeCurves, &tvfEgReleaseKeyTimeCurves, &tvaVelocityCurves,
    &levelKeyCurves, &tvaEgKeyTimeCurves, &tvaEgReleaseKeyTimeCurves, &semitonePitchTable,
    &centsToPitchTable, &masterTuneCoarseTable, &masterTuneFineTable, &hzOffsetKeyScaleTable,
    &levelToAttenuationTable, &attenuationToLinearCoarseTable, &attenuationToLinearFineTable,
    &envelopeTimeToRateTable, &timeMultiplierTable, &tvaRampControlExponentialTable,
    &tvaRampControlLinearTable, &holdPedalReleaseScaleTable, &lfoRateTable, &lfoDelayTable,
    &lfoPitchDepthTable, &lfoSineTable, &cutoffTable, &resonanceCutoffLimitTable,
    &resonanceTable, &cutoffTrackedResonanceTableA, &cutoffTrackedResonanceTableB,
    &cutoffRemapTable, &filterExponentTable, &panLawTable, &sendLevelTable,
    &effectSendRoutingTable, &portamentoStepTable, &lfoWaveTables, &panRoutingTable,
};

}  // namespace gs88::romdir
