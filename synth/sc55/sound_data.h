// The SC-55's native sound data: the patch records, velocity curves, sample
// bank and thirteen families of envelope, pitch, modulation and level tables
// that the firmware keeps in its program ROMs, gathered into one in-memory
// image ("SC55MD" and two version digits). The format grew one appended
// section per version, 01 to 15; the reader takes all fifteen and marks each
// optional table present or absent, the import always writes version 15.
// Multi-byte values in the image are big-endian; in memory they are in host
// order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "synth/sc55/sample_bank.h"
#include "synth/sc55/sc55_patch.h"

namespace sc55 {

using Curve = std::array<uint8_t, 256>;
using Curves = std::array<Curve, 16>;
using WordCurve = std::array<uint16_t, 256>;

struct EnvelopeLevelTables {
  std::array<uint8_t, 128> levelMap;
  std::array<uint8_t, 256> levelCurve;
  bool operator==(const EnvelopeLevelTables&) const = default;
};

struct EnvelopeKeyTables {
  WordCurve wordTable;
  Curves firstCurves;
  Curves secondCurves;
  bool operator==(const EnvelopeKeyTables&) const = default;
};

struct EnvelopeKeyLevelTables {
  std::array<uint8_t, 129> head;
  Curves curves;
  bool operator==(const EnvelopeKeyLevelTables&) const = default;
};

struct PitchEnvelopeDepthTables {
  std::array<uint16_t, 192> first;
  std::array<uint16_t, 192> second;
  WordCurve wordTable;
  bool operator==(const PitchEnvelopeDepthTables&) const = default;
};

struct PitchEnvelopeTables {
  PitchEnvelopeDepthTables depthTables;
  Curve byteTable;
  bool operator==(const PitchEnvelopeTables&) const = default;
};

struct SecondEnvelopePcmTables {
  Curve byteTable;
  std::array<uint16_t, 129> wordTable;
  std::array<uint8_t, 128> tailTable;
  bool operator==(const SecondEnvelopePcmTables&) const = default;
};

struct SecondEnvelopeTargetTables {
  std::array<uint16_t, 192> first;
  std::array<uint16_t, 192> second;
  WordCurve wordTable;
  bool operator==(const SecondEnvelopeTargetTables&) const = default;
};

struct SecondEnvelopeTimingKeyCurves {
  Curves firstCurves;
  Curves secondCurves;
  bool operator==(const SecondEnvelopeTimingKeyCurves&) const = default;
};

struct SecondEnvelopePreparationTables {
  std::array<WordCurve, 16> curves;
  SecondEnvelopeTargetTables targetTables;
  SecondEnvelopeTimingKeyCurves timingKeyCurves;
  bool operator==(const SecondEnvelopePreparationTables&) const = default;
};

struct ModulationDepthTables {
  std::array<uint16_t, 128> firstShortTable;
  std::array<uint16_t, 128> secondShortTable;
  bool operator==(const ModulationDepthTables&) const = default;
};

struct ModulationPreparationTables {
  WordCurve wordTable;
  ModulationDepthTables depthTables;
  bool operator==(const ModulationPreparationTables&) const = default;
};

struct PitchEnvelopeKeyCurves {
  Curves firstCurves;
  Curves secondCurves;
  bool operator==(const PitchEnvelopeKeyCurves&) const = default;
};

using PartPitchTables = std::array<WordCurve, 40>;

// The thirteen optional tables in version order (versions 02 to 14); a table
// is present exactly when the image's version reaches its own.
struct OptionalTables {
  std::optional<std::array<uint16_t, 128>> envelopeRates;
  std::optional<EnvelopeLevelTables> envelopeLevelTables;
  std::optional<EnvelopeKeyTables> envelopeKeyTables;
  std::optional<EnvelopeKeyLevelTables> envelopeKeyLevelTables;
  std::optional<std::array<uint16_t, 128>> voicePitchRates;
  std::optional<PartPitchTables> partPitchTables;
  std::optional<PitchEnvelopeTables> pitchEnvelopeTables;
  std::optional<SecondEnvelopePcmTables> secondEnvelopePcmTables;
  std::optional<SecondEnvelopePreparationTables> secondEnvelopePreparationTables;
  std::optional<std::array<uint16_t, 256>> modulationSteps;
  std::optional<ModulationPreparationTables> modulationPreparationTables;
  std::optional<std::array<uint8_t, 129>> spatialCurve;
  std::optional<PitchEnvelopeKeyCurves> pitchEnvelopeKeyCurves;
  bool operator==(const OptionalTables&) const = default;
};

struct SoundDataLayout {
  uint32_t version;
  size_t tablesEnd;
  size_t sampleBankOffset;
};

class SoundData {
 public:
  static constexpr size_t kHeaderSize = 8;
  static constexpr size_t kPatchRecordsSize = 224 * SC55PatchTable::kRecordSize;  // 48384
  static constexpr size_t kExtraRecordsSize = 162 * SC55PatchTable::kRecordSize;  // 34992
  static constexpr size_t kVelocityCurvesOffset = kHeaderSize + kPatchRecordsSize;
  static constexpr size_t kMinimumSize = 52500;
  static constexpr uint32_t kLatestVersion = 15;

  struct Storage {
    SC55PatchTable patches;
    std::unique_ptr<SC55PatchTable> extraPatches;  // tone numbers 224..385; version 15 only
    Curves velocityCurves{};
    SampleBank sampleBank;
    OptionalTables tables;
  };

  static std::optional<SoundDataLayout> layout(const uint8_t* bytes, size_t length);

  // Replaces the content with the decoded image; a refused image leaves the
  // previous content.
  bool loadEncoded(const uint8_t* bytes, size_t length);

  // An image of version 1 + the number of tables given, or 15 with extra
  // records; empty when the arguments cannot form one (a table given after an
  // absent one, record spans of the wrong size, an empty bank).
  static std::vector<uint8_t> encode(const uint8_t* patchRecords, size_t patchRecordsLength,
                                     const Curves& velocityCurves, const SampleBank& sampleBank,
                                     const OptionalTables& tables, const uint8_t* extraRecords,
                                     size_t extraRecordsLength);

  bool loaded() const { return m_storage != nullptr; }
  const Storage& storage() const { return *m_storage; }

 private:
  std::unique_ptr<Storage> m_storage;
};

}  // namespace sc55
