#include "tests/support/sc88pro_rom.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "platform/byte_order.h"
#include "synth/sc88pro/insertion/insertion_tables.h"

namespace sc88pro_rom {

namespace romdir = gs88::romdir;

namespace {

// One megabyte of control ROM, and the one-megabyte block that the wave bit wiring repeats over.
constexpr size_t kControlBytes = 0x100000;
constexpr size_t kBlockBytes = 0x100000;
// 20 MiB of wave memory, which scrambled() cuts into ROMs of 8, 8 and 4 MiB.
constexpr size_t kWaveBytes = 0x1400000;
// Each block opens with 0x8000 bytes of shift words: one little-endian word for every 64 samples,
// which is 0x4000 words covering the block's 0x100000 samples.
constexpr uint32_t kShiftWordBytes = 0x8000;
// Every nibble of a fresh shift word is 4, so each shift-word byte is filled with 0x44.
constexpr int kStandardShift = 4;

// Aborts rather than throwing. It is [[noreturn]], which lets systemEffectValue end on it without
// a return.
[[noreturn]] void fixtureFault(const char* what) {
  std::fprintf(stderr, "sc88pro_rom: %s\n", what);
  std::abort();
}

// 65535 halved every `halving` steps, straight lines between the halvings.
int64_t halvings(int64_t step, int64_t halving) {
  // The shift is capped at 16, so steps far enough out give 0 instead of an oversized shift. For
  // example, step 15 with halving 10 gives whole 32767, and 32767 - 32767*5/20 = 24576; the line
  // reaches whole/2 just as the next segment starts, so the curve is continuous.
  int64_t whole = 65535 >> std::min<int64_t>(step / halving, 16);
  return whole - whole * (step % halving) / (2 * halving);
}

// An 8.8 factor: 256 x 2^(step / 16), straight lines between the octaves;
// -64..63 stays inside 16 bits.
int64_t doublings(int64_t step) {
  // Step 20: whole = 512, and 512 + 512*4/16 = 640. Step -20: whole = 128, and 128 - 128*4/32 =
  // 112. Step 63 gives 3968 and step -64 gives 16.
  if (step >= 0) {
    int64_t whole = 256 << (step / 16);
    return whole + whole * (step % 16) / 16;
  }
  int64_t whole = 256 >> (-step / 16);
  return whole - whole * (-step % 16) / 32;
}

// Quarter sine, index 0..128 -> 0..32767 (Bhaskara's rational form in
// integers, so every platform plants the same bytes).
int64_t quarterSine(int64_t index) {
  // d runs 0..11520 in 1/128 degree, so index 128 is 90 degrees. There the numerator 16p equals
  // the denominator, giving exactly 32767; index 0 gives 0. Intermediate products stay under about
  // 7e13, so int64 never overflows.
  const int64_t half = 23040;  // 180 degrees in 1/128 degree
  int64_t d = index * 90;
  int64_t p = d * (half - d);
  return 32767 * 16 * p / (5 * half * half - 4 * p);
}

int64_t clampTo(int64_t value, int64_t low, int64_t high) { return std::clamp(value, low, high); }

// Curve k of a family, entry i: a slope that steepens with k, in the
// element's range.
int64_t curveValue(const romdir::RomTable& family, int64_t index) {
  // Families are laid out as curves of 128 entries each, and k picks the curve. The element kind
  // picks the scale, with clamping to the kind's range. For kU8, k=3 and i=127 gives 255. For kS8,
  // k=3 and i=0 gives -128.
  int64_t k = index / 128;
  int64_t i = index % 128;
  switch (family.kind) {
    case romdir::kU8: return clampTo(i * 2 * (k % 4 + 1) / 4 + 1, 0, 255);
    case romdir::kS8: return clampTo((i - 64) * (k % 4 + 1) / 2, -128, 127);
    default: return clampTo((i - 64) * 128 * (k + 1), -32768, 32767);
  }
}

// Point i of LFO wave w: sine, triangle, saw up, saw down, square, then the
// same shapes at half depth.
int64_t lfoWavePoint(int64_t index) {
  // Each wave has 129 points, i from 0 to 128.
  int64_t w = index / 129;
  int64_t i = index % 129;
  int64_t value;
  switch (w % 5) {
    case 0: value = i <= 64 ? quarterSine(i * 2) : -quarterSine((i - 64) * 2); break;
    // Triangle: i=32 gives 32768 and i=96 gives -32768, and the clamp below trims both to ±32767.
    case 1: value = i <= 32 ? i * 1024 : i <= 96 ? (64 - i) * 1024 : (i - 128) * 1024; break;
    case 2: value = (i - 64) * 512; break;
    case 3: value = (64 - i) * 512; break;
    default: value = i < 64 ? 32767 : -32767; break;
  }
  // Keeps each shape symmetric at ±32767. The saw's -32768 at i=0 and 32768 at i=128 are both
  // trimmed.
  value = clampTo(value, -32767, 32767);
  return w >= 5 ? value / 2 : value;
}

// Families are matched by offset, not by address, so any descriptor with the same offset as one of
// the eleven families counts.
bool isCurveFamily(const romdir::RomTable& table) {
  for (const romdir::RomTable* family :
       {&romdir::pitchStretchCurves, &romdir::panKeyCurves, &romdir::pitchEgKeyTimeCurves,
        &romdir::tvfVelocityCurves, &romdir::cutoffKeyCurves, &romdir::tvfEgKeyTimeCurves,
        &romdir::tvfEgReleaseKeyTimeCurves, &romdir::tvaVelocityCurves, &romdir::levelKeyCurves,
        &romdir::tvaEgKeyTimeCurves, &romdir::tvaEgReleaseKeyTimeCurves}) {
    if (family->offset == table.offset) return true;
  }
  return false;
}

// Records name a curve table only by the low 16 bits of its offset.
uint16_t low16(const romdir::RomTable& table) { return uint16_t(table.offset & 0xFFFF); }

// The board's wiring, written from its description: dump offset bit
// kAddressLine[k] carries output offset bit k; output data bit k comes from
// dump data bit kDataLine[k].
constexpr int kAddressLine[20] = {0, 4, 2, 3, 1, 13, 7, 12, 5, 10, 16, 9, 6, 8, 14, 17, 11, 15, 18, 19};
// Both arrays are permutations: 20 distinct address bits and 8 distinct data bits. That makes the
// scramble a one-to-one mapping within each megabyte block.
constexpr int kDataLine[8] = {2, 0, 4, 5, 7, 6, 3, 1};

}  // namespace

// Every field writer checks bounds and aborts through fixtureFault. Each returns *this so that
// calls can be chained.
Record& Record::u8(size_t at, uint8_t value) {
  if (at >= m_bytes.size()) fixtureFault("record field outside the record");
  m_bytes[at] = value;
  return *this;
}

Record& Record::u16(size_t at, uint16_t value) {
  if (at + 2 > m_bytes.size()) fixtureFault("record field outside the record");
  // Multi-byte fields are stored big-endian.
  byte_order::store_be16(&m_bytes[at], value);
  return *this;
}

Record& Record::u24(size_t at, uint32_t value) {
  if (at + 3 > m_bytes.size()) fixtureFault("record field outside the record");
  byte_order::store_be24(&m_bytes[at], value);
  return *this;
}

Record& Record::text(size_t at, std::string_view value, size_t width) {
  // The text is space-padded to width, and anything longer than width is cut off.
  for (size_t i = 0; i < width; ++i) u8(at + i, i < value.size() ? uint8_t(value[i]) : uint8_t(' '));
  return *this;
}

Record& Record::put(size_t at, const Record& inner) {
  if (at + inner.size() > m_bytes.size()) fixtureFault("record field outside the record");
  std::copy(inner.m_bytes.begin(), inner.m_bytes.end(), m_bytes.begin() + std::ptrdiff_t(at));
  return *this;
}

// Builds a 148-byte partial; fields not written here stay zero. Its curve fields all point at the
// standard curve families. Bytes 108 and 109 hold 0 and 127, the range that standardControlRom
// splits for Strings.
Record partial(uint16_t multisampleNumber) {
  Record p(148);
  p.u16(0, multisampleNumber);
  p.s16(20, 16384).s8(22, 0);
  p.u16(48, low16(romdir::pitchEgKeyTimeCurves)).u16(50, low16(romdir::pitchEgKeyTimeCurves));
  p.u16(58, low16(romdir::tvfVelocityCurves));
  p.u8(60, 127).u8(61, 0);
  p.u16(64, low16(romdir::cutoffKeyCurves));
  p.u16(90, low16(romdir::tvfEgKeyTimeCurves)).u16(92, low16(romdir::tvfEgReleaseKeyTimeCurves));
  p.u16(100, low16(romdir::tvaVelocityCurves));
  p.u16(104, low16(romdir::levelKeyCurves));
  p.u8(108, 0).u8(109, 127).u8(110, 0);
  p.u16(112, 0x100).u16(114, 0x100);
  for (int stage = 0; stage < 4; ++stage) p.u8(128 + size_t(stage), uint8_t(10 + stage));
  p.u8(132, 20);
  p.u16(138, low16(romdir::tvaEgKeyTimeCurves)).u16(140, low16(romdir::tvaEgReleaseKeyTimeCurves));
  return p;
}

Record tone(std::string_view name, uint8_t partialSwitches, const Record& partial0,
            const Record& partial1) {
  // Only bits 0 to 6 decide the size. With exactly partial 0 switched on, the record is 182 bytes
  // and partial1 is ignored. Any other setting, such as 0x03, gives 330 bytes with a second
  // partial.
  bool onePartial = (partialSwitches & 0x7F) == 1;
  Record t(onePartial ? 182 : 330);
  t.text(0, name);
  const size_t c = kToneCommonAt;
  t.u16(c + 2, low16(romdir::panKeyCurves)).u16(c + 4, low16(romdir::pitchStretchCurves));
  t.u8(c + 19, partialSwitches).u8(c + 20, kMultisampleBank).u8(c + 21, kCurveBank);
  t.put(kPartialAt[0], partial0);
  if (!onePartial) t.put(kPartialAt[1], partial1);
  return t;
}

Record combination(std::string_view name, ToneAddress a, ToneAddress b, uint8_t switchTime) {
  Record r(24);
  r.text(0, name);
  r.u8(12 + 3, switchTime);
  r.u8(12 + 5, a.map).u8(12 + 6, a.bank).u8(12 + 7, a.program);
  r.u8(12 + 8, b.map).u8(12 + 9, b.bank).u8(12 + 10, b.program);
  return r;
}

Record multisample(std::string_view name, uint8_t defaultBank, const std::vector<Zone>& zones) {
  // The record is a 16-byte head plus 6 bytes per zone: two zones make 28 bytes. The name starts
  // at byte 2.
  Record r(16 + 6 * zones.size());
  r.text(2, name).u8(14, defaultBank);
  for (size_t i = 0; i < zones.size(); ++i) {
    size_t at = 16 + 6 * i;
    r.u8(at, zones[i].topKey).u8(at + 1, zones[i].bank).u16(at + 2, zones[i].zoneWord).u16(at + 4, zones[i].sample);
  }
  return r;
}

Record sampleHeader(const Sample& s) {
  Record r(20);
  // Byte 0 packs the low 3 bits of bank into the high nibble and the low 2 bits of block into the
  // low nibble.
  r.u8(0, uint8_t((s.bank & 7) << 4 | (s.block & 3)));
  r.u24(1, s.start).u24(7, s.loopStart).u8(10, s.loopFlags).u24(11, s.end);
  r.s16(4, s.pitchCorrection).u8(6, s.rootKey).s16(14, s.loopPitchCorrection);
  r.u16(16, s.legatoStartOffset).s16(18, s.legatoStartAccumulator);
  return r;
}

Record drumSet(std::string_view name, const std::vector<std::pair<int, Entry>>& keyTones) {
  // The first 384 bytes are 128 three-byte key entries of bank and word. Every key first gets bank
  // 0 with word 0xFFFF; keyTones then overrides listed keys, and a key listed twice keeps its last
  // entry.
  Record r(1292);
  for (int key = 0; key < 128; ++key) r.u8(size_t(key) * 3, 0).u16(size_t(key) * 3 + 1, 0xFFFF);
  for (const auto& [key, entry] : keyTones) r.u8(size_t(key) * 3, entry.bank).u16(size_t(key) * 3 + 1, entry.word);
  const size_t playKey = 384, level = 512, pan = 768, flags = 1152;
  for (size_t key = 0; key < 128; ++key) {
    // The per-key tables at 384, 512, 768 and 1152 give each key itself as play key, level 100,
    // pan 64 and flags 0x11. All other bytes stay zero.
    r.u8(playKey + key, uint8_t(key)).u8(level + key, 100).u8(pan + key, 64).u8(flags + key, 0x11);
  }
  r.text(1280, name);
  return r;
}

namespace {
void plantSystemEffectTables(ControlRom& rom);
}  // namespace

// Order matters. System-effect tables first, then the engine tables, which overwrite any words
// they share; then the descriptors and the empty directory, which no table planting may overwrite.
ControlRom::ControlRom() : m_bytes(kControlBytes, 0) {
  // First, so that the engine tables win the two words they share.
  plantSystemEffectTables(*this);
  for (const romdir::RomTable* table : romdir::engineTables) {
    if (table->kind != romdir::kRecord) plant(*table, [table](int64_t index) { return standardValue(*table, index); });
  }
  // Descriptors the sound data recognises the image by.
  put(romdir::soundTableDescriptor.offset, Record(8).u8(0, 0x96).u8(1, 0x02).u16(2, 0x0000).u8(5, 0x02).u16(6, 0xF000));
  // The four index descriptors sit 4 bytes apart.
  const uint16_t indexWords[4] = {0xF780, 0xF980, 0xF800, 0xFD00};
  for (int i = 0; i < 4; ++i) {
    put(romdir::indexTableDescriptor.offset + 4 * uint32_t(i), Record(4).u8(0, 0xFF).u8(1, 0x02).u16(2, indexWords[i]));
  }
  // An empty directory.
  plant(romdir::mapToToneSlotTable, [](int64_t) { return 0xFF; });
  // 0xFF in every slot, row and index byte marks it unused.
  plant(romdir::mapToDrumSlotTable, [](int64_t) { return 0xFF; });
  plant(romdir::toneRowTable, [](int64_t) { return 0xFF; });
  plant(romdir::drumSetIndexTable, [](int64_t) { return 0xFF; });
  for (const romdir::RomTable* pointers : {&romdir::tonePointerTable, &romdir::drumSetPointerTable}) {
    // Every pointer entry gets bank byte 0 and word 0xFFFF.
    for (uint32_t i = 0; i < pointers->count; ++i) put(pointers->offset + 3 * i, Record(3).u16(1, 0xFFFF));
  }
  // Banks 0 to 2 hold the value tables and the directory; bank 4 the
  // curves up to D500h.
  m_nextFree.fill(0);
  // Banks 0 to 2 count as full and bank 4 fills from D500h, so add() never lands on the planted
  // tables. All other banks start at 0.
  m_nextFree[0] = m_nextFree[1] = m_nextFree[2] = 0x10000;
  m_nextFree[4] = 0xD500;
}

void ControlRom::plant(const romdir::RomTable& table, const std::function<int64_t(int64_t)>& element) {
  // Elements are 1, 2 or 4 bytes. Values are truncated to that width, so -1 in a 2-byte table is
  // stored as 0xFFFF.
  uint32_t size = romdir::elementSize(table);
  if (table.kind == romdir::kRecord || size == 0) fixtureFault("plant takes scalar tables only");
  // The whole table is bounds-checked before any byte is written.
  if (uint64_t(table.offset) + uint64_t(table.count) * size > m_bytes.size()) fixtureFault("table outside the ROM");
  for (uint32_t i = 0; i < table.count; ++i) {
    uint8_t* at = &m_bytes[table.offset + i * size];
    uint64_t value = uint64_t(element(i));
    if (size == 1) *at = uint8_t(value);
    if (size == 2) byte_order::store_be16(at, uint16_t(value));
    if (size == 4) byte_order::store_be32(at, uint32_t(value));
  }
}

void ControlRom::put(uint32_t offset, const Record& record) {
  if (uint64_t(offset) + record.size() > m_bytes.size()) fixtureFault("record outside the ROM");
  std::copy(record.bytes().begin(), record.bytes().end(), m_bytes.begin() + offset);
}

Entry ControlRom::add(uint8_t bank, const Record& record) {
  // A bump allocator within one 64 KiB bank. The bits of bank above 0x1F only reach the Entry:
  // adding 20 bytes to a fresh bank 5 returns word 0 and leaves the next free word at 20.
  uint32_t& used = m_nextFree[bank & 0x1F];
  // Aborts when the record would run past the bank's end or the bank number is 16 or more.
  if (used + record.size() > 0x10000 || (bank & 0x1F) >= 0x10) fixtureFault("no room in that bank");
  Entry entry{bank, uint16_t(used)};
  put(entry.offset(), record);
  used += uint32_t(record.size());
  return entry;
}

void ControlRom::setToneSlot(int map, uint8_t slot) { m_bytes[romdir::mapToToneSlotTable.offset + uint32_t(map)] = slot; }
void ControlRom::setToneRow(int slot, int bank, uint8_t row) {
  // There are 128 rows per slot, indexed by bank | slot << 7. For example, setToneRow(3, 8, 4)
  // writes the byte at 392.
  m_bytes[romdir::toneRowTable.offset + uint32_t(bank | slot << 7)] = row;
}
void ControlRom::setTonePointer(int row, int program, Entry entry, uint8_t flags) {
  // Three bytes per entry, 128 programs per row. flags is ORed into the bank byte, so it must not
  // overlap the bank bits.
  put(romdir::tonePointerTable.offset + 3 * uint32_t(program | row << 7),
      Record(3).u8(0, uint8_t(entry.bank | flags)).u16(1, entry.word));
}
void ControlRom::setDrumSlot(int map, uint8_t slot) { m_bytes[romdir::mapToDrumSlotTable.offset + uint32_t(map)] = slot; }
void ControlRom::setDrumSetIndex(int slot, int set, uint8_t index) {
  m_bytes[romdir::drumSetIndexTable.offset + uint32_t(set | slot << 7)] = index;
}
void ControlRom::setDrumSetPointer(int index, Entry entry, uint8_t flags) {
  put(romdir::drumSetPointerTable.offset + 3 * uint32_t(index), Record(3).u8(0, uint8_t(entry.bank | flags)).u16(1, entry.word));
}

int64_t standardValue(const romdir::RomTable& table, int64_t index) {
  namespace r = romdir;
  // Curve families ignore the bias and use the raw index. Every other table maps the biased value.
  int64_t value = index - table.bias;  // what the element stands for
  if (isCurveFamily(table)) return curveValue(table, index);
  // Both pitch tables put an octave at 16384: semitone value 12, or cents value 1200.
  if (table.offset == r::semitonePitchTable.offset) return value * 16384 / 12;
  if (table.offset == r::centsToPitchTable.offset) return value * 16384 / 1200;
  if (table.offset == r::masterTuneCoarseTable.offset) return 1398 + (value - 4) * 256;
  if (table.offset == r::masterTuneFineTable.offset) return value;
  if (table.offset == r::hzOffsetKeyScaleTable.offset) return 4096 - value * 16;
  // Value 0 is full attenuation (0xFFFF) and value 127 is none (0).
  if (table.offset == r::levelToAttenuationTable.offset) return value == 0 ? 0xFFFF : (127 - value) * 256;
  // Indexed by a level (the complement of an attenuation): 255 is full.
  if (table.offset == r::attenuationToLinearCoarseTable.offset) return halvings(255 - value, 16);
  if (table.offset == r::attenuationToLinearFineTable.offset) return 65535 - (255 - value) * 44;
  // Never returns 0; values far enough out would otherwise shift down to 0.
  if (table.offset == r::envelopeTimeToRateTable.offset) return std::max<int64_t>(1, halvings(value, 10));
  if (table.offset == r::timeMultiplierTable.offset) return doublings(value);
  // The marker in the second byte tells the exponential ramp (0x100) from the linear one (0x200).
  if (table.offset == r::tvaRampControlExponentialTable.offset) return 0x100 | (127 - value);
  if (table.offset == r::tvaRampControlLinearTable.offset) return 0x200 | (127 - value);
  if (table.offset == r::holdPedalReleaseScaleTable.offset) return 65535 - value * 512;
  if (table.offset == r::lfoRateTable.offset) return value * 40 + 1;
  if (table.offset == r::lfoDelayTable.offset) return (127 - value) * 100;
  if (table.offset == r::lfoPitchDepthTable.offset) return value * 64;
  if (table.offset == r::lfoSineTable.offset) return quarterSine(value);
  if (table.offset == r::filterExponentTable.offset) return halvings(value, 32);
  // Value 0 gives (1023*32767/32767) << 6 = 65472, and value 128 gives 0.
  if (table.offset == r::panLawTable.offset) return (1023 * quarterSine(128 - value) / 32767) << 6;
  if (table.offset == r::sendLevelTable.offset) return (value * 1023 / 127) << 6;
  if (table.offset == r::effectSendRoutingTable.offset) return 48 + value;  // cell numbers
  if (table.offset == r::panRoutingTable.offset) return value % 64;         // cell numbers
  if (table.offset == r::portamentoStepTable.offset) return halvings(value, 16) << 8;
  if (table.offset == r::lfoWaveTables.offset) return lfoWavePoint(value);
  // The cutoff ceiling falls as the resonance rises; it leaves an
  // unresonant filter fully open.
  if (table.offset == r::resonanceCutoffLimitTable.offset) return 65535 - value * 256;
  // The other filter tables: cutoff and resonance.
  return value * 512;
}

// Links map 0, slot 0 and bank 0 to row 0, which holds Piano 1, Strings and a flagged Combination
// as programs 0 to 2. Drum set 0 of map 0 is STANDARD 1, whose keys 35 to 81 all play Piano 1.
// placed, if not null, receives the entries.
ControlRom standardControlRom(StandardSounds* placed) {
  ControlRom rom;
  StandardSounds s{};
  s.samples[0] = rom.add(kSampleBank, sampleHeader({0, 0, 0x8000, 0x8040, 0x8400, 0, 0, 0}));
  s.samples[1] = rom.add(kSampleBank, sampleHeader({0, 0, 0x9000, 0x9040, 0x9400, 0, 0, 0}));
  s.multisample = rom.add(kMultisampleBank, multisample("Piano MS", kSampleBank,
                                                        {{59, 255, 0, s.samples[0].word},
                                                         {127, kSampleBank, 0x80, s.samples[1].word}}));
  Record low = partial(s.multisample.word);
  // Strings splits the partial range held in bytes 108 and 109 into 0..63 and 64..127.
  low.u8(109, 63);
  Record high = partial(s.multisample.word);
  high.u8(108, 64);
  s.piano = rom.add(kToneBank, tone("Piano 1", 0x01, partial(s.multisample.word)));
  s.strings = rom.add(kToneBank, tone("Strings", 0x03, low, high));
  s.combi = rom.add(kToneBank, combination("Combination", {0, 0, 0}, {0, 0, 1}, 8));
  std::vector<std::pair<int, Entry>> keys;
  for (int key = 35; key <= 81; ++key) keys.push_back({key, s.piano});
  s.drumSet = rom.add(kDrumSetBank, drumSet("STANDARD 1", keys));

  rom.setToneSlot(0, 0);
  rom.setToneRow(0, 0, 0);
  rom.setTonePointer(0, 0, s.piano);
  rom.setTonePointer(0, 1, s.strings);
  rom.setTonePointer(0, 2, s.combi, kCombinationFlag);
  rom.setDrumSlot(0, 0);
  rom.setDrumSetIndex(0, 0, 0);
  rom.setDrumSetPointer(0, s.drumSet);
  if (placed) *placed = s;
  return rom;
}

// Builds on the standard image. Maps 1 to 3 each get their own slot and row, with map 3's row
// repeating map 0's programs and adding a fourth, combination program. On map 3, bank 8 leads to
// row 4 (Organ) and drum set 8 leads to index 1 (ROOM).
ControlRom synthControlRom(SynthSounds* placed) {
  SynthSounds s{};
  ControlRom rom = standardControlRom(&s.standard);
  const StandardSounds& st = s.standard;
  s.organ = rom.add(kToneBank, tone("Organ", 0x01, partial(st.multisample.word)));
  s.map1Piano = rom.add(kToneBank, tone("Map1 Piano", 0x01, partial(st.multisample.word)));
  s.map2Piano = rom.add(kToneBank, tone("Map2 Piano", 0x01, partial(st.multisample.word)));
  s.switchCombi = rom.add(kToneBank, combination("Combi Sw4", {3, 0, 0}, {3, 0, 1}, 4));
  std::vector<std::pair<int, Entry>> keys;
  for (int key = 35; key <= 81; ++key) keys.push_back({key, st.strings});
  s.roomSet = rom.add(kDrumSetBank, drumSet("ROOM", keys));

  for (int map = 1; map <= 3; ++map) {
    rom.setToneSlot(map, uint8_t(map));
    rom.setToneRow(map, 0, uint8_t(map));
    rom.setDrumSlot(map, uint8_t(map));
    rom.setDrumSetIndex(map, 0, 0);
  }
  rom.setTonePointer(1, 0, s.map1Piano);
  rom.setTonePointer(2, 0, s.map2Piano);
  rom.setTonePointer(3, 0, st.piano);
  rom.setTonePointer(3, 1, st.strings);
  rom.setTonePointer(3, 2, st.combi, kCombinationFlag);
  rom.setTonePointer(3, 3, s.switchCombi, kCombinationFlag);
  rom.setToneRow(3, 8, 4);
  rom.setTonePointer(4, 0, s.organ);
  rom.setDrumSetIndex(3, 8, 1);
  rom.setDrumSetPointer(1, s.roomSet);
  // Dry sends into the cells the effects take them from (left first): the
  // insertion send 50/51, OUTPUT 2 48/49; one module through the equaliser
  // 8/9 or direct 52/53; two modules A 22/23 and B 10/11.
  rom.plant(romdir::panRoutingTable, [](int64_t index) -> int64_t {
    const int64_t right = (index & 1) == 0 ? 1 : 0;
    const int64_t f = (index >> 1) / 3, g = (index >> 1) % 3;
    if (g == 2) return 50 + right;
    if (g == 1) return 48 + right;
    if (f < 4) return ((f & 1) != 0 ? 10 : 22) + right;
    return ((f & 8) != 0 ? 8 : 52) + right;
  });
  if (placed) *placed = s;
  return rom;
}

sc88::Roms synthRoms() {
  sc88::Roms roms;
  roms.control = synthControlRom().bytes();
  // Copies the cached scrambled wave ROMs rather than drawing new ones.
  for (int i = 0; i < 3; ++i) roms.waves[i] = standardWaveRoms()[size_t(i)];
  return roms;
}

WaveMemory::WaveMemory() : m_plain(kWaveBytes) {
  // Every block starts the same; the first is drawn and copied, which keeps
  // the fixture cheap under an instruction-set emulator.
  uint8_t* first = m_plain.data();
  std::fill(first, first + kShiftWordBytes, uint8_t(kStandardShift * 0x11));
  for (uint32_t cell = kShiftWordBytes; cell < kBlockBytes; ++cell) {
    int phase = int(cell % 64);
    // A triangle with a period of 64 samples: phase 0 gives -128, phase 32 gives 127 and phase 63
    // gives -121.
    first[cell] = uint8_t(int8_t(phase < 32 ? phase * 8 - 128 : 383 - phase * 8));
  }
  for (size_t block = kBlockBytes; block < kWaveBytes; block += kBlockBytes)
    std::copy(first, first + kBlockBytes, &m_plain[block]);
}

void WaveMemory::setExponent(int bank, int block, unsigned sample, int exponent) {
  // Banks are 4 MiB and blocks 1 MiB. Sample 100 uses the word at byte 2, nibble (100/16)%4 = 2,
  // which is bits 8 to 11.
  size_t at = size_t(bank) * 0x400000 + size_t(block) * kBlockBytes + size_t(sample / 64) * 2;
  if (at + 2 > m_plain.size()) fixtureFault("shift word outside the wave memory");
  uint16_t word = byte_order::load_le16(&m_plain[at]);
  int shift = 4 * int((sample / 16) % 4);
  word = uint16_t((word & ~(0xF << shift)) | (exponent & 0xF) << shift);
  m_plain[at] = uint8_t(word);
  m_plain[at + 1] = uint8_t(word >> 8);
}

void WaveMemory::setCell(int bank, int block, unsigned sample, int8_t value) {
  // at() throws std::out_of_range here instead of calling fixtureFault.
  m_plain.at(size_t(bank) * 0x400000 + size_t(block) * kBlockBytes + sample) = uint8_t(value);
}

std::array<Bytes, 3> WaveMemory::scrambled() const {
  const size_t starts[3] = {0, 0x800000, 0x1000000};
  const size_t sizes[3] = {0x800000, 0x800000, 0x400000};
  std::array<Bytes, 3> roms;
  for (int i = 0; i < 3; ++i) {
    roms[size_t(i)] = scrambleWaveRom(Bytes(m_plain.begin() + std::ptrdiff_t(starts[i]),
                                            m_plain.begin() + std::ptrdiff_t(starts[i] + sizes[i])));
  }
  return roms;
}

Bytes scrambleWaveRom(const Bytes& plain) {
  // The address wiring covers only the 20 bits within a block, so block boundaries are kept.
  if (plain.size() % kBlockBytes != 0) fixtureFault("wave ROM not a whole number of MiB");
  // Both permutations are tabulated once: a megabyte of offsets and 256 data bytes.
  std::vector<uint32_t> dumpOffset(kBlockBytes);
  for (uint32_t j = 0; j < kBlockBytes; ++j) {
    uint32_t to = 0;
    for (int k = 0; k < 20; ++k) to |= ((j >> k) & 1u) << kAddressLine[k];
    dumpOffset[j] = to;
  }
  uint8_t dumpData[256];
  for (unsigned value = 0; value < 256; ++value) {
    unsigned stored = 0;
    for (int k = 0; k < 8; ++k) stored |= ((value >> k) & 1u) << kDataLine[k];
    dumpData[value] = uint8_t(stored);
  }
  Bytes dump(plain.size());
  for (size_t block = 0; block < plain.size(); block += kBlockBytes) {
    // The wiring is the same in every block, so a block whose bytes equal
    // the one before it scrambles to the same bytes: copied, not rewired.
    if (block > 0 && std::equal(&plain[block], &plain[block] + kBlockBytes, &plain[block - kBlockBytes])) {
      std::copy(&dump[block - kBlockBytes], &dump[block], &dump[block]);
      continue;
    }
    // Plain bit k moves to dump bit kDataLine[k], and byte j moves to offset dumpOffset[j] within
    // the same block.
    for (uint32_t j = 0; j < kBlockBytes; ++j) dump[block + dumpOffset[j]] = dumpData[plain[block + j]];
  }
  return dump;
}

int64_t systemEffectValue(const romdir::RomTable& table, int64_t index, int field) {
  namespace r = romdir;
  const int64_t i = index;
  const int64_t f = field;
  // field picks the byte or word within a record; scalar tables use only index.
  if (table.offset == r::masterLevelTable.offset) return 200 + i;
  if (table.offset == r::reverbMacroPresetTable.offset) {
    const int64_t bytes[8] = {i, (i + 3) % 8, 60 + i, 40 + 8 * i, 10 * i, 16 + i, 4 * i, 0xEE};
    // Each reverb preset has 8 bytes, the last always 0xEE.
    return bytes[f];
  }
  if (table.offset == r::chorusMacroPresetTable.offset) {
    const int64_t bytes[8] = {(i + 1) % 8, 64 + i, 8 + i, 80 - 4 * i, 3 + i, 19 + i, i, 2 * i};
    return bytes[f];
  }
  if (table.offset == r::delayMacroPresetTable.offset) {
    const int64_t bytes[10] = {i % 8, 97 - i, 1 + 4 * i, 1 + 6 * i, 127 - i, 3 * i, 5 * i, 64 + i, 80 - i, i};
    // Delay presets have 10 derived bytes; any field beyond gives 0xE0 + field.
    return f < 10 ? bytes[f] : 0xE0 + f;
  }
  if (table.offset == r::preLpfCoefficientTable.offset) return f == 0 ? i * 1024 : 0x4000 | (4096 - 500 * i);
  if (table.offset == r::reverbCharacterRecordTable.offset) {
    // Words 0 to 19 alternate in sign and are masked to 14 bits: field 1 at index 0 gives -2100,
    // stored as 0x37CC.
    if (f < 20) return uint16_t((f % 2 == 0 ? 1 : -1) * (2000 + 100 * f + 10 * i)) & 0x3FFF;
    if (f < 52) return 100 * (f - 20) + 7 * i + 1;
    // Record 9 takes the value standardValue gives panLawTable at index 0, the same value the
    // engine table planting computes for it.
    return i == 9 ? standardValue(r::panLawTable, 0) : 200 + i;
  }
  if (table.offset == r::delayTimeTable.offset) {
    // Index 0 takes sendLevelTable's value at index 127, 65472.
    return i == 0 ? standardValue(r::sendLevelTable, 127) : 32768 + 100 * i + i % 7;
  }
  if (table.offset == r::delayTimeRatioTable.offset) return 10 * (i + 1) + 3;
  if (table.offset == r::eqLowCoefficientTable.offset || table.offset == r::eqHighCoefficientTable.offset) {
    const bool high = table.offset == r::eqHighCoefficientTable.offset;
    // Index 0 gives 0x4000 | 3856. Index 12 gives 0x4000 | 4096.
    if (f == 0) return 0x4000 | (4096 + 20 * (i % 25 - 12));
    if (f == 1) return uint16_t(-(1000 + i)) & 0x3FFF;
    return (high ? 2500 : 2000) + i;
  }
  fixtureFault("not a system effect table");
}

namespace {

void plantSystemEffectTables(ControlRom& rom) {
  // Scalar tables are planted directly. Record tables are built record by record, stride bytes
  // each.
  for (const romdir::RomTable* table : romdir::systemEffectTables) {
    if (table->kind != romdir::kRecord) {
      rom.plant(*table, [table](int64_t index) { return systemEffectValue(*table, index); });
      continue;
    }
    const bool bytes = table->offset == romdir::reverbMacroPresetTable.offset ||
                       table->offset == romdir::chorusMacroPresetTable.offset ||
                       table->offset == romdir::delayMacroPresetTable.offset;
    for (uint32_t n = 0; n < table->count; ++n) {
      Record record(table->stride);
      if (bytes) {
        // Macro presets are byte records with field equal to the byte index. The other record
        // tables are big-endian words with field equal to the word index.
        for (size_t b = 0; b < table->stride; ++b) record.u8(b, uint8_t(systemEffectValue(*table, n, int(b))));
      } else {
        for (size_t w = 0; w < table->stride / 2; ++w)
          record.u16(2 * w, uint16_t(systemEffectValue(*table, n, int(w))));
      }
      rom.put(table->offset + n * table->stride, record);
    }
  }
}

}  // namespace

int64_t insertionTableValue(int table, int64_t index) {
  // Byte tables hold only the index's low byte XOR 0x55. Wider tables also put the table number in
  // the high byte: table 2 at index 0 gives 0x0255, so a value read back shows its table and
  // index.
  const int64_t low = (index ^ 0x55) & 0xFF;
  return gs88::romdir::insertionTables[size_t(table)].kind == romdir::kU8 ? low : int64_t(table) << 8 | low;
}

void plantInsertionTables(ControlRom& rom) {
  for (int n = 0; n < int(gs88::romdir::insertionTables.size()); ++n)
    rom.plant(gs88::romdir::insertionTables[size_t(n)], [n](int64_t index) { return insertionTableValue(n, index); });
}

const std::array<Bytes, 3>& standardWaveRoms() {
  // Drawn and scrambled once per process; later calls return the same arrays.
  static const std::array<Bytes, 3> roms = WaveMemory().scrambled();
  return roms;
}

sc88::Roms standardRoms() {
  sc88::Roms roms;
  roms.control = standardControlRom().bytes();
  for (int i = 0; i < 3; ++i) roms.waves[i] = standardWaveRoms()[size_t(i)];
  return roms;
}

gs88::RomImage standardImage() {
  const std::array<Bytes, 3>& waves = standardWaveRoms();
  // A fresh standard control ROM each time, with the shared wave ROMs.
  return gs88::RomImage(standardControlRom().bytes(), waves[0], waves[1], waves[2]);
}

gs88::RomImage imageOf(const ControlRom& rom) {
  const std::array<Bytes, 3>& waves = standardWaveRoms();
  return gs88::RomImage(rom.bytes(), waves[0], waves[1], waves[2]);
}

const gs88::RomImage& insertionTablesImage() {
  // A standard control ROM with no sounds added, its insertion tables planted, built once and
  // cached.
  static const gs88::RomImage built = [] {
    ControlRom rom;
    plantInsertionTables(rom);
    return imageOf(rom);
  }();
  return built;
}

}  // namespace sc88pro_rom
