/*
 * Builds a sound-data image from the rom32 and rom256 dumps and reads the effects tables from
 * rom256. ImportSoundData first requires both dumps to match their expected sizes and digests.
 * build then gathers the velocity curves, the thirteen optional tables and the sample bank through
 * RomReader and passes them with both patch-record spans to SoundData::encode, which therefore
 * writes version 15. verify finally compares the result's size and digest with the identity.
 * Tables in rom32 sit at fixed offsets, while curves are reached through pointer tables whose
 * words address bank 3 of rom256; failures are reported through fail.
 */
#include "synth/sc55/sound_data_import.h"

#include <algorithm>
#include <set>

#include "platform/byte_order.h"
#include "synth/sc55/failure.h"

namespace sc55 {

namespace {

constexpr uint32_t kBankSize = 0x10000;
constexpr uint32_t kCurveBank = 3;
constexpr uint32_t kGroupRecordSize = 60;
constexpr uint32_t kGroupsBase = 0xBD00;
constexpr uint32_t kSamplesBase = 0xDEC0;
constexpr uint32_t kGroupsPerBank = 144;
constexpr uint32_t kSamplesPerBank = 532;
constexpr size_t kPartialOffsets[2] = {32, 124};

// Reads of the two ROMs as the firmware addresses them. The 256 KiB ROM is
// four 64 KiB banks; a read runs on within its bank, wrapping at its end.
class RomReader {
 public:
  RomReader(RomBytes rom32, RomBytes rom256) : m_rom32(rom32), m_rom256(rom256) {}

  // Only the address wraps: bank 3 with address 0x10005 reads offset 3 * 0x10000 + 5.
  uint8_t bankByte(uint32_t bank, uint64_t address) const { return m_rom256[bank * kBankSize + address % kBankSize]; }

  template <size_t N>
  void bankRead(uint32_t bank, uint64_t address, std::array<uint8_t, N>& out) const {
    for (size_t i = 0; i < N; ++i) out[i] = bankByte(bank, address + i);
  }

  // A big-endian word at a plain rom256 offset, with no bank wrapping.
  uint16_t pointer(uint32_t rom256_offset) const { return byte_order::load_be16(&m_rom256[rom256_offset]); }

  Curve byteCurve(uint16_t pointer_word) const {
    Curve curve;
    bankRead(kCurveBank, pointer_word, curve);
    return curve;
  }

  // Each of the 256 words is built high byte first from two separately wrapped reads, so a word
  // straddling the bank end takes its low byte from the bank's start.
  WordCurve wordCurve(uint16_t pointer_word) const {
    WordCurve curve;
    for (uint32_t k = 0; k < curve.size(); ++k) {
      const uint32_t at = pointer_word + 2 * k;
      curve[k] = uint16_t(bankByte(kCurveBank, at) << 8 | bankByte(kCurveBank, at + 1));
    }
    return curve;
  }

  // Curves through a pointer table of 16 entries at a 256K offset.
  Curves byteCurves(uint32_t table) const {
    Curves curves;
    for (uint32_t i = 0; i < curves.size(); ++i) curves[i] = byteCurve(pointer(table + 2 * i));
    return curves;
  }

  template <size_t N>
  std::array<uint16_t, N> words32(uint32_t offset) const {
    std::array<uint16_t, N> words;
    for (size_t i = 0; i < N; ++i) words[i] = byte_order::load_be16(&m_rom32[offset + 2 * i]);
    return words;
  }

  template <size_t N>
  std::array<uint8_t, N> bytes32(uint32_t offset) const {
    std::array<uint8_t, N> bytes;
    std::copy_n(&m_rom32[offset], N, bytes.begin());
    return bytes;
  }

  template <size_t N>
  std::array<uint16_t, N> words256(uint32_t offset) const {
    std::array<uint16_t, N> words;
    for (size_t i = 0; i < N; ++i) words[i] = byte_order::load_be16(&m_rom256[offset + 2 * i]);
    return words;
  }

  RomBytes rom256() const { return m_rom256; }

