// Reads the sound tables of the SC-88Pro control ROM: the directory from
// (tone map, bank, program) to tones, tones and their partials,
// combinations, multisamples with their key zones, sample headers, drum
// sets, the per-tone curves and the value tables the control layer converts
// parameters with. Records are parsed on demand through the image's
// bounds-checked accessors; only the small value tables are kept decoded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "synth/sc88pro/rom_image.h"
#include "synth/sc88pro/romdir.h"
#include "synth/sc88pro/sound_records.h"

namespace gs88 {

// A 128-entry curve within its family.
struct Curve {
  const RomImage* image;
  romdir::RomTable family;
  int64_t first;  // element index of entry 0 in the family

  int operator[](int index) const;
};

class SoundData {
 public:
  // Fails unless the ROM's own directory descriptors are those of the
  // supported image.
  explicit SoundData(const RomImage& image);

  const RomImage& image() const { return m_image; }

  // Records at a control-ROM offset.
  Tone toneAt(uint64_t offset) const;
  Combination combinationAt(uint64_t offset) const;
  Multisample multisampleAt(uint64_t offset) const;
  SampleHeader sampleHeaderAt(uint64_t offset) const;
  DrumSet drumSetAt(uint64_t offset) const;

  // Directory; 3-byte entries come back as w << 16 | b.
  int mapToToneSlotTable(int map) const;
  int mapToDrumSlotTable(int map) const;
  int toneRowTable(int slot, int bank) const;
  int drumSetIndexTable(int slot, int set) const;
  uint32_t tonePointerTable(int row, int program) const;
  uint32_t drumSetPointerTable(int index) const;
  uint64_t soundTableDescriptor() const;           // byte i in bits 8i..8i+7
  uint32_t indexTableDescriptor(int index) const;  // the same for 4 bytes
  uint32_t tonePointerAt(uint64_t offset) const;

  // Resolution; lookupFlag also refuses entries marked with bank bit 5.
  std::optional<ToneSelection> resolveTone(int map, int bank, int program, bool lookupFlag) const;
  std::optional<DrumSet> resolveDrumSet(int map, int set, bool lookupFlag) const;
  std::optional<Tone> drumNoteTone(const DrumSet& drumSet, int key) const;
  Multisample multisample(const ToneCommon& common, const Partial& partial) const;
  std::optional<ResolvedSample> resolveSample(const ToneCommon& common, const Partial& partial,
                                              int key, int fraction,
                                              std::optional<int> targetKey) const;

  // Curves of a tone.
  Curve curve(const romdir::RomTable& family, const ToneCommon& common, uint16_t pointer) const;
  Curve pitchStretchCurve(const ToneCommon& common) const;
  Curve panKeyCurve(const ToneCommon& common) const;
  Curve pitchEgKeyTimeCurve(const ToneCommon& common, const Partial& partial) const;
  Curve pitchEgReleaseKeyTimeCurve(const ToneCommon& common, const Partial& partial) const;
  Curve tvfVelocityCurve(const ToneCommon& common, const Partial& partial) const;
  Curve cutoffKeyCurve(const ToneCommon& common, const Partial& partial) const;
  Curve tvfEgKeyTimeCurve(const ToneCommon& common, const Partial& partial) const;
  Curve tvfEgReleaseKeyTimeCurve(const ToneCommon& common, const Partial& partial) const;
  Curve tvaVelocityCurve(const ToneCommon& common, const Partial& partial) const;
  Curve levelKeyCurve(const ToneCommon& common, const Partial& partial) const;
  Curve tvaEgKeyTimeCurve(const ToneCommon& common, const Partial& partial) const;
  Curve tvaEgReleaseKeyTimeCurve(const ToneCommon& common, const Partial& partial) const;

