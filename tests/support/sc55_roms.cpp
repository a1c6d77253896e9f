/*
 * Builds deterministic synthetic SC-55 dumps from a seed, for tests. A single mt19937 stream first
 * fills both program ROMs with noise, then overwrites them with patch records, sample groups,
 * sample descriptors and the MIDI player tables, in a fixed order of draws. Every later value for
 * a seed therefore depends on that order. `make_playable_rom_pair` then rewrites the same pair
 * into neutral, audible settings, and `expected_content` reads the planted bytes back into the
 * tables an import must yield. The wave ROMs are produced in chip order and scrambled into dump
 * order, and `dumps_of` bundles all five dumps with their hashes.
 */
#include "support/sc55_roms.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "platform/byte_order.h"
#include "platform/sha256.h"
#include "synth/sc55/sc55_patch.h"
#include "synth/sc55/wave_rom_order.h"

namespace sc55_roms {

namespace {

constexpr uint32_t kRom32Size = 32768;
constexpr uint32_t kRom256Size = 262144;
constexpr uint32_t kBank = 0x10000;
// The fourth 64 KiB bank (offset 30000h). Curve pointers are 16-bit offsets into it.
constexpr uint32_t kCurveBank = 3 * kBank;
// Primary records start at the second bank. 224 records of 216 bytes end at 1BCFFh, so the group
// area at 1BD00h follows them directly.
constexpr uint32_t kPrimaryRecords = 0x10000;
constexpr uint32_t kExtraRecords = 0x20000;
constexpr int kGroupNumbers = 288;    // groups 0..287 lie between the records and the samples
constexpr int kSampleNumbers = 1064;  // samples 0..1063 fill the rest of banks 1 and 2

// mt19937 is specified to the bit; the library's distributions are not.
class Random {
 public:
  explicit Random(uint32_t seed) : m_engine(seed) {}
  // Plain modulo keeps the draws identical across standard libraries. n must be nonzero.
  uint32_t below(uint32_t n) { return uint32_t(m_engine() % n); }
  uint8_t byte() { return uint8_t(m_engine()); }
  template <class T>
  void shuffle(std::vector<T>& v) {
    // Fisher–Yates from the top: slot i-1 swaps with a slot drawn below i, so a vector of zero or
    // one element draws nothing.
    for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[below(uint32_t(i))]);
  }
  // n distinct numbers below `range`, ascending.
  std::vector<uint16_t> pick(int n, int range) {
    // Shuffling every number below range and keeping the first n gives n distinct values when n is
    // at most range.
    std::vector<uint16_t> all(range);
    for (int i = 0; i < range; ++i) all[i] = uint16_t(i);
    shuffle(all);
    all.resize(n);
    std::sort(all.begin(), all.end());
    return all;
  }

 private:
  std::mt19937 m_engine;
};

std::string random_name(Random& random) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-&";
  std::string name;
  // Names are 1 to 12 characters, matching the 12 name bytes `patch_record` keeps.
  const uint32_t length = 1 + random.below(12);
  for (uint32_t i = 0; i < length; ++i) {
    // An inner blank now and then; never a trailing one.
    const bool blank = i > 0 && i + 1 < length && random.below(6) == 0;
    // sizeof minus one leaves the terminating NUL out of the draw.
    name += blank ? ' ' : kLetters[random.below(sizeof kLetters - 1)];
  }
  return name;
}

// The zones of one group: 5 to 16 zones with rising upper keys, the last
// reaching key 127 or beyond; the zones after it are never reached.
int plant_zones(Random& random, sc55::SampleBank::Group& group) {
  // Between 5 and 16 zones, since below(12) yields 0..11.
  const int zones = 5 + int(random.below(12));
  // zones - 1 distinct keys below 127, ascending, so the upper keys strictly rise. With 5 zones,
  // for example, keys 10, 40, 80 and 126 could come before a last key of 127..255.
  std::vector<uint16_t> keys = random.pick(zones - 1, 127);
  for (int z = 0; z < zones - 1; ++z) group.upperKeys[z] = uint8_t(keys[z]);
  group.upperKeys[zones - 1] = uint8_t(127 + random.below(129));
  // Upper keys past the last reached zone stay noise.
  for (int z = zones; z < 16; ++z) group.upperKeys[z] = random.byte();
  // All sample numbers start as noise. `make_rom_pair` later overwrites those of every reached
  // zone.
  for (uint8_t& b : group.sampleNumbers) b = random.byte();
  for (uint8_t& b : group.groupParameters) b = random.byte();
  return zones;
}

void set_sample_number(sc55::SampleBank::Group& group, int zone, uint16_t number) {
  // Zone z's sample number is the big-endian word at bytes 2z and 2z+1.
  byte_order::store_be16(&group.sampleNumbers[2 * zone], number);
}

void plant_group(Bytes& rom256, const sc55::SampleBank::Group& group) {
  // A group's ROM bytes are its parameters, then its upper keys, then its sample numbers, written
  // back to back.
  uint8_t* p = &rom256[group_offset(group.number)];
  p = std::copy(group.groupParameters.begin(), group.groupParameters.end(), p);
  p = std::copy(group.upperKeys.begin(), group.upperKeys.end(), p);
  std::copy(group.sampleNumbers.begin(), group.sampleNumbers.end(), p);
}

// --- Reading the tables back, as the ROM layout describes them ------------

uint8_t bank_byte(const Bytes& rom256, uint32_t bank_start, uint32_t address) {
  // The address wraps inside the bank: pointer FFF0h plus 20h reads bank offset 10h, i.e. ROM byte
  // 30010h.
  return rom256[bank_start + address % kBank];
}