 private:
  RomBytes m_rom32;
  RomBytes m_rom256;
};

// Each record's two partials sit at offsets 32 and 124, and each names its group in the word two
// bytes further in.
std::set<uint16_t> groupsInUse(RomBytes rom256) {
  std::set<uint16_t> groups;
  const struct {
    uint32_t base, count;
  } tables[] = {{SC55PatchTable::kPrimaryOffset, SC55PatchTable::kPrimaryCount},
                {SC55PatchTable::kExtraOffset, SC55PatchTable::kExtraCount}};
  for (const auto& table : tables) {
    for (uint32_t r = 0; r < table.count; ++r) {
      for (size_t partial : kPartialOffsets) {
        const uint16_t group = byte_order::load_be16(&rom256[table.base + SC55PatchTable::kRecordSize * r + partial + 2]);
        // Skipping 0xFFFF leaves only named groups, and the set drops duplicates and yields them
        // in ascending order.
        if (group != 0xFFFF) groups.insert(group);
      }
    }
  }
  return groups;
}

SampleBank importSampleBank(const RomReader& rom) {
  std::vector<SampleBank::Group> groups;
  std::set<uint16_t> sample_numbers;
  for (uint16_t u : groupsInUse(rom.rom256())) {
    // Groups 0 to 143 sit in bank 1 and the rest in bank 2, each record 60 bytes from 0xBD00;
    // group 150 is read from bank 2 at 0xBD00 + 6 * 60 = 0xBE68.
    const bool first_bank = u < kGroupsPerBank;
    std::array<uint8_t, kGroupRecordSize> record;
    rom.bankRead(first_bank ? 1 : 2, kGroupsBase + uint64_t(kGroupRecordSize) * (first_bank ? u : u - kGroupsPerBank),
                 record);
    SampleBank::Group group;
    group.number = u;
    // The 60-byte record splits into 12 bytes of group parameters, 16 of upper keys and 32 of
    // sample numbers.
    std::copy_n(record.begin(), 12, group.groupParameters.begin());
    std::copy_n(record.begin() + 12, 16, group.upperKeys.begin());
    std::copy_n(record.begin() + 28, 32, group.sampleNumbers.begin());
    // All 128 keys must fall in a zone; only sample numbers that some key reaches are collected,
    // and numbers with bit 15 set are left out.
    for (int key = 0; key < 128; ++key) {
      const int zone = group.zoneOf(uint8_t(key));
      if (zone < 0) fail("Imported group has an uncovered key");
      const uint16_t number = group.sampleNumber(zone);
      if (!(number & 0x8000)) sample_numbers.insert(number);
    }
    groups.push_back(group);
  }
  std::vector<SampleBank::Sample> samples;
  for (uint16_t o : sample_numbers) {
    // Samples 0 to 531 are in bank 1 and later ones in bank 2, 16 bytes each from 0xDEC0, so
    // sample 532 is the first descriptor of bank 2.
    const bool first_bank = o < kSamplesPerBank;
    SampleBank::Sample sample;
    sample.number = o;
    rom.bankRead(first_bank ? 1 : 2, kSamplesBase + 16ull * (first_bank ? o : o - kSamplesPerBank),
                 sample.descriptor);
    samples.push_back(sample);
  }
  SampleBank bank;
  // A group and sample set that the bank refuses ends the import.
  if (!bank.load(std::move(groups), std::move(samples))) fail("Invalid sample bank");
  return bank;
}

}  // namespace

// The dumps must have exactly the expected sizes, and their SHA-256 digests must equal
// identity.dumps[0] and identity.dumps[1].
bool CanImportSoundData(RomBytes rom32, RomBytes rom256, const rom::Identity& identity) {
  return rom32.size() == rom::kProgramRomSize && rom256.size() == rom::kTableRomSize &&
         sha256::digest(rom32) == identity.dumps[0] && sha256::digest(rom256) == identity.dumps[1];
}

namespace sound_data_import_detail {

EnvelopeKeyLevelTables importEnvelopeKeyLevels(RomBytes rom32, RomBytes rom256) {
  // Repeats build's size check so the function can be called on its own.
  if (rom32.size() != rom::kProgramRomSize || rom256.size() != rom::kTableRomSize) {
    fail("Unexpected key-level ROM size");
  }
  const RomReader rom(rom32, rom256);
  return {rom.bytes32<129>(0x69C6), rom.byteCurves(0x3DC72)};
}

std::vector<uint8_t> build(RomBytes rom32, RomBytes rom256) {
  // Every read below relies on the two sizes.
  if (rom32.size() != rom::kProgramRomSize || rom256.size() != rom::kTableRomSize) {
    fail("Native sound-data import requires the verified SC-55 v1.21 ROM pair");
  }
  const RomReader rom(rom32, rom256);
  Curves velocity_curves;
  for (uint32_t i = 0; i < 16; ++i) {
    // The pointer table for the velocity curves lies in rom32, yet its words still address bank 3
    // of rom256.
    velocity_curves[i] = rom.byteCurve(byte_order::load_be16(&rom32[0x111A + 2 * i]));
  }
  OptionalTables t;
  t.envelopeRates = rom.words32<128>(0x6F12);
  t.envelopeLevelTables = EnvelopeLevelTables{rom.bytes32<128>(0x6B0F), rom.bytes32<256>(0x6B8F)};

  const SampleBank bank = importSampleBank(rom);

  t.envelopeKeyTables = EnvelopeKeyTables{rom.words32<256>(0x67C6), rom.byteCurves(0x3DC92), rom.byteCurves(0x3DCB2)};
  t.envelopeKeyLevelTables = importEnvelopeKeyLevels(rom32, rom256);
  t.voicePitchRates = rom.words32<128>(0x7A32);
  PartPitchTables part_pitch{};  // table 0 stays zero
  // Only entries 1 to 39 are read, through the pointers at 0x3DD32 + 2 * i.
  for (uint32_t i = 1; i < part_pitch.size(); ++i) part_pitch[i] = rom.wordCurve(rom.pointer(0x3DD32 + 2 * i));
  t.partPitchTables = part_pitch;
  t.pitchEnvelopeTables = PitchEnvelopeTables{
      {rom.words32<192>(0x78C6), rom.words32<192>(0x78DC), rom.words32<256>(0x78F2)}, rom.bytes32<256>(0x79F2)};
  t.secondEnvelopePcmTables =
      SecondEnvelopePcmTables{rom.bytes32<256>(0x7714), rom.words32<129>(0x7612), rom.bytes32<128>(0x7816)};
  SecondEnvelopePreparationTables preparation;
  for (uint32_t i = 0; i < preparation.curves.size(); ++i) {
    // Sixteen word curves through the pointer table at 0x3DCD2.
    preparation.curves[i] = rom.wordCurve(rom.pointer(0x3DCD2 + 2 * i));
  }
  preparation.targetTables = {rom.words32<192>(0x74D2), rom.words32<192>(0x74FC), rom.words32<256>(0x7512)};
  preparation.timingKeyCurves = {rom.byteCurves(0x3DCF2), rom.byteCurves(0x3DD12)};
  t.secondEnvelopePreparationTables = preparation;
  t.modulationSteps = rom.words32<256>(0x7012);
  t.modulationPreparationTables =
      ModulationPreparationTables{rom.words32<256>(0x7112), {rom.words32<128>(0x7212), rom.words32<128>(0x7312)}};
  t.spatialCurve = rom.bytes32<129>(0x6C8F);
  t.pitchEnvelopeKeyCurves = PitchEnvelopeKeyCurves{rom.byteCurves(0x3DD42), rom.byteCurves(0x3DD62)};

  // The full extra-record span and every table set make encode write version 15; if encode refuses
  // and returns an empty image, verify's size check fails.
  return SoundData::encode(&rom256[SC55PatchTable::kPrimaryOffset], SoundData::kPatchRecordsSize, velocity_curves,
                           bank, t, &rom256[SC55PatchTable::kExtraOffset], SoundData::kExtraRecordsSize);
}

void verify(const std::vector<uint8_t>& image, const rom::Identity& identity) {
  // Size and digest must both match the expected image.
  if (image.size() != kImageSize || sha256::digest(image) != identity.image) {
    fail("Generated native sound data failed verification");
  }
}

}  // namespace sound_data_import_detail

std::vector<uint8_t> ImportSoundData(RomBytes rom32, RomBytes rom256, const rom::Identity& identity) {
  // The dumps are checked before any read and the finished image before it is returned.
  if (!CanImportSoundData(rom32, rom256, identity)) {
    fail("Native sound-data import requires the verified SC-55 v1.21 ROM pair");
  }
  std::vector<uint8_t> image = sound_data_import_detail::build(rom32, rom256);
  sound_data_import_detail::verify(image, identity);
  return image;
}

EffectsTables ImportEffectsTables(RomBytes rom32, RomBytes rom256, const rom::Identity& identity) {
  if (!CanImportSoundData(rom32, rom256, identity)) fail("Effects import requires verified SC-55 v1.21 ROMs");
  const RomReader rom(rom32, rom256);
  EffectsTables tables;
  // Unlike the curve readers, these reads use plain rom256 offsets with no bank wrapping.
  tables.reverbInputLevels = rom.words256<8>(0x0088);
  tables.chorusInputLevels = rom.words256<8>(0x0098);
  for (uint32_t k = 0; k < 8; ++k) {
    // Each of the 8 reverb records is 26 words at the offset held in the pointer at 0x0078 + 2 *
    // k, and the macros are packed at 6 and 7 bytes per entry from 0x0010 and 0x0040.
    tables.reverbRecords[k] = rom.words256<26>(rom.pointer(0x0078 + 2 * k));
    std::copy_n(&rom256[0x0010 + 6 * k], 6, tables.reverbMacros[k].begin());
    std::copy_n(&rom256[0x0040 + 7 * k], 7, tables.chorusMacros[k].begin());
  }
  return tables;
}

}  // namespace sc55
