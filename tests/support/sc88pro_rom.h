// A synthetic SC-88Pro ROM set for the tests: a control ROM laid out as the
// engine reads it (directory descriptors, directory tables, tone, drum-set,
// multisample and sample-header records, curves and every value table with
// plausible values) and three wave ROMs scrambled the way the board wires
// them, made from a plain wave memory the test can shape.
//
// `standardControlRom()` holds a small sound set (below) that engine tests
// can play; tests that need other records add them through `ControlRom`.
// Records are written by their ROM byte offsets, so a test names a field as
// the firmware lays it out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "synth/sc88pro/effects/effect_romdir.h"
#include "synth/sc88pro/rom_image.h"
#include "synth/sc88pro/romdir.h"
#include "synth/sc88pro/sc88.h"

namespace sc88pro_rom {

using Bytes = std::vector<uint8_t>;

// A ROM record being written: big-endian fields at byte offsets.
class Record {
 public:
  explicit Record(size_t size) : m_bytes(size) {}
  Record& u8(size_t at, uint8_t value);
  Record& s8(size_t at, int8_t value) { return u8(at, uint8_t(value)); }
  Record& u16(size_t at, uint16_t value);
  Record& s16(size_t at, int16_t value) { return u16(at, uint16_t(value)); }
  Record& u24(size_t at, uint32_t value);
  // `width` characters, padded with spaces.
  Record& text(size_t at, std::string_view value, size_t width = 12);
  // Another record's bytes at `at`.
  Record& put(size_t at, const Record& inner);

  const Bytes& bytes() const { return m_bytes; }
  size_t size() const { return m_bytes.size(); }

 private:
  Bytes m_bytes;
};

// A 3-byte directory entry: bank byte (bits 0-4 the bank, bits 5-7 flags)
// and 16-bit address.
struct Entry {
  uint8_t bank;
  uint16_t word;
  uint32_t offset() const { return uint32_t(bank & 0x1F) << 16 | word; }
  uint32_t packed() const { return uint32_t(word) << 16 | bank; }  // as the directory readers return it
};

// Where the builder puts records of each kind (banks of 64 KiB).
inline constexpr uint8_t kToneBank = 5;         // tones and combinations
inline constexpr uint8_t kMultisampleBank = 6;  // a tone's common byte 20
inline constexpr uint8_t kSampleBank = 7;       // multisample default bank
inline constexpr uint8_t kDrumSetBank = 8;
inline constexpr uint8_t kCurveBank = 4;        // a tone's common byte 21: the curves lie at 4A900h

// Byte offsets inside a tone record.
inline constexpr size_t kToneCommonAt = 12;
inline constexpr size_t kPartialAt[2] = {34, 182};

// Tone-pointer entry flags (bits of the bank byte).
inline constexpr uint8_t kCombinationFlag = 0x80;
inline constexpr uint8_t kHiddenFlag = 0x40;
inline constexpr uint8_t kLookupOnlyFlag = 0x20;

// A partial (148 bytes) that plays its multisample at pitch: key follow
// 16384, velocity 0..127, unit velocity-curve scales, and every curve
// pointer at the first curve of its family.
Record partial(uint16_t multisampleNumber = 0);
// A tone; with partial switches whose low 7 bits are 1 it stores partial 0
// only (182 bytes), otherwise both (330). Multisample bank kMultisampleBank,
// curve bank kCurveBank, both tone curves at the first of their families.
Record tone(std::string_view name, uint8_t partialSwitches, const Record& partial0,
            const Record& partial1 = partial());
// A combination of two tones given as map, bank, program; c3 is the switch
// time in control ticks.
struct ToneAddress {
  uint8_t map, bank, program;
};
Record combination(std::string_view name, ToneAddress a, ToneAddress b, uint8_t switchTime = 0);
struct Zone {
  uint8_t topKey;
  uint8_t bank = 255;  // 255: the multisample's default bank
  uint16_t zoneWord = 0;
  uint16_t sample = 0xFFFF;
};
Record multisample(std::string_view name, uint8_t defaultBank, const std::vector<Zone>& zones);
struct Sample {
  int bank = 0;   // wave bank (4 MiB)
  int block = 0;  // 1 MiB block
  uint32_t start = 0, loopStart = 0, end = 0;
  uint8_t loopFlags = 0;  // bit 3 reverse, bit 4 alternating, bit 7 no loop
  uint16_t legatoStartOffset = 0;
  int16_t legatoStartAccumulator = 0;
  int16_t pitchCorrection = 0;      // 16384 per octave
  uint8_t rootKey = 60;             // the key that plays the wave at its own pitch
  int16_t loopPitchCorrection = 0;  // added once the voice is in its loop
};
Record sampleHeader(const Sample& sample);
// A drum set: each listed key plays its tone (other keys FFFFh) at its own
// key, level 100, centre pan, sends 0, receiving note on and note off.
Record drumSet(std::string_view name, const std::vector<std::pair<int, Entry>>& keyTones);

class ControlRom {
 public:
  // Directory descriptors, an empty directory (every slot, row and entry
  // "none"), all value tables and all curve families, and the ten system
  // effect tables (`systemEffectValue`).
  ControlRom();