sc55::Curve curve_at(const Bytes& rom256, uint16_t pointer) {
  sc55::Curve curve;
  for (uint32_t i = 0; i < 256; ++i) curve[i] = bank_byte(rom256, kCurveBank, pointer + i);
  return curve;
}

sc55::WordCurve word_curve_at(const Bytes& rom256, uint16_t pointer) {
  sc55::WordCurve curve;
  for (uint32_t k = 0; k < 256; ++k) {
    // Entry k is the big-endian word at pointer + 2k, so a word curve spans 512 bytes of the curve
    // bank.
    curve[k] = uint16_t(bank_byte(rom256, kCurveBank, pointer + 2 * k) << 8 |
                        bank_byte(rom256, kCurveBank, pointer + 2 * k + 1));
  }
  return curve;
}

// Reads a big-endian 16-bit pointer at an absolute 256 KiB ROM offset.
uint16_t pointer_at(const Bytes& rom256, uint32_t offset) { return uint16_t(rom256[offset] << 8 | rom256[offset + 1]); }

sc55::Curves curves_through(const Bytes& rom256, uint32_t table) {
  sc55::Curves curves;
  // A table of sixteen pointers (32 bytes) yields sixteen 256-byte curves.
  for (uint32_t i = 0; i < 16; ++i) curves[i] = curve_at(rom256, pointer_at(rom256, table + 2 * i));
  return curves;
}

template <size_t N>
std::array<uint16_t, N> words(const Bytes& rom32, uint32_t offset) {
  std::array<uint16_t, N> out;
  // N big-endian words starting at offset of the 32 KiB ROM.
  for (size_t i = 0; i < N; ++i) out[i] = uint16_t(rom32[offset + 2 * i] << 8 | rom32[offset + 2 * i + 1]);
  return out;
}

// Bytes first..last inclusive.
template <size_t N>
std::array<uint8_t, N> span(const Bytes& rom32, uint32_t first, uint32_t last) {
  std::array<uint8_t, N> out;
  // Guards each first/last pair against the array size: 6B0Fh..6B8Eh, for instance, is exactly 128
  // bytes.
  if (last - first + 1 != N) throw std::logic_error("table span and size disagree");
  std::copy_n(&rom32[first], N, out.begin());
  return out;
}

// At the places `sc55::copySystemDefaults`, `copyRhythmPresets` and
// `copyMelodicPresets` take them from.
void plant_player_tables(Bytes& rom256) {
  const sc55::SystemDefaults defaults = system_defaults();
  // These writes come after the groups and samples in `make_rom_pair`, so they overwrite any noise
  // in these areas.
  std::copy(defaults.bytes.begin(), defaults.bytes.end(), rom256.begin() + 0x3CA00);
  const sc55::RhythmPresetTable rhythm = rhythm_presets();
  // The program map and the 14 sets of 1164 bytes go to 38000h. That is 16424 bytes, ending at
  // 3C027h, below the defaults at 3CA00h.
  std::copy_n(rhythm.bytes.begin(), 128 + 14 * 1164, rom256.begin() + 0x38000);
  // The table's last 128 bytes, behind the sets, live apart at 3D168h.
  std::copy_n(rhythm.bytes.begin() + 128 + 14 * 1164, 128, rom256.begin() + 0x3D168);
  const sc55::MelodicPresetTable melodic = melodic_presets();
  // The melodic words go big-endian from 30000h, the start of the curve bank. 128 banks of 128
  // programs fill 32 KiB.
  for (size_t i = 0; i < melodic.words.size(); ++i) byte_order::store_be16(&rom256[0x30000 + 2 * i], melodic.words[i]);
}

// Where `sc55::ImportEffectsTables` reads them: the level words and the
// macros at the start of the first bank, the reverb records behind the
// pointers at 78h.
void plant_effects_tables(Bytes& rom256, const sc55::EffectsTables& t) {
  constexpr uint32_t kRecords = 0x0400;
  for (uint32_t i = 0; i < 8; ++i) {
    byte_order::store_be16(&rom256[0x0088 + 2 * i], t.reverbInputLevels[i]);
    byte_order::store_be16(&rom256[0x0098 + 2 * i], t.chorusInputLevels[i]);
    // Eight records of 26 words (52 bytes) from 400h, ending at 5A0h, inside the first bank.
    const uint32_t record = kRecords + 52 * i;
    // The pointer table holds each record's 16-bit offset.
    byte_order::store_be16(&rom256[0x0078 + 2 * i], uint16_t(record));
    for (uint32_t w = 0; w < 26; ++w) byte_order::store_be16(&rom256[record + 2 * w], t.reverbRecords[i][w]);
    // Reverb macros are 6 bytes apart from 10h and chorus macros 7 bytes apart from 40h, so the
    // eight of each end at 40h and 78h.
    std::copy(t.reverbMacros[i].begin(), t.reverbMacros[i].end(), rom256.begin() + 0x0010 + 6 * i);
    std::copy(t.chorusMacros[i].begin(), t.chorusMacros[i].end(), rom256.begin() + 0x0040 + 7 * i);
  }
}

}  // namespace

