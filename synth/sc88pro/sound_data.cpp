/*
 * Parses the control ROM's sound records (tones, combinations, multisamples, sample headers and
 * drum sets) and its index, pointer and curve tables through `RomImage` reads. It resolves a map,
 * bank and program to a tone through a chain of slot, row and pointer tables. Construction
 * compares the table descriptors with fixed values and reports any difference through `fail`. Each
 * fixed-size record reader walks a `RomCursor` and checks it consumed exactly the record's size,
 * so a layout mismatch is reported rather than read on. Free functions at the end turn a parsed
 * header or partial into playback addresses, keys and velocity inputs.
 */
#include "synth/sc88pro/sound_data.h"

#include "synth/sc88pro/fail.h"

namespace gs88 {

namespace {

// The constructor requires the descriptor's first byte to equal this, and `resolveEntry` treats
// that byte as the highest valid row.
constexpr uint8_t kLastToneRow = 150;
// 182 bytes are the 12-byte name, the 22-byte common block and one 148-byte partial; the
// two-partial size of 330 adds a second partial.
constexpr int kToneBytesOnePartial = 182;
constexpr int kToneBytesTwoPartials = 330;
// A 12-byte name plus the 12 combination bytes.
constexpr int kCombinationBytes = 24;
// A u16, the 12-byte name and two bytes; the zone list that follows has no fixed size.
constexpr int kMultisampleHeadBytes = 16;
// 128 three-byte tone entries (384) plus seven 128-byte per-key arrays (896) plus the 12-byte
// name.
constexpr int kDrumSetBytes = 1292;

// The directory descriptors of the supported image: the tone pointer table
// (rows 0..150) at 20000h, the drum-set pointer table at 2F000h, and the
// four index tables.
constexpr uint16_t kIndexTableWords[4] = {0xF780, 0xF980, 0xF800, 0xFD00};

void expectConsumed(const RomCursor& cursor, uint64_t start, uint64_t size) {
  if (cursor.position - start != size) fail("record parser does not match the record size");
}

[[noreturn]] void indexArgumentOutOfRange() { fail("index table argument out of range"); }

// An entry holds the bank byte low and a 16-bit offset high. Only the bank's low 5 bits form the
// address, because bits 0x20, 0x40 and 0x80 are flags. For example, entry 0x12340003 gives address
// 0x031234.
uint64_t addressOf(uint32_t entry) { return uint64_t(entry & 0x1F) << 16 | entry >> 16; }

ToneCommon readCommon(RomCursor& in) {
  ToneCommon c{};
  c.toneLevel = in.u16();
  c.panKeyCurve = in.u16();
  c.pitchStretchCurve = in.u16();
  c.byte6 = in.u8();
  c.byte7 = in.u8();
  c.releaseFlags = in.u8();
  c.holdFlags = in.u8();
  c.byte10 = in.u8();
  c.lfo1Waveform = in.u8();
  c.lfo1Sync = in.u8();
  c.lfo1StartPhase = in.u8();
  c.lfo1Rate = in.u8();
  c.lfo1Delay = in.u8();
  c.lfo1FadeRate = in.u16();
  c.byte18 = in.u8();
  c.partialSwitches = in.u8();
  c.multisampleBank = in.u8();
  c.curveBank = in.u8();
  return c;
}

template <size_t N>
void readBytes(RomCursor& in, std::array<uint8_t, N>& out) {
  for (uint8_t& b : out) b = in.u8();
}
template <size_t N>
void readSignedBytes(RomCursor& in, std::array<int8_t, N>& out) {
  for (int8_t& b : out) b = in.s8();
}
template <size_t N>
void readWords(RomCursor& in, std::array<int16_t, N>& out) {
  for (int16_t& w : out) w = in.s16();
}
template <size_t N>
void readWords(RomCursor& in, std::array<uint16_t, N>& out) {
  for (uint16_t& w : out) w = in.u16();
}

Partial readPartial(RomCursor& in) {
  Partial p{};
  p.multisampleNumber = in.u16();
  p.keyOnDelay = in.u8();
  p.keyOnDelayVelocityTimeSense = in.s8();
  p.panOffset = in.s8();
  p.tvfEnvelopeFlags = in.u8();
  p.byte6 = in.u8();
  p.lfo2Waveform = in.u8();
  p.lfo2Sync = in.u8();
  p.lfo2StartPhase = in.u8();
  p.lfo2Rate = in.u16();
  p.lfo2DelayRate = in.u16();
  p.lfo2FadeRate = in.u16();
  p.pitchOffset = in.s16();
  p.randomPitchDepth = in.u16();
  p.pitchKeyFollow = in.s16();
  p.keyOffset = in.s8();
  p.lfo1PitchDepth = in.s8();
  p.lfo2PitchDepth = in.s16();
  p.pitchEnvelopeDepth = in.u16();
  p.pitchEnvelopeRandomStartDepth = in.s16();
  p.pitchEnvelopeStartLevel = in.s16();
  readWords(in, p.pitchEnvelopeLevels);
  p.pitchEnvelopeReleaseLevel = in.s16();
  readBytes(in, p.pitchEnvelopeTimes);
  p.pitchEnvelopeReleaseTime = in.u8();
  p.byte47 = in.u8();
  p.pitchEgKeyTimeCurve = in.u16();
  p.pitchEgReleaseKeyTimeCurve = in.u16();
  p.pitchEnvelopeKeyTimeSense = in.s8();
  p.pitchEnvelopeReleaseKeyTimeSense = in.s8();
  p.pitchEnvelopeDepthVelocitySense = in.s16();
  p.pitchEnvelopeVelocityTimeSense = in.s8();
  p.byte57 = in.u8();
  p.tvfVelocityCurve = in.u16();
  p.cutoff = in.u8();
  p.resonance = in.u8();
  p.filter = in.u8();
  p.byte63 = in.u8();
  p.cutoffKeyCurve = in.u16();
  p.cutoffKeyFollowDepth = in.s16();
  p.lfo1TvfDepth = in.s16();
  p.lfo2TvfDepth = in.s16();
  p.tvfEnvelopeDepth = in.u16();
  readWords(in, p.tvfEnvelopeLevels);
  p.tvfEnvelopeReleaseLevel = in.s16();
  readBytes(in, p.tvfEnvelopeTimes);
  p.tvfEnvelopeReleaseTime = in.u8();
  p.byte89 = in.u8();
  p.tvfEgKeyTimeCurve = in.u16();
  p.tvfEgReleaseKeyTimeCurve = in.u16();
  p.tvfEnvelopeKeyTimeSense = in.s8();
  p.tvfEnvelopeReleaseKeyTimeSense = in.s8();
  p.tvfEnvelopeDepthVelocitySense = in.s16();
  readSignedBytes(in, p.tvfVelocityTimeSenses);
  p.tvaVelocityCurve = in.u16();
  p.partialLevel = in.u16();
  p.levelKeyCurve = in.u16();
  p.levelKeyFollowDepth = in.s16();
  p.velocityRangeLow = in.u8();
  p.velocityRangeHigh = in.u8();
  p.velocityCurveOutputOffset = in.u8();
  p.byte111 = in.u8();
  p.velocityCurveInputScale = in.u16();
  p.velocityCurveOutputScale = in.u16();
  p.lfo1TvaDepth = in.s16();
  p.lfo2TvaDepth = in.s16();
  readWords(in, p.tvaLevels);
  readBytes(in, p.tvaTimes);
  p.tvaReleaseTime = in.u8();
  readBytes(in, p.tvaStageCurves);
  p.byte137 = in.u8();
  p.tvaEgKeyTimeCurve = in.u16();
  p.tvaEgReleaseKeyTimeCurve = in.u16();
  p.tvaKeyTimeSense = in.s8();
  p.tvaReleaseKeyTimeSense = in.s8();
  readSignedBytes(in, p.tvaVelocityTimeSenses);
  p.randomLevelDepth = in.u8();
  p.byte147 = in.u8();
  return p;
}

}  // namespace

// The index is relative to the curve's first element; the 0..127 check keeps it inside the 128
// elements `curve` verified.
int Curve::operator[](int index) const {
  if (index < 0 || index >= 128) fail("curve index out of range");
  return int(image->tableElement(family, first + index));
}

SoundData::SoundData(const RomImage& image) : m_image(image), m_values(image) {
  // Every byte is read before judging, so a short image fails on the read.
  uint64_t table = image.recordOffset(romdir::soundTableDescriptor, 0);
  bool same = image.u8(table) == kLastToneRow;
  same &= image.u8(table + 1) == 0x02;
  same &= image.u16(table + 2) == 0x0000;
  same &= image.u8(table + 5) == 0x02;
  same &= image.u16(table + 6) == 0xF000;
  // Each of the four index-table descriptors must start 0xFF, 0x02 and then its own word from
  // `kIndexTableWords`.
  for (int i = 0; i < 4; ++i) {
    uint64_t at = image.recordOffset(romdir::indexTableDescriptor, i);
    same &= image.u8(at) == 0xFF;
    same &= image.u8(at + 1) == 0x02;
    same &= image.u16(at + 2) == kIndexTableWords[i];
  }
  if (!same) fail("control ROM is not the supported SC-88Pro image (table descriptors differ)");
}

Tone SoundData::toneAt(uint64_t offset) const {
  RomCursor in{m_image, offset};
  Tone tone{};
  tone.name = in.text(12);
  tone.common = readCommon(in);
  tone.partials[0] = readPartial(in);
  // Only the low 7 switch bits count: exactly 1 means one partial, and any other value, 0
  // included, reads a second partial.
  bool onePartial = (tone.common.partialSwitches & 0x7F) == 1;
  if (!onePartial) tone.partials[1] = readPartial(in);
  expectConsumed(in, offset, onePartial ? kToneBytesOnePartial : kToneBytesTwoPartials);
  return tone;
}

Combination SoundData::combinationAt(uint64_t offset) const {
  RomCursor in{m_image, offset};
  Combination combination{};
  combination.name = in.text(12);
  readBytes(in, combination.c);
  expectConsumed(in, offset, kCombinationBytes);
  return combination;
}

Multisample SoundData::multisampleAt(uint64_t offset) const {
  RomCursor in{m_image, offset};
  Multisample multisample{};
  multisample.head0 = in.u16();
  multisample.name = in.text(12);
  multisample.defaultBank = in.u8();
  multisample.head15 = in.u8();
  expectConsumed(in, offset, kMultisampleHeadBytes);
  // The list runs through the first zone whose top key is 127 or more, that zone included. The
  // `kMaxZones` cap turns a missing terminator into a failure instead of an overrun.
  for (;;) {
    if (multisample.zoneCount == Multisample::kMaxZones) fail("multisample zone list has no end");
    MultisampleZone& zone = multisample.zones[size_t(multisample.zoneCount++)];
    zone.topKey = in.u8();
    zone.bank = in.u8();
    zone.zoneWord = in.u16();
    zone.sampleNumber = in.u16();
    if (zone.topKey >= 127) break;
  }
  return multisample;
}

// This header has no size check; its fields take 20 bytes.
SampleHeader SoundData::sampleHeaderAt(uint64_t offset) const {
  RomCursor in{m_image, offset};
  SampleHeader h{};
  h.location = in.u8();
  h.start = in.u24();
  h.pitchCorrection = in.s16();
  h.rootKey = in.u8();
  h.loopStart = in.u24();
  h.loopFlags = in.u8();
  h.end = in.u24();
  h.loopPitchCorrection = in.s16();
  h.legatoStartOffset = in.u16();
  h.legatoStartAccumulator = in.s16();
  return h;
}

DrumSet SoundData::drumSetAt(uint64_t offset) const {
  RomCursor in{m_image, offset};
  DrumSet set{};
  // Drum tone entries store the bank byte first, then the offset. They are packed the same way as
  // `entryAt`, so `addressOf` and the 0xFFFF test apply unchanged.
  for (uint32_t& tone : set.tones) {
    uint32_t bank = in.u8();
    tone = uint32_t(in.u16()) << 16 | bank;
  }
  for (auto* byKey : {&set.playKey, &set.level, &set.assignGroup, &set.pan, &set.reverbSend,
                      &set.chorusSend, &set.flags}) {
    readBytes(in, *byKey);
  }
  set.name = in.text(12);
  expectConsumed(in, offset, kDrumSetBytes);
  return set;
}

uint32_t SoundData::entryAt(uint64_t offset) const {
  uint32_t bank = m_image.u8(offset);
  return uint32_t(m_image.u16(offset + 1)) << 16 | bank;
}

int SoundData::mapToToneSlotTable(int map) const {
  return int(m_image.tableElement(romdir::mapToToneSlotTable, map));
}

int SoundData::mapToDrumSlotTable(int map) const {
  return int(m_image.tableElement(romdir::mapToDrumSlotTable, map));
}

// The row table is indexed as bank | slot<<7; slot 2 with bank 5 reads element 261.
int SoundData::toneRowTable(int slot, int bank) const {
  if (bank < 0 || bank >= 128) indexArgumentOutOfRange();
  return int(m_image.tableElement(romdir::toneRowTable, int64_t(bank) | int64_t(slot) << 7));
}

int SoundData::drumSetIndexTable(int slot, int set) const {
  if (set < 0 || set >= 128) indexArgumentOutOfRange();
  return int(m_image.tableElement(romdir::drumSetIndexTable, int64_t(set) | int64_t(slot) << 7));
}

// Row 3 with program 10 reads record 10 | 3<<7 = 394.
uint32_t SoundData::tonePointerTable(int row, int program) const {
  if (program < 0 || program >= 128) indexArgumentOutOfRange();
  return entryAt(m_image.recordOffset(romdir::tonePointerTable, int64_t(program) | int64_t(row) << 7));
}

uint32_t SoundData::drumSetPointerTable(int index) const {
  return entryAt(m_image.recordOffset(romdir::drumSetPointerTable, index));
}

uint64_t SoundData::soundTableDescriptor() const {
  uint64_t at = m_image.recordOffset(romdir::soundTableDescriptor, 0);
  uint64_t packed = 0;
  for (int i = 0; i < 8; ++i) packed |= uint64_t(m_image.u8(at + uint64_t(i))) << (8 * i);
  return packed;
}

uint32_t SoundData::indexTableDescriptor(int index) const {
  uint64_t at = m_image.recordOffset(romdir::indexTableDescriptor, index);
  uint32_t packed = 0;
  for (int i = 0; i < 4; ++i) packed |= uint32_t(m_image.u8(at + uint64_t(i))) << (8 * i);
  return packed;
}

uint32_t SoundData::tonePointerAt(uint64_t offset) const { return entryAt(offset); }

std::optional<ToneSelection> SoundData::resolveTone(int map, int bank, int program,
                                                    bool lookupFlag) const {
  return resolveEntry(map, bank, program, lookupFlag, true);
}

// A combination's halves are tones; a half that is itself a combination is
// not followed, so a directory that points a combination at itself cannot
// recurse without end.
std::optional<ToneSelection> SoundData::resolveEntry(int map, int bank, int program,
                                                     bool lookupFlag,
                                                     bool followCombinations) const {
  // Each step can end in no tone. A map whose slot has bit 7 set, or a row of 255 or past the last
  // row, gives nothing. So does an entry whose offset is 0xFFFF or whose flag 0x40 is set, or one
  // flagged 0x20 when `lookupFlag` is set. Flag 0x80 marks a combination.
  int slot = mapToToneSlotTable(map);
  if (slot & 0x80) return std::nullopt;
  int row = toneRowTable(slot, bank);
  // Byte 0 of the sound-table descriptor is the last row the pointer table holds.
  if (row == 255 || row > m_image.u8(romdir::soundTableDescriptor.offset)) return std::nullopt;
  uint32_t entry = tonePointerTable(row, program);
  uint32_t b = entry & 0xFF;
  if (entry >> 16 == 0xFFFF || (b & 0x40) || ((b & 0x20) && lookupFlag)) return std::nullopt;
  ToneSelection selection{};
  selection.entry = entry;
  if (b & 0x80) {
    if (!followCombinations) return std::nullopt;
    selection.combination = combinationAt(addressOf(entry));
    const std::array<uint8_t, 12>& c = selection.combination->c;
    for (int half = 0; half < 2; ++half) {
      // Each half's map, bank and program sit at c[5..7] and c[8..10]. A half that fails to
      // resolve stays empty while the selection is still returned.
      int first = 5 + 3 * half;
      auto found = resolveEntry(c[size_t(first)], c[size_t(first + 1)], c[size_t(first + 2)],
                                lookupFlag, false);
      if (found) selection.halves[size_t(half)] = std::move(found->tone);
    }
  } else {
    selection.tone = toneAt(addressOf(entry));
  }
  return selection;
}

// Follows the same chain as tones. Here, bit 7 of the set index means no set, and there is no
// combination case.
std::optional<DrumSet> SoundData::resolveDrumSet(int map, int set, bool lookupFlag) const {
  int slot = mapToDrumSlotTable(map);
  if (slot & 0x80) return std::nullopt;
  int index = drumSetIndexTable(slot, set);
  if (index & 0x80) return std::nullopt;
  uint32_t entry = drumSetPointerTable(index);
  if (entry >> 16 == 0xFFFF || ((entry & 0x20) && lookupFlag)) return std::nullopt;
  return drumSetAt(addressOf(entry));
}

std::optional<Tone> SoundData::drumNoteTone(const DrumSet& drumSet, int key) const {
  if (key < 0 || key >= 128) indexArgumentOutOfRange();
  uint32_t entry = drumSet.tones[size_t(key)];
  if (entry >> 16 == 0xFFFF) return std::nullopt;
  return toneAt(addressOf(entry));
}

Multisample SoundData::multisample(const ToneCommon& common, const Partial& partial) const {
  return multisampleAt(uint64_t(common.multisampleBank) << 16 | partial.multisampleNumber);
}

std::optional<ResolvedSample> SoundData::resolveSample(const ToneCommon& common,
                                                       const Partial& partial, int key,
                                                       int fraction,
                                                       std::optional<int> targetKey) const {
  // The low 32 bits hold the clamped key and the high 32 bits the fine fraction.
  uint64_t effective = effectiveKey(partial, key, fraction);
  int k = int(uint32_t(effective));
  int fine = int(effective >> 32);
  int lookupKey = k;
  if (targetKey) {
    // The target key is mapped like `effectiveKey`, without the fraction, then clamped, and the
    // higher of the two keys chooses the zone. For example, key offset 0, key follow 0x4000 and
    // target 64 give 60 + ((16*16384)>>16) = 64.
    int kt = partial.keyOffset + 60 + (((*targetKey * 4 - 240) * partial.pitchKeyFollow) >> 16);
    kt = kt < 0 ? 0 : kt > 127 ? 127 : kt;
    if (kt > lookupKey) lookupKey = kt;
  }
  Multisample zones = multisample(common, partial);
  // The first zone whose top key reaches the lookup key wins. Sample number 0xFFFF means silence,
  // and bank 255 means the multisample's default bank.
  for (int i = 0; i < zones.zoneCount; ++i) {
    const MultisampleZone& zone = zones.zones[size_t(i)];
    if (zone.topKey < lookupKey) continue;
    if (zone.sampleNumber == 0xFFFF) return std::nullopt;
    uint64_t bank = zone.bank == 255 ? zones.defaultBank : zone.bank;
    return ResolvedSample{sampleHeaderAt(bank << 16 | zone.sampleNumber), zone.zoneWord, lookupKey,
                          fine};
  }
  return std::nullopt;
}

Curve SoundData::curve(const romdir::RomTable& family, const ToneCommon& common,
                       uint16_t pointer) const {
  // The pointer must fall on an element boundary, with all 128 elements inside the family. For
  // example, with offset 0x10000, size 2 and count 256: 0x10010 gives index 8, 0x10011 fails
  // alignment, and index 200 fails because 328 > 256.
  uint64_t size = romdir::elementSize(family);
  uint64_t address = (uint64_t(common.curveBank) << 16) + pointer;
  bool inside = size != 0 && address >= family.offset && (address - family.offset) % size == 0 &&
                address + 128 * size <= family.offset + uint64_t(family.count) * size;
  if (!inside) fail("curve pointer outside its curve family");
  return Curve{&m_image, family, int64_t((address - family.offset) / size)};
}

Curve SoundData::pitchStretchCurve(const ToneCommon& c) const {
  return curve(romdir::pitchStretchCurves, c, c.pitchStretchCurve);
}
Curve SoundData::panKeyCurve(const ToneCommon& c) const {
  return curve(romdir::panKeyCurves, c, c.panKeyCurve);
}
Curve SoundData::pitchEgKeyTimeCurve(const ToneCommon& c, const Partial& p) const {
  return curve(romdir::pitchEgKeyTimeCurves, c, p.pitchEgKeyTimeCurve);
}
Curve SoundData::pitchEgReleaseKeyTimeCurve(const ToneCommon& c, const Partial& p) const {
  return curve(romdir::pitchEgKeyTimeCurves, c, p.pitchEgReleaseKeyTimeCurve);
}
Curve SoundData::tvfVelocityCurve(const ToneCommon& c, const Partial& p) const {
  return curve(romdir::tvfVelocityCurves, c, p.tvfVelocityCurve);
}
Curve SoundData::cutoffKeyCurve(const ToneCommon& c, const Partial& p) const {
  return curve(romdir::cutoffKeyCurves, c, p.cutoffKeyCurve);
}
Curve SoundData::tvfEgKeyTimeCurve(const ToneCommon& c, const Partial& p) const {
  return curve(romdir::tvfEgKeyTimeCurves, c, p.tvfEgKeyTimeCurve);
}
Curve SoundData::tvfEgReleaseKeyTimeCurve(const ToneCommon& c, const Partial& p) const {
  return curve(romdir::tvfEgReleaseKeyTimeCurves, c, p.tvfEgReleaseKeyTimeCurve);
}
Curve SoundData::tvaVelocityCurve(const ToneCommon& c, const Partial& p) const {
  return curve(romdir::tvaVelocityCurves, c, p.tvaVelocityCurve);
}
Curve SoundData::levelKeyCurve(const ToneCommon& c, const Partial& p) const {
  return curve(romdir::levelKeyCurves, c, p.levelKeyCurve);
}
Curve SoundData::tvaEgKeyTimeCurve(const ToneCommon& c, const Partial& p) const {
  return curve(romdir::tvaEgKeyTimeCurves, c, p.tvaEgKeyTimeCurve);
}
Curve SoundData::tvaEgReleaseKeyTimeCurve(const ToneCommon& c, const Partial& p) const {
  return curve(romdir::tvaEgReleaseKeyTimeCurves, c, p.tvaEgReleaseKeyTimeCurve);
}

// Copies every element of every layout in order, so the array ends at exactly `startOf(kCount)`
// words.
SoundData::DecodedValues::DecodedValues(const RomImage& image) {
  m_words.reserve(size_t(ValueTable::startOf(ValueTable::kCount)));
  for (const romdir::RomTable& table : ValueTable::kLayouts)
    for (int64_t i = 0; i < int64_t(table.count); ++i) m_words.push_back(int32_t(image.tableElement(table, i)));
}

void SoundData::DecodedValues::outOfRange() { fail("ROM table index out of range"); }

// Each wave has 129 elements, i = 0..128; wave 2 at i = 5 reads element 263.
int SoundData::lfoWaveTables(int wave, int i) const {
  if (i < 0 || i > 128) indexArgumentOutOfRange();
  return int(m_image.tableElement(romdir::lfoWaveTables, int64_t(i) + int64_t(wave) * 129));
}

// Element ((a*3+c)<<1)|b: a = 5, c = 2 and b = true read element 35.
int SoundData::panRoutingTable(int a, int c, bool b) const {
  if (c < 0 || c > 2) indexArgumentOutOfRange();
  return int(m_image.tableElement(romdir::panRoutingTable, (int64_t(a) * 3 + c) << 1 | int64_t(b)));
}

// The low byte indexes the fine table and the next byte the coarse table; bits above 16 are
// ignored.
uint32_t SoundData::attenuationToLinear(uint32_t attenuation) const {
  uint32_t fine = uint32_t(attenuationToLinearFineTable(int(attenuation & 0xFF)));
  uint32_t coarse = uint32_t(attenuationToLinearCoarseTable(int(attenuation >> 8 & 0xFF)));
  return fine * coarse >> 16;
}

// 0xFFFF is silent outright. Any other value is inverted first, so attenuation 0 looks up fine and
// coarse index 0xFF.
uint32_t SoundData::levelFromAttenuation(uint32_t attenuation) const {
  if (attenuation == 0xFFFF) return 0;
  return attenuationToLinear(~attenuation);
}

// The curve element is read as signed, and the negated product shifted right by 8 picks the
// multiplier. For example, element -32 with sensitivity 64 gives index 8.
int SoundData::keyTimeMultiplier(const Curve& curve, int sensitivity, int key) const {
  int element = int8_t(curve[key & 0x7F]);
  return timeMultiplierTable(-(element * sensitivity) >> 8);
}

// Velocity is centred on 64; velocity 100 with sensitivity 32 gives 36*32>>7 = 9.
int SoundData::velocityTimeMultiplier(int sensitivity, int velocity) const {
  return timeMultiplierTable(((velocity & 0x7F) - 64) * sensitivity >> 7);
}

int SoundData::masterTunePitch(uint16_t masterTune) const {
  return masterTuneCoarseTable(masterTune >> 8 & 0xFF) + masterTuneFineTable(masterTune & 0xFF) - 1398;
}

// The scaled curve value is added to the offset and the sum wraps to 8 bits.
int SoundData::velocityCurveOutput(const Curve& curve, const Partial& partial, int v) const {
  if (v < 0 || v >= 128) fail("curve index out of range");
  return (partial.velocityCurveOutputOffset + (curve[v] * partial.velocityCurveOutputScale >> 8)) & 0xFF;
}

// The location byte gives the bank (bits 4-6) and block (bits 0-1). Loop flag 0x08 reverses
// playback from end to start, 0x10 alternates, and 0x80 disables the loop by putting the loop
// start at the end. A legato (not fresh) forward note starts at the legato offset with its
// accumulator.
SamplePlayback samplePlayback(const SampleHeader& h, bool freshAttack) {
  SamplePlayback play{};
  play.bank = h.location >> 4 & 7;
  play.block = h.location & 3;
  play.reverse = (h.loopFlags & 0x08) != 0;
  play.alternatingLoop = (h.loopFlags & 0x10) != 0;
  bool noLoop = (h.loopFlags & 0x80) != 0;
  if (play.reverse) {
    play.start = h.end;
    play.end = noLoop ? h.start - 1 : h.start;
    play.loopStart = noLoop ? play.end : h.loopStart;
  } else {
    play.start = h.start;
    if (!freshAttack) {
      play.start += h.legatoStartOffset;
      play.deltaAccumulator = h.legatoStartAccumulator;
    }
    play.end = h.end;
    play.loopStart = noLoop ? h.end : h.loopStart;
  }
  return play;
}

// The key follow is a 16.16 factor around key 60. Key 72 with follow 0x4000 and key offset 0 gives
// x = 48*16384, so k = 72 with fine 0. A clamped key drops its fine part to 0.
uint64_t effectiveKey(const Partial& partial, int key, int fraction) {
  int32_t x = fraction + (key * 4 - 240) * partial.pitchKeyFollow;
  int k = partial.keyOffset + 60 + (x >> 16);
  int fine = 0;
  if (k > 127) {
    k = 127;
  } else if (k < 0) {
    k = 0;
  } else {
    fine = int((uint32_t(x) & 0xFFFF) * 1365 >> 16);
  }
  return uint64_t(uint32_t(fine)) << 32 | uint32_t(k);
}

// A velocity below the range's low end wraps through the & 0xFF; velocity 10 with low 20 becomes
// 246 before scaling.
int velocityCurveInput(const Partial& partial, int velocity) {
  return int(((uint32_t(velocity - partial.velocityRangeLow) & 0xFF) * partial.velocityCurveInputScale >> 8) & 0xFF);
}

// Clears bit 7 of every character, then strips trailing spaces; an all-space name becomes empty.
std::string displayName(std::string_view name) {
  std::string shown;
  for (char ch : name) shown.push_back(char(uint8_t(ch) & 0x7F));
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  return shown;
}

}  // namespace gs88