  Bytes& bytes() { return m_bytes; }
  const Bytes& bytes() const { return m_bytes; }

  // Writes every element of a table from a function of its index, by the
  // table's kind (for tables of later engine parts too).
  void plant(const gs88::romdir::RomTable& table, const std::function<int64_t(int64_t index)>& element);
  void put(uint32_t offset, const Record& record);
  // Places the record in the next free space of a bank (3 or above; bank 4
  // above the curves).
  Entry add(uint8_t bank, const Record& record);

  void setToneSlot(int map, uint8_t slot);
  void setToneRow(int slot, int bank, uint8_t row);
  void setTonePointer(int row, int program, Entry entry, uint8_t flags = 0);
  void setDrumSlot(int map, uint8_t slot);
  void setDrumSetIndex(int slot, int set, uint8_t index);
  void setDrumSetPointer(int index, Entry entry, uint8_t flags = 0);

 private:
  Bytes m_bytes;
  std::array<uint32_t, 32> m_nextFree{};
};

// The plausible contents of a value table or curve family, as `plant` takes
// them (exposed so tests can state what they expect to read).
int64_t standardValue(const gs88::romdir::RomTable& table, int64_t index);

// The standard sound set:
// - tone map 0 -> slot 0, bank 0 -> row 0: program 0 "Piano 1" (one
//   partial), program 1 "Strings" (two partials, one per velocity half),
//   program 2 "Combination" (programs 0 and 1 of map 0, bank 0);
// - drum map 0 -> slot 0, set 0 -> index 0: "STANDARD 1", keys 35..81 play
//   "Piano 1";
// - multisample 0 (bank kMultisampleBank): zones up to key 59 and up to 127,
//   samples 0 and 1 in bank kSampleBank, looping in wave bank 0, block 0.
struct StandardSounds {
  Entry piano, strings, combi, drumSet, multisample, samples[2];
};
ControlRom standardControlRom(StandardSounds* placed = nullptr);

// The standard set as the engine top selects sounds, through tone maps 1-3
// and drum maps 1-3 (map 0 stays as above):
// - tone map 3, bank 0: programs 0 "Piano 1", 1 "Strings", 2 "Combination",
//   3 "Combi Sw4" (tone A map 3 program 0, tone B map 3 program 1, switch
//   time 4 ticks); bank 8: program 0 "Organ"; other programs are missing;
// - tone maps 1 and 2, bank 0: program 0 "Map1 Piano" / "Map2 Piano";
// - drum maps 1, 2 and 3, set 0: "STANDARD 1"; drum map 3, set 8: "ROOM",
//   keys 35..81 playing "Strings".
struct SynthSounds {
  StandardSounds standard;
  Entry organ, map1Piano, map2Piano, switchCombi, roomSet;
};
ControlRom synthControlRom(SynthSounds* placed = nullptr);
sc88::Roms synthRoms();

// Plain (unscrambled) wave memory: 20 MiB, wave ROM A at 0, B at 8 MiB, C at
// 16 MiB. In every 1 MiB block the first 32 KiB hold the shift words (4 bits
// per 16 samples, little-endian words) and the cells above them a
// repeating 64-cell triangle with shift 4.
class WaveMemory {
 public:
  WaveMemory();
  Bytes& plain() { return m_plain; }
  void setExponent(int bank, int block, unsigned sample, int exponent);
  void setCell(int bank, int block, unsigned sample, int8_t value);
  // Wave ROMs A, B and C as the dumps hold them.
  std::array<Bytes, 3> scrambled() const;