Bytes patch_record(const std::string& name, uint16_t first_group, uint16_t second_group) {
  // Every byte starts at 64. Only the name and the two group words are overwritten.
  Bytes record(SC55PatchTable::kRecordSize, 64);
  std::fill_n(record.begin(), 12, uint8_t(' '));
  // Longer names are cut to 12 bytes; shorter ones keep the blank padding.
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 12), record.begin());
  // The partials begin at bytes 32 and 124, and each one's group number is its big-endian word at
  // partial bytes 2..3.
  byte_order::store_be16(&record[32 + 2], first_group);
  byte_order::store_be16(&record[124 + 2], second_group);
  return record;
}

sc55::SystemDefaults system_defaults() {
  sc55::SystemDefaults d{};
  auto& b = d.bytes;
  // The bytes from 0 to 6; byte 7 is an unused byte set further down.
  const uint8_t master[7] = {0x04, 0x00, 127, 0x54, 0x7F, 0x40, 0x40};
  std::copy(std::begin(master), std::end(master), b.begin());
  const char* name = "GS SYNTH DEFAULT";
  // Exactly 16 characters with no terminator, filling bytes 8..23.
  std::copy_n(name, 16, b.begin() + 8);
  b[24] = 6;
  for (int p = 1; p <= 9; ++p) b[24 + p] = 2;
  b[40] = 0;
  const uint8_t reverb[7] = {4, 4, 0, 64, 64, 0, 0};
  std::copy(std::begin(reverb), std::end(reverb), b.begin() + 42);
  const uint8_t chorus[8] = {2, 0, 64, 8, 80, 3, 19, 0};
  std::copy(std::begin(chorus), std::end(chorus), b.begin() + 50);
  for (int p = 0; p < 16; ++p) {
    // Sixteen 112-byte part blocks from byte 72 end at 1864, where the last 32-byte area begins.
    uint8_t* block = &b[72 + 112 * p];
    block[0] = 0;
    block[1] = p == 6 ? 19 : 0;
    block[2] = 0x7F;
    block[3] = 0xFF;
    // A zero-based channel: part 0 gets 9, parts 1..9 get 0..8, and parts 10..15 keep their own
    // number, skipping 9.
    block[4] = uint8_t(p == 0 ? 9 : p <= 9 ? p - 1 : p);
    block[5] = p == 0 ? 0xB0 : 0x81;
    block[6] = 0x40;
    block[7] = 0x80;
    block[8] = 100;
    block[9] = p == 5 ? 30 : 64;
    block[10] = 64;
    block[11] = 64;
    block[12] = 0;
    block[13] = 127;
    block[14] = 0;
    block[15] = 40;
    std::fill_n(block + 16, 8, 64);
    std::fill_n(block + 26, 12, 64);
    block[38] = 16;
    block[39] = 17;
    // Six controller groups of 12 bytes from block byte 40. Byte 3 of each group (block bytes 43,
    // 55, 67, 79, 91, 103) is never written here.
    for (int g = 0; g < 6; ++g) {
      uint8_t* group = block + 40 + 12 * g;
      // Destinations 0..2 in bytes 0..2, 3..10 in bytes 4..11.
      for (int k = 0; k < 11; ++k) group[k < 3 ? k : k + 1] = (k <= 3 || k == 7) ? 64 : 0;
    }
    // Group 0 byte 5 holds destination k = 4, following the byte mapping above.
    block[40 + 12 * 0 + 5] = 10;  // MOD: LFO1 pitch depth
    block[40 + 12 * 1 + 0] = 66;  // BEND: pitch +2
  }
  // The bytes no setting uses: 7, 41, 49, 58..71 and eight of each part.
  for (size_t i : {7, 41, 49}) b[i] = uint8_t(i);
  // These unused-byte writes run after the part blocks, so they win over anything set before.
  for (size_t i = 58; i <= 71; ++i) b[i] = uint8_t(i);
  for (size_t p = 0; p < 16; ++p)
    for (size_t j : {24, 25, 43, 55, 67, 79, 91, 103}) b[72 + 112 * p + j] = uint8_t((72 + 112 * p + j) % 128);
  // Bytes 1864..1895 get 20h, 21h, … 3Fh.
  for (size_t i = 1864; i < 1896; ++i) b[i] = uint8_t(i - 1864 + 0x20);
  return d;
}

sc55::MelodicPresetTable melodic_presets() {
  sc55::MelodicPresetTable t;
  // Words are indexed bank × 128 + program. Every entry starts empty and only the banks below are
  // filled.
  t.words.fill(0xFFFF);
  for (int p = 0; p < 128; ++p) t.words[p] = uint16_t(p);
  // Written after the loop, so it replaces tone 127.
  t.words[127] = 0x8001;
  // Bank 8 program 5, for example, is word 1029 and plays tone 200 + 2 = 202. Even programs stay
  // empty.
  for (int p = 1; p < 128; p += 2) t.words[8 * 128 + p] = uint16_t(200 + p / 2);
  for (int p = 0; p < 10; ++p) t.words[16 * 128 + p] = uint16_t(224 + p);
  // Bank 127 program 85 plays tone 305.
  for (int p = 0; p < 128; ++p) t.words[127 * 128 + p] = uint16_t(300 + p % 80);
  return t;
}