  // Value tables, indexed by value (value + bias is the element). Decoded
  // once at construction and read inline: the control tick reads them by
  // the dozen per voice, and each read through the image's checked
  // accessors cost about twenty instructions. An index outside a table
  // still fails as the image's read does.
  int32_t semitonePitchTable(int value) const { return int32_t(m_values.read<ValueTable::kSemitonePitchTable>(value)); }
  int centsToPitchTable(int value) const { return int(m_values.read<ValueTable::kCentsToPitchTable>(value)); }
  int masterTuneCoarseTable(int value) const { return int(m_values.read<ValueTable::kMasterTuneCoarseTable>(value)); }
  int masterTuneFineTable(int value) const { return int(m_values.read<ValueTable::kMasterTuneFineTable>(value)); }
  int hzOffsetKeyScaleTable(int value) const { return int(m_values.read<ValueTable::kHzOffsetKeyScaleTable>(value)); }
  int levelToAttenuationTable(int value) const {
    return int(m_values.read<ValueTable::kLevelToAttenuationTable>(value));
  }
  int attenuationToLinearCoarseTable(int value) const {
    return int(m_values.read<ValueTable::kAttenuationToLinearCoarseTable>(value));
  }
  int attenuationToLinearFineTable(int value) const {
    return int(m_values.read<ValueTable::kAttenuationToLinearFineTable>(value));
  }
  int envelopeTimeToRateTable(int value) const {
    return int(m_values.read<ValueTable::kEnvelopeTimeToRateTable>(value));
  }
  int timeMultiplierTable(int value) const { return int(m_values.read<ValueTable::kTimeMultiplierTable>(value)); }
  int tvaRampControlExponentialTable(int value) const {
    return int(m_values.read<ValueTable::kTvaRampControlExponentialTable>(value));
  }
  int tvaRampControlLinearTable(int value) const {
    return int(m_values.read<ValueTable::kTvaRampControlLinearTable>(value));
  }
  int holdPedalReleaseScaleTable(int value) const {
    return int(m_values.read<ValueTable::kHoldPedalReleaseScaleTable>(value));
  }
  int lfoRateTable(int value) const { return int(m_values.read<ValueTable::kLfoRateTable>(value)); }
  int lfoDelayTable(int value) const { return int(m_values.read<ValueTable::kLfoDelayTable>(value)); }
  int lfoPitchDepthTable(int value) const { return int(m_values.read<ValueTable::kLfoPitchDepthTable>(value)); }
  int lfoSineTable(int value) const { return int(m_values.read<ValueTable::kLfoSineTable>(value)); }
  int cutoffTable(int value) const { return int(m_values.read<ValueTable::kCutoffTable>(value)); }
  int resonanceCutoffLimitTable(int value) const {
    return int(m_values.read<ValueTable::kResonanceCutoffLimitTable>(value));
  }
  int resonanceTable(int value) const { return int(m_values.read<ValueTable::kResonanceTable>(value)); }
  int cutoffTrackedResonanceTableA(int value) const {
    return int(m_values.read<ValueTable::kCutoffTrackedResonanceTableA>(value));
  }
  int cutoffTrackedResonanceTableB(int value) const {
    return int(m_values.read<ValueTable::kCutoffTrackedResonanceTableB>(value));
  }
  int cutoffRemapTable(int value) const { return int(m_values.read<ValueTable::kCutoffRemapTable>(value)); }
  int filterExponentTable(int value) const { return int(m_values.read<ValueTable::kFilterExponentTable>(value)); }
  int panLawTable(int value) const { return int(m_values.read<ValueTable::kPanLawTable>(value)); }
  int sendLevelTable(int value) const { return int(m_values.read<ValueTable::kSendLevelTable>(value)); }
  int effectSendRoutingTable(int value) const { return int(m_values.read<ValueTable::kEffectSendRoutingTable>(value)); }
  uint32_t portamentoStepTable(int value) const {
    return uint32_t(m_values.read<ValueTable::kPortamentoStepTable>(value));
  }
  // Point i (0..128) of LFO wave `wave` (12 waves of 129 points).
  int lfoWaveTables(int wave, int i) const;
  // Mix cell for pan routing a, channel c (0..2) and side b.
  int panRoutingTable(int a, int c, bool b) const;

  // Derived values.
  uint32_t attenuationToLinear(uint32_t attenuation) const;
  uint32_t levelFromAttenuation(uint32_t attenuation) const;
  int keyTimeMultiplier(const Curve& curve, int sensitivity, int key) const;
  int velocityTimeMultiplier(int sensitivity, int velocity) const;
  int masterTunePitch(uint16_t masterTune) const;
  int velocityCurveOutput(const Curve& curve, const Partial& partial, int v) const;

 private:
  std::optional<ToneSelection> resolveEntry(int map, int bank, int program, bool lookupFlag,
                                            bool followCombinations) const;
  uint32_t entryAt(uint64_t offset) const;

  const RomImage& m_image;