 private:
  Bytes m_plain;
};

// The board's wiring applied to plain bytes: what `gs88::unscrambleWaveRom`
// undoes. Whole MiB only.
Bytes scrambleWaveRom(const Bytes& plain);

// What the builder plants in the ten system effect tables: element `index`
// of a scalar table, or of record `index` byte `field` (macro presets) or
// big-endian word `field` (pre-LPF, character and EQ records). Each value
// names its table, record and field, within the ranges the recipes expect:
// - master level: 200 + index (element 3, the power-on target, is 203);
// - reverb macro r: character r, pre-LPF (r + 3) % 8, level 60 + r, time
//   40 + 8r, delay feedback 10r, value 6 16 + r, pre-delay 4r, then EEh;
// - chorus macro r: pre-LPF (r + 1) % 8, level 64 + r, feedback 8 + r, delay
//   80 - 4r, rate 3 + r, depth 19 + r, to reverb r, to delay 2r;
// - delay macro r: pre-LPF r % 8, time 97 - r, ratios 1 + 4r and 1 + 6r,
//   levels 127 - r, 3r, 5r, 64 + r, feedback 80 - r, to reverb r, then
//   E0h + byte;
// - pre-LPF i: feedback word i x 1024, gain word 4000h | (4096 - 500i);
// - character r: coefficient words (-1)^w x (2000 + 100w + 10r), positions
//   100k + 7r + 1 for position k (word 20 + k), level code 200 + r;
// - delay time i: 32768 + 100i + i % 7; ratio element i: 10(i + 1) + 3;
// - EQ entry e: gain word 4000h | (4096 + 20(e % 25 - 12)), previous-input
//   word -(1000 + e) in 14 bits, feedback word 2000 + e (low), 2500 + e
//   (high).
// Two words are shared with engine tables, which win: the clearing
// record's level code is element 0 of the pan law, and delay time element
// 0 (never selected) is the send level table's last element.
int64_t systemEffectValue(const gs88::romdir::RomTable& table, int64_t index, int field = 0);

// The insertion effect's curve tables: element i of a byte table holds
// i ^ 0x55, element i of a word table n holds n << 8 | (i ^ 0x55) & 0xFF, so a
// value read back names its element (and a word its table).
int64_t insertionTableValue(int table, int64_t index);
// Plants all 228 in index order. Table 224's last two bytes are table 4, so
// table 4 reads 224's values after this; a test that reads table 4 plants
// it again.
void plantInsertionTables(ControlRom& rom);

// The standard wave ROMs, scrambled once per process.
const std::array<Bytes, 3>& standardWaveRoms();
// The standard control ROM and wave ROMs as the host hands them over.
sc88::Roms standardRoms();
gs88::RomImage standardImage();
// Any control ROM with the standard wave ROMs.
gs88::RomImage imageOf(const ControlRom& rom);
// A blank control ROM with the insertion tables planted, with the standard
// wave ROMs: built once per process.
const gs88::RomImage& insertionTablesImage();

}  // namespace sc88pro_rom