sc55::RhythmPresetTable rhythm_presets() {
  sc55::RhythmPresetTable t{};
  // The 128-byte program map starts with no set selected, and only the 14 listed programs are then
  // given a set.
  std::fill_n(t.bytes.begin(), 128, uint8_t(0xFF));
  const uint8_t programs[14] = {0, 8, 16, 24, 25, 32, 40, 48, 56, 64, 80, 96, 112, 127};
  for (int s = 0; s < 14; ++s) {
    t.bytes[programs[s]] = uint8_t(s);
    // Set layout: tone words at 0, then 128-byte tables at 256, 384, 512, 640, 768, 896 and 1024,
    // then the 12-byte name at 1152.
    uint8_t* set = &t.bytes[128 + 1164 * size_t(s)];
    for (int k = 0; k < 128; ++k) {
      const bool plays = k >= 27 && k <= 87;
      // Set 0 key 27 plays tone 127. Set 13 key 87 gives (87 + 13) % 120 = 100, so tone 200.
      byte_order::store_be16(set + 2 * k, plays ? uint16_t(100 + (k + s) % 120) : uint16_t(0xFFFF));
      set[256 + k] = 100;
      set[384 + k] = uint8_t(k);
      set[512 + k] = (k == 42 || k == 44 || k == 46) ? 1 : 0;
      set[640 + k] = 64;
      set[768 + k] = 40;
      set[896 + k] = 0;
      set[1024 + k] = uint8_t(0x10 | ((k == 71 || k == 72) ? 0x01 : 0));
    }
    char name[13];
    // "DRUMSET " plus a left-aligned four-wide number is 12 characters; the buffer's 13th byte
    // takes snprintf's NUL, which is not copied.
    std::snprintf(name, sizeof name, "DRUMSET %-4d", s);
    std::copy_n(name, 12, set + 1152);
  }
  // The final 128 bytes, behind the 14 sets, map each index to itself.
  for (int i = 0; i < 128; ++i) t.bytes[128 + 14 * 1164 + i] = uint8_t(i);
  return t;
}

uint32_t group_offset(uint16_t u) {
  // Groups 0..143 lie in bank 1 and 144..287 in bank 2, 60 bytes each from BD00h. Group 143 sits
  // at 1DE84h and ends at 1DEC0h, where the samples begin.
  return u < 144 ? kBank + (0xBD00 + 60u * u) % kBank : 2 * kBank + (0xBD00 + 60u * (u - 144)) % kBank;
}

uint32_t sample_offset(uint16_t o) {
  // Descriptors 0..531 are in bank 1 and 532..1063 in bank 2, 16 bytes each from DEC0h. 532 × 16 =
  // 2140h brings the last one to the bank's end.
  return o < 532 ? kBank + (0xDEC0 + 16u * o) % kBank : 2 * kBank + (0xDEC0 + 16u * (o - 532)) % kBank;
}

RomPair make_rom_pair(uint32_t seed) {
  Random random(seed);
  RomPair pair;
  pair.rom32.resize(kRom32Size);
  pair.rom256.resize(kRom256Size);
  // Noise first: everything not planted below keeps a seeded value.
  for (uint8_t& b : pair.rom32) b = random.byte();
  for (uint8_t& b : pair.rom256) b = random.byte();

  // Groups, each named by at least one partial.
  const std::vector<uint16_t> group_numbers = random.pick(kGroups, kGroupNumbers);
  constexpr int kRecords = 224 + 162;
  // Two group slots per record, 772 in all.
  std::vector<uint16_t> partial_groups(2 * kRecords);
  for (size_t i = 0; i < partial_groups.size(); ++i) {
    // The first 244 slots take each group once, so every group is named by some partial. The rest
    // are empty (FFFFh) one time in eight, otherwise a repeat.
    partial_groups[i] = i < group_numbers.size() ? group_numbers[i]
                        : random.below(8) == 0 ? uint16_t(0xFFFF)
                                               : group_numbers[random.below(kGroups)];
  }
  // The shuffle spreads the guaranteed slots over random records and partials.
  random.shuffle(partial_groups);
  for (int r = 0; r < kRecords; ++r) {
    const Bytes record = patch_record(random_name(random), partial_groups[2 * r], partial_groups[2 * r + 1]);
    // Records 0..223 go to the primary area at 10000h, and the 162 extra ones to 20000h.
    const uint32_t at = r < 224 ? kPrimaryRecords + SC55PatchTable::kRecordSize * r
                                : kExtraRecords + SC55PatchTable::kRecordSize * (r - 224);
    std::copy(record.begin(), record.end(), pair.rom256.begin() + at);
  }

  // Zones, each reached zone playing a planted sample or none.
  const std::vector<uint16_t> sample_numbers = random.pick(kSamples, kSampleNumbers);
  pair.groups.resize(kGroups);
  // Every zone up to and including the first one reaching key 127: at least 5 × 244 = 1220 pairs,
  // more than the 992 samples.
  std::vector<std::pair<int, int>> reached;  // group index, zone
  for (int g = 0; g < kGroups; ++g) {
    pair.groups[g].number = group_numbers[g];
    const int zones = plant_zones(random, pair.groups[g]);
    for (int z = 0; z < zones; ++z) reached.emplace_back(g, z);
  }
  random.shuffle(reached);
  for (size_t i = 0; i < reached.size(); ++i) {
    // The first 992 shuffled zones play each planted sample once. The rest get a number with the
    // top bit set one time in five, else a repeat of a planted sample.
    const uint16_t number = i < sample_numbers.size() ? sample_numbers[i]
                            : random.below(5) == 0    ? uint16_t(0x8000 | random.below(0x8000))
                                                      : sample_numbers[random.below(kSamples)];
    set_sample_number(pair.groups[reached[i].first], reached[i].second, number);
  }
  // Groups are written only after all their zones have sample numbers.
  for (const sc55::SampleBank::Group& group : pair.groups) plant_group(pair.rom256, group);

  // Descriptors: a start in one of the three wave ROMs, an end and loop
  // inside 64 KiB, the other bytes seeded.
  pair.samples.resize(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    sc55::SampleBank::Sample& sample = pair.samples[i];
    sample.number = sample_numbers[i];
    for (uint8_t& b : sample.descriptor) b = random.byte();
    // The 24-bit start at bytes 1..3: a ROM index 0..2 in bits 20..21 and an address below F0000h.
    byte_order::store_be24(&sample.descriptor[1], random.below(3) << 20 | random.below(0xF0000));
    byte_order::store_be16(&sample.descriptor[4], 0);
    // The end lies in 16..FFFFh and the loop at bytes 8..9 below the end, so the loop always
    // starts before the end.
    const uint16_t end = uint16_t(16 + random.below(0xFFF0));
    byte_order::store_be16(&sample.descriptor[6], end);
    byte_order::store_be16(&sample.descriptor[8], uint16_t(random.below(end)));
    std::copy(sample.descriptor.begin(), sample.descriptor.end(), pair.rom256.begin() + sample_offset(sample.number));
  }
  // Planted last so these tables overwrite the noise of bank 3 and the area of the system
  // defaults.
  plant_player_tables(pair.rom256);
  return pair;
}