  // Every value table's elements as 32-bit words, one table after another
  // (a u32 table's words keep their bits).
  struct ValueTable {
    enum Name {
      kSemitonePitchTable,
      kCentsToPitchTable,
      kMasterTuneCoarseTable,
      kMasterTuneFineTable,
      kHzOffsetKeyScaleTable,
      kLevelToAttenuationTable,
      kAttenuationToLinearCoarseTable,
      kAttenuationToLinearFineTable,
      kEnvelopeTimeToRateTable,
      kTimeMultiplierTable,
      kTvaRampControlExponentialTable,
      kTvaRampControlLinearTable,
      kHoldPedalReleaseScaleTable,
      kLfoRateTable,
      kLfoDelayTable,
      kLfoPitchDepthTable,
      kLfoSineTable,
      kCutoffTable,
      kResonanceCutoffLimitTable,
      kResonanceTable,
      kCutoffTrackedResonanceTableA,
      kCutoffTrackedResonanceTableB,
      kCutoffRemapTable,
      kFilterExponentTable,
      kPanLawTable,
      kSendLevelTable,
      kEffectSendRoutingTable,
      kPortamentoStepTable,
      kCount
    };
    static constexpr std::array<romdir::RomTable, kCount> kLayouts{
        romdir::semitonePitchTable,
        romdir::centsToPitchTable,
        romdir::masterTuneCoarseTable,
        romdir::masterTuneFineTable,
        romdir::hzOffsetKeyScaleTable,
        romdir::levelToAttenuationTable,
        romdir::attenuationToLinearCoarseTable,
        romdir::attenuationToLinearFineTable,
        romdir::envelopeTimeToRateTable,
        romdir::timeMultiplierTable,
        romdir::tvaRampControlExponentialTable,
        romdir::tvaRampControlLinearTable,
        romdir::holdPedalReleaseScaleTable,
        romdir::lfoRateTable,
        romdir::lfoDelayTable,
        romdir::lfoPitchDepthTable,
        romdir::lfoSineTable,
        romdir::cutoffTable,
        romdir::resonanceCutoffLimitTable,
        romdir::resonanceTable,
        romdir::cutoffTrackedResonanceTableA,
        romdir::cutoffTrackedResonanceTableB,
        romdir::cutoffRemapTable,
        romdir::filterExponentTable,
        romdir::panLawTable,
        romdir::sendLevelTable,
        romdir::effectSendRoutingTable,
        romdir::portamentoStepTable};
    static constexpr int32_t startOf(Name name) {
      int32_t start = 0;
      for (int n = 0; n < name; ++n) start += int32_t(kLayouts[size_t(n)].count);
      return start;
    }
  };
  class DecodedValues {
   public:
    explicit DecodedValues(const RomImage& image);
    template <ValueTable::Name name>
    int64_t read(int value) const {
      constexpr romdir::RomTable table = ValueTable::kLayouts[name];
      constexpr int32_t start = ValueTable::startOf(name);
      const int64_t i = int64_t(value) + table.bias;
      if (i < 0 || i >= int64_t(table.count)) outOfRange();
      return m_words[size_t(start + i)];
    }

   private:
    [[noreturn]] static void outOfRange();
    std::vector<int32_t> m_words;
  };
  DecodedValues m_values;
};

// Free functions over parsed records.
SamplePlayback samplePlayback(const SampleHeader& header, bool freshAttack);
// Key in the low 32 bits, fine fraction (0..1364) in the high 32 bits.
uint64_t effectiveKey(const Partial& partial, int key, int fraction);
// Which partials a note at this velocity starts, as {partial 0 at note on,
// partial 1 at note on, partial 0 at note off, partial 1 at note off}
// (1 = starts). When the tone plays one of two at random and both qualify,
// a non-zero chooser() keeps partial 0, zero keeps partial 1.
template <class Chooser>
std::array<uint8_t, 4> selectPartials(const Tone& tone, int velocity, Chooser&& chooser);
int velocityCurveInput(const Partial& partial, int velocity);
// As the panel shows a name: 7-bit characters, trailing spaces dropped.
std::string displayName(std::string_view name);

template <class Chooser>
std::array<uint8_t, 4> selectPartials(const Tone& tone, int velocity, Chooser&& chooser) {
  std::array<uint8_t, 4> result{};
  bool counts[2];
  for (int i = 0; i < 2; ++i) {
    const Partial& partial = tone.partials[i];
    counts[i] = (tone.common.partialSwitches >> i & 1) != 0 && partial.velocityRangeLow <= velocity &&
                velocity <= partial.velocityRangeHigh;
  }
  if (counts[0] && counts[1] && (tone.common.partialSwitches & 0x80) != 0) {
    if (chooser() != 0) {
      counts[1] = false;
    } else {
      counts[0] = false;
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (!counts[i]) continue;
    bool atNoteOff = (tone.partials[i].keyOnDelay & 0x80) != 0;
    result[atNoteOff ? 2 + i : i] = 1;
  }
  return result;
}

}  // namespace gs88