RomPair make_playable_rom_pair(uint32_t seed) {
  RomPair pair = make_rom_pair(seed);
  Bytes& r32 = pair.rom32;
  Bytes& r256 = pair.rom256;
  auto store_words = [&](uint32_t offset, size_t n, auto&& value) {
    for (size_t i = 0; i < n; ++i) byte_order::store_be16(&r32[offset + 2 * i], uint16_t(value(i)));
  };
  // 16 × i: index 0 gives 0 and index 127 gives 2032.
  store_words(0x6F12, 128, [](size_t i) { return 16 * i; });    // envelope times: index 0 is instant
  // Runs from 254 at index 0 down to 0 at index 127.
  for (uint32_t i = 0; i < 128; ++i) r32[0x6B0F + i] = uint8_t(2 * (127 - i));  // attenuation
  for (uint32_t i = 0; i < 256; ++i) r32[0x6B8F + i] = uint8_t(i);              // level
  // 129 entries: i = 64 gives 63, and i = 128 gives 127.
  for (uint32_t i = 0; i <= 128; ++i) r32[0x6C8F + i] = uint8_t(i * 127 / 128);  // pan
  store_words(0x67C6, 256, [](size_t) { return 256; });         // key-scale factors
  for (uint32_t i = 0; i < 129; ++i) r32[0x69C6 + i] = 0;        // key-level offsets
  r32[0x79F2] = 0;                                               // pitch envelope level of offset 0
  store_words(0x7212, 1, [](size_t) { return 0; });             // LFO filter depth 0
  store_words(0x7312, 1, [](size_t) { return 0; });             // LFO pitch depth 0

  constexpr int kRecords = 224 + 162;
  for (int r = 0; r < kRecords; ++r) {
    // The same record places `make_rom_pair` used, so the names and groups it planted are kept.
    uint8_t* record = &r256[(r < 224 ? kPrimaryRecords + SC55PatchTable::kRecordSize * r
                                     : kExtraRecords + SC55PatchTable::kRecordSize * (r - 224))];
    uint8_t* common = record + 12;
    std::fill_n(common, 20, uint8_t(0));
    common[0] = 127;   // patch level
    common[4] = 0x80;  // LFO1 without delay
    common[6] = 3;     // both partials enabled
    // Keys 125..127 play tone 0 on key 60, nothing, and tone 1 on key 72.
    const uint8_t substitutes[12] = {0, 0, 60, 0, 0xFF, 0xFF, 0, 0, 0, 1, 72, 0};
    std::copy_n(substitutes, 12, common + 8);
    for (uint8_t* partial : {record + 32, record + 124}) {
      // The group words planted by `make_rom_pair` are saved across the fill and put back, keeping
      // every group reachable.
      const uint8_t group[2] = {partial[2], partial[3]};
      std::fill_n(partial, SC55Partial::kSize, uint8_t(0));
      partial[2] = group[0];
      partial[3] = group[1];
      for (int i : {1, 9, 10, 11, 32, 33, 34, 35, 41, 71, 87, 88, 89, 90}) partial[i] = 64;
      for (int i = 18; i <= 22; ++i) partial[i] = 64;
      for (int i = 45; i <= 49; ++i) partial[i] = 64;
      for (int i = 59; i <= 63; ++i) partial[i] = 64;
      partial[6] = 0x80;  // LFO2 without delay
      partial[13] = 74;   // key follow 1.0
      partial[37] = 127;
      partial[39] = 2;  // no filter
      partial[65] = 1;
      partial[66] = partial[67] = partial[68] = partial[69] = 127;
      for (int i = 74; i <= 77; ++i) partial[i] = 127;
      for (int i = 78; i <= 81; ++i) partial[i] = 0x80;  // linear, instant
      partial[82] = 0x80 | 20;                           // release
    }
  }
  for (sc55::SampleBank::Sample& sample : pair.samples) {
    const uint32_t start = byte_order::load_be24(&sample.descriptor[1]);
    // Moves the ROM index up one bit: start 2ABCDEh (index 2) becomes 4ABCDEh, with the 20-bit
    // address unchanged.
    byte_order::store_be24(&sample.descriptor[1], (start >> 20 & 3) << 21 | (start & 0xFFFFF));
    sample.descriptor[0] = 100;
    sample.descriptor[10] = 0;
    sample.descriptor[11] = 60;
    byte_order::store_be16(&sample.descriptor[12], 0);
    byte_order::store_be16(&sample.descriptor[14], 0x0400);
    // The rewritten descriptor replaces the copy in the ROM; the one in `pair.samples` is changed
    // in place too, so `bank.load` sees the same bytes.
    std::copy(sample.descriptor.begin(), sample.descriptor.end(), r256.begin() + sample_offset(sample.number));
  }
  plant_effects_tables(r256, playable_effects_tables());
  return pair;
}

SoundContent expected_content(const RomPair& pair) {
  const Bytes& r32 = pair.rom32;
  const Bytes& r256 = pair.rom256;
  SoundContent c;
  // 224 and 162 records of 216 bytes each, read straight from the primary and extra areas.
  c.primary_records.assign(r256.begin() + kPrimaryRecords, r256.begin() + kPrimaryRecords + 224 * 216);
  c.extra_records.assign(r256.begin() + kExtraRecords, r256.begin() + kExtraRecords + 162 * 216);
  for (uint32_t i = 0; i < 16; ++i) {
    // Sixteen big-endian pointers in the 32 KiB ROM at 111Ah name curves in the 256 KiB ROM's
    // curve bank.
    c.velocity_curves[i] = curve_at(r256, uint16_t(r32[0x111A + 2 * i] << 8 | r32[0x111B + 2 * i]));
  }
  // The bank comes from the planted groups and samples rather than the ROM bytes, and a refusal
  // stops the fixture with a logic_error.
  if (!c.bank.load(pair.groups, pair.samples)) throw std::logic_error("the planted bank is not a bank");

  sc55::OptionalTables& t = c.tables;
  t.envelopeRates = words<128>(r32, 0x6F12);
  t.envelopeLevelTables = {span<128>(r32, 0x6B0F, 0x6B8E), span<256>(r32, 0x6B8F, 0x6C8E)};
  t.envelopeKeyTables = {words<256>(r32, 0x67C6), curves_through(r256, 0x3DC92), curves_through(r256, 0x3DCB2)};
  t.envelopeKeyLevelTables = {span<129>(r32, 0x69C6, 0x6A46), curves_through(r256, 0x3DC72)};
  t.voicePitchRates = words<128>(r32, 0x7A32);
  sc55::PartPitchTables part_pitch{};
  // Index 0 is left value-initialised; only pointers 1..39 are followed.
  for (uint32_t i = 1; i < 40; ++i) part_pitch[i] = word_curve_at(r256, pointer_at(r256, 0x3DD32 + 2 * i));
  t.partPitchTables = part_pitch;
  t.pitchEnvelopeTables = {{words<192>(r32, 0x78C6), words<192>(r32, 0x78DC), words<256>(r32, 0x78F2)},
                           span<256>(r32, 0x79F2, 0x7AF1)};
  t.secondEnvelopePcmTables = {span<256>(r32, 0x7714, 0x7813), words<129>(r32, 0x7612),
                               span<128>(r32, 0x7816, 0x7895)};
  sc55::SecondEnvelopePreparationTables preparation;
  for (uint32_t i = 0; i < 16; ++i) preparation.curves[i] = word_curve_at(r256, pointer_at(r256, 0x3DCD2 + 2 * i));
  preparation.targetTables = {words<192>(r32, 0x74D2), words<192>(r32, 0x74FC), words<256>(r32, 0x7512)};
  preparation.timingKeyCurves = {curves_through(r256, 0x3DCF2), curves_through(r256, 0x3DD12)};
  t.secondEnvelopePreparationTables = preparation;
  t.modulationSteps = words<256>(r32, 0x7012);
  t.modulationPreparationTables = {words<256>(r32, 0x7112), {words<128>(r32, 0x7212), words<128>(r32, 0x7312)}};
  t.spatialCurve = span<129>(r32, 0x6C8F, 0x6D0F);
  t.pitchEnvelopeKeyCurves = {curves_through(r256, 0x3DD42), curves_through(r256, 0x3DD62)};
  return c;
}

Bytes encode(const SoundContent& c) {
  // Passes each record area's pointer and byte count with the curves, bank and optional tables to
  // `sc55::SoundData::encode`.
  return sc55::SoundData::encode(c.primary_records.data(), c.primary_records.size(), c.velocity_curves, c.bank,
                                 c.tables, c.extra_records.data(), c.extra_records.size());
}

Bytes expected_image(const RomPair& pair) { return encode(expected_content(pair)); }

std::unique_ptr<sc55::SoundData> sound_data(const RomPair& pair) {
  const Bytes image = expected_image(pair);
  auto data = std::make_unique<sc55::SoundData>();
  // A null result means `loadEncoded` refused the fixture's own image.
  if (!data->loadEncoded(image.data(), image.size())) return nullptr;
  return data;
}

Bytes chip_wave_rom(uint32_t seed) {
  Random random(seed);
  Bytes rom(1u << 20);
  // In the first 32 KiB, both nibbles of each byte are drawn from 0..10.
  for (size_t i = 0; i < 0x8000; ++i) rom[i] = uint8_t(random.below(11) << 4 | random.below(11));
  for (size_t i = 0x8000; i < rom.size(); ++i) rom[i] = random.byte();
  return rom;
}

Bytes to_dump_order(const Bytes& chip) {
  // Chip address bit k and data bit k come from these dump bits.
  constexpr int kAddressLine[20] = {2, 0, 3, 4, 1, 9, 13, 10, 18, 17, 6, 15, 11, 16, 8, 5, 12, 7, 14, 19};
  constexpr int kDataLine[8] = {2, 0, 4, 5, 7, 6, 3, 1};
  Bytes dump(chip.size());
  // Bit k of the chip address goes to bit kAddressLine[k] of the dump address, and data bits
  // likewise. Each table lists every bit position once, so every dump byte is written exactly once
  // for a 1 MiB input.
  for (uint32_t i = 0; i < chip.size(); ++i) {
    uint32_t address = 0;
    for (int k = 0; k < 20; ++k) address |= (i >> k & 1u) << kAddressLine[k];
    uint8_t value = 0;
    for (int k = 0; k < 8; ++k) value |= uint8_t((chip[i] >> k & 1) << kDataLine[k]);
    dump[address] = value;
  }
  return dump;
}

sc55::rom::Identity identity_of(const RomPair& pair, const std::array<Bytes, 3>& wave_dumps) {
  sc55::rom::Identity identity;
  identity.dumps[0] = sha256::digest(pair.rom32);
  identity.dumps[1] = sha256::digest(pair.rom256);
  for (int i = 0; i < 3; ++i) identity.dumps[2 + i] = sha256::digest(wave_dumps[i]);
  // The image hash covers the encoded sound data, which `expected_image` rebuilds from the pair.
  identity.image = sha256::digest(expected_image(pair));
  return identity;
}

std::array<Bytes, 3> chip_waves(uint32_t seed) {
  std::array<Bytes, 3> waves;
  // Seeds seed×3+1 to seed×3+3, so consecutive seeds get disjoint triples: seed 0 uses 1..3 and
  // seed 1 uses 4..6.
  for (int i = 0; i < 3; ++i) waves[i] = chip_wave_rom(seed * 3 + uint32_t(i) + 1);
  return waves;
}

namespace {

DumpSet dumps_of(RomPair pair, uint32_t seed) {
  DumpSet set;
  set.pair = std::move(pair);
  set.chip_waves = chip_waves(seed);
  std::array<Bytes, 3> dumps;
  for (int i = 0; i < 3; ++i) dumps[i] = to_dump_order(set.chip_waves[i]);
  // Identity is hashed before the dumps are moved into the slots below; the other order would hash
  // moved-from vectors.
  set.identity = identity_of(set.pair, dumps);
  // Slot 0 is the 32 KiB ROM, slot 1 the 256 KiB ROM, and slots 2..4 the wave dumps, all copies of
  // the pair's bytes or the scrambled waves.
  set.roms.slots[0] = set.pair.rom32;
  set.roms.slots[1] = set.pair.rom256;
  for (int i = 0; i < 3; ++i) set.roms.slots[2 + i] = std::move(dumps[i]);
  return set;
}

}  // namespace

DumpSet make_dumps(uint32_t seed) { return dumps_of(make_rom_pair(seed), seed); }
DumpSet make_playable_dumps(uint32_t seed) { return dumps_of(make_playable_rom_pair(seed), seed); }

std::unique_ptr<sc55::ToneGenerator> tone_generator(const std::array<Bytes, 3>& chip_waves, uint32_t voice_limit) {
  return std::make_unique<sc55::ToneGenerator>(chip_waves[0], chip_waves[1], chip_waves[2], voice_limit);
}

sc55::VoiceRenderStart voice_start(const VoiceSetup& setup) {
  sc55::VoiceRenderStart start{};
  // Addresses are cut to 20 bits, the size of one 1 MiB wave ROM.
  start.address = setup.address & 0xFFFFF;
  start.loopAddress = setup.loop & 0xFFFFF;
  start.endAddress = setup.end & 0xFFFFF;
  // Bits 5, 6 and 7 carry started, ping-pong and reverse, and bits 9..11 the bank. Bits 0..4 stay
  // zero for `install_voice` to fill.
  start.flags = uint16_t((setup.started ? 0x20 : 0) | (setup.ping_pong ? 0x40 : 0) | (setup.reverse ? 0x80 : 0) |
                         (setup.bank & 7) << 9);
  start.update.pitch = setup.pitch;
  start.update.ramp0 = setup.ramp0;
  start.update.ramp1 = setup.ramp1;
  start.update.ramp2 = setup.ramp2;
  for (int k = 0; k < 4; ++k) start.update.gains[k] = setup.gains[k];
  start.update.resonance = setup.resonance;
  start.update.flags = uint8_t((setup.report_loop ? 1 : 0) | (setup.highpass ? 2 : 0));
  // No pitch slot until `install_voice` assigns one.
  start.update.pitchSlot = -1;
  return start;
}

void install_voice(sc55::ToneGenerator& generator, uint32_t v, const sc55::VoiceRenderStart& start) {
  // The default pitch slot is the voice's own register, as the voice code sets it.
  sc55::VoiceRenderStart own = start;
  // The low five bits become the voice number modulo 32, with the other flags kept.
  own.flags = uint16_t((own.flags & ~0x1Fu) | (v & 0x1F));
  own.update.pitchSlot = int8_t(v & 0x7F);
  generator.install(v, own);
  // The active mask is split into 32-bit words: voice 37 sets bit 5 of word 1.
  generator.activeVoices[v >> 5] |= 1u << (v & 31);
}

sc55::EffectsTables effects_tables(uint32_t seed) {
  Random random(seed);
  // A level word: two signed coefficients of at most 12/32, so the reverb
  // network stays stable (bits 4-5, the large flag, come with magnitudes of
  // 16 and more, or with negative ones).
  auto level = [&] { return uint16_t((random.below(25) + 244) % 256 << 8 | (random.below(25) + 244) % 256); };
  sc55::EffectsTables t{};
  for (uint16_t& w : t.reverbInputLevels) w = level();
  for (uint16_t& w : t.chorusInputLevels) w = level();
  for (auto& record : t.reverbRecords) {
    // Tap words 0..20 stay below 3F00h; words 21..25 are level words.
    for (int i = 0; i < 21; ++i) record[i] = uint16_t(random.below(0x3F00));
    for (int i = 21; i < 26; ++i) record[i] = level();
  }
  for (auto& macro : t.reverbMacros) {
    macro = {uint8_t(random.below(8)), uint8_t(random.below(8)), uint8_t(random.below(128)),
             uint8_t(random.below(128)), uint8_t(random.below(128)), uint8_t(random.below(128))};
  }
  for (auto& macro : t.chorusMacros) {
    macro = {uint8_t(random.below(8)),   uint8_t(random.below(128)), uint8_t(random.below(128)),
             uint8_t(random.below(128)), uint8_t(random.below(128)), uint8_t(random.below(128)),
             uint8_t(random.below(128))};
  }
  return t;
}

sc55::EffectsTables playable_effects_tables() {
  sc55::EffectsTables t{};
  // Input filters: a pole of 0..7/16 at unit gain.
  for (uint16_t i = 0; i < 8; ++i) {
    // Entry i puts 4i in the high byte: i = 7 gives 1C20h for reverb and 1C18h for chorus.
    t.reverbInputLevels[i] = uint16_t((4 * i) << 8 | 0x20);
    t.chorusInputLevels[i] = uint16_t((4 * i) << 8 | 0x18);
  }
  // Memory words a tap reads (frames behind the clock), in the order the
  // signal passes them: t0..t3 the input cascade, t4..t8 loop A (allpasses
  // t4-t5 and t6-t7), t8..t12 loop B (allpasses t8-t9 and t10-t11).
  constexpr int kSteps[13] = {8, 142, 107, 379, 277, 557, 1733, 443, 1187, 613, 1951, 389, 1307};
  // The output taps, each inside a stretch between two loop taps: the
  // stretch's first tap and how far into it.
  constexpr int kLeft[4][2] = {{5, 400}, {6, 200}, {9, 900}, {11, 500}};
  constexpr int kRight[4][2] = {{5, 1100}, {7, 600}, {9, 1500}, {11, 1000}};
  constexpr int kScalePercent[6] = {35, 50, 65, 80, 100, 45};
  for (int type = 0; type < 8; ++type) {
    std::array<int, 21> tap{};  // t0..t20
    if (type < 6) {
      int at = 0;
      // Taps are running sums of scaled steps, with integer division per step. At 100% (type 4)
      // t0..t5 are 8, 150, 257, 636, 913, 1470; at 35% t0 is 2 and t1 is 51.
      for (int k = 0; k < 13; ++k) tap[k] = at += kSteps[k] * kScalePercent[type] / 100;
      for (int k = 0; k < 4; ++k) {
        // At 100%, left tap t13 is t5 + 400 = 1870. Types 6 and 7 skip this, so t12..t20 stay 0.
        tap[13 + k] = tap[kLeft[k][0]] + kLeft[k][1] * kScalePercent[type] / 100;
        tap[17 + k] = tap[kRight[k][0]] + kRight[k][1] * kScalePercent[type] / 100;
      }
    } else {
      // A delay: the set-up puts the echo taps and t12 behind all of these.
      for (int k = 0; k < 12; ++k) tap[k] = k;
    }
    std::array<uint16_t, 26>& r = t.reverbRecords[size_t(type)];
    // Record word of each tap t0..t20.
    constexpr int kWord[21] = {0, 1, 2, 3, 4, 5, 8, 9, 12, 13, 16, 17, 20, 6, 10, 14, 18, 7, 11, 15, 19};
    // kWord lists each of words 0..20 once, so every tap word of the record is written.
    for (int k = 0; k < 21; ++k) r[size_t(kWord[k])] = uint16_t(tap[size_t(k)]);
    const bool delay = type >= 6;
    // The cascade's stages feed back half their old value; allpass gains
    // +-0.3125 (none in a delay); damping pole 0.5 with a gain of 11/32 or
    // less, so a loop at the largest decay of 4 keeps under 3/4 of its level.
    r[21] = delay ? 0x2020 : 0x2030;
    r[22] = delay ? 0x200F : 0x2020;
    r[23] = delay ? 0x0000 : 0x14EC;
    // Types 0..5 get 2008h..200Bh by type & 3 (types 4 and 5 repeat 2008h and 2009h), and word 25
    // follows one step higher.
    r[24] = delay ? 0x0000 : uint16_t(0x2008 + (type & 3));
    r[25] = uint16_t(0x2009 + (type & 3));
    // Reverb macro byte 0 is the type itself. The delay types 6 and 7 take 40 and 80 in bytes 3
    // and 4.
    t.reverbMacros[size_t(type)] = {uint8_t(type), uint8_t(type % 4), 64, uint8_t(type < 6 ? 64 : 40),
                                    uint8_t(type < 6 ? 0 : 80), 0};
    // Chorus macros vary every byte with the type; type 7, for example, gives 3, 64, 112, 78, 10,
    // 12 and 56.
    t.chorusMacros[size_t(type)] = {uint8_t(type % 4), 64, uint8_t(16 * type), uint8_t(8 + 10 * type),
                                    uint8_t(3 + type), uint8_t(19 - type), uint8_t(8 * type)};
  }
  return t;
}

}  // namespace sc55_roms
