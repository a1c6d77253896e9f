/*
 * Builds synthetic ROM images for the CM-64 tests, and the identity records that hash them.
 * ControlRom fills a 64 KiB image with a pattern and writes the fixed tables. It then stores
 * timbres at cursors that advance through one shared region or through one region per group, each
 * table word pointing at its stored record. ReverbRom and ProgramRom build the reverb steps and
 * the CM-32P program image. makeModule assembles every image into a Module and calls identityOf
 * last. makePcmModule and makeShapedPcmModule rewrite that module's wave and program images, then
 * take the identity again from the final bytes.
 */
#include "support/cm64_roms.h"

#include "synth/cm64/pcm/rcc_tables.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <cstring>
#include <stdexcept>

namespace cm64_roms {

using cm64sim::kPartialBytes;
using cm64sim::kTimbreCommonBytes;
using cm64sim::RomLayout;

namespace {

// The size of every control and program image. It is also where the timbre room ends in packed
// layouts and in bank B.
constexpr uint32_t kRomBytes = 65536;

// The structure table of the test ROMs (see kFlagPcm): first partial's flags
// in the low byte, second partial's in the high byte.
constexpr uint16_t structureWord(uint8_t first, uint8_t second) { return uint16_t(first | second << 8); }
// Thirteen words, one per structure number. The constructor writes them in order into the layout's
// structure-flags table, and presetSpec reads them back by number. Entries 7 to 12 repeat entries
// 0 to 5.
constexpr std::array<uint16_t, 13> kStructures = {
    structureWord(0, 0),                    structureWord(0, kFlagRing),
    structureWord(kFlagPcm, 0),             structureWord(kFlagPcm, kFlagRing),
    structureWord(0, kFlagPcm | kFlagRing), structureWord(kFlagPcm, kFlagPcm),
    structureWord(kFlagPcm, kFlagPcm | kFlagRing), structureWord(0, 0),
    structureWord(0, kFlagRing),            structureWord(kFlagPcm, 0),
    structureWord(kFlagPcm, kFlagRing),     structureWord(0, kFlagPcm | kFlagRing),
    structureWord(kFlagPcm, kFlagPcm)};

const std::array<uint16_t, 13>& structureWords() { return kStructures; }

// The constructor copies these three tables verbatim to the layout's default addresses.
constexpr uint8_t kDefaultReserve[9] = {3, 10, 6, 4, 3, 0, 0, 0, 6};
constexpr uint8_t kDefaultPanpot[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
constexpr uint8_t kDefaultTimbre[8] = {0, 1, 2, 3, 4, 5, 6, 7};

// Groups 0 and 1 use slots 0 and 1 of the cursor and limit arrays; the rhythm group, 3, uses slot
// 2.
int groupIndex(int group) { return group == 3 ? 2 : group; }

// Where the last of the layout's tables ends. Each 64-word bank table counts 128 bytes, each
// rhythm timbre word 2 bytes, and each PCM or rhythm-setup entry 4 bytes. Packed timbres are
// stored from here.
uint32_t tableEnd(const RomLayout& l) {
  using namespace cm64sim;
  const uint32_t ends[] = {l[timbreBankA] + 128, l[timbreBankB] + 128, l[rhythmTimbreTable] + 2 * l[rhythmTimbreCount],
                           l[pcmTable] + 4 * l[pcmCount], l[rhythmSetupTable] + 4 * l[rhythmSetupCount]};
  return *std::max_element(std::begin(ends), std::end(ends));
}

uint16_t le16(const Bytes& image, uint32_t at) { return uint16_t(image[at] | image[at + 1] << 8); }

// A deterministic byte pattern from index and seed, so images built with different seeds differ
// and get different digests.
Bytes patterned(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((uint32_t(i) * 2654435761u + seed) >> 13);
  return b;
}

}  // namespace

// Lays a timbre out as it sits in the ROM. First come ten name bytes, cut or padded with spaces,
// then the two structure bytes, the partial mask and the envelope mode. The four partials follow
// one after another from kTimbreCommonBytes.
cm64sim::Timbre TimbreSpec::bytes() const {
  cm64sim::Timbre t{};
  for (size_t i = 0; i < 10; ++i) t[i] = i < name.size() ? uint8_t(name[i]) : uint8_t(' ');
  t[10] = structure12;
  t[11] = structure34;
  t[12] = partialOn;
  t[13] = envMode;
  for (size_t k = 0; k < 4; ++k) {
    std::copy(partials[k].begin(), partials[k].end(), t.begin() + std::ptrdiff_t(kTimbreCommonBytes + k * kPartialBytes));
  }
  return t;
}

// The timbre with packing applied. Partial 0 is always present, and a partial k that is off takes
// slot k-1's bytes. The loop runs upward, so runs chain: with mask 0b0001, slots 1 to 3 all hold
// partial 0; with 0b0101, slot 1 holds partial 0 and slot 3 holds partial 2.
cm64sim::Timbre TimbreSpec::decoded(bool packed) const {
  cm64sim::Timbre t = bytes();
  if (!packed) return t;
  for (size_t k = 1; k < 4; ++k) {
    if (partialOn & (1u << k)) continue;
    std::copy_n(t.begin() + std::ptrdiff_t(kTimbreCommonBytes + (k - 1) * kPartialBytes), kPartialBytes,
                t.begin() + std::ptrdiff_t(kTimbreCommonBytes + k * kPartialBytes));
  }
  return t;
}

// Groups 0 and 1 are named A and B; any other group is named R. Banks cycle the structure by
// number % 3 and the mask by number % 4; rhythm timbres use the PCM structure with partial 0
// alone. A partial's PCM choice is bit 0 of its byte in the structure word: the low byte for
// partials 0 and 2, the high byte for 1 and 3. Byte 0 holds the number, so no two presets in a
// group are alike. Example: A-5 gets kStructureSynthRing and mask 0b0101.
TimbreSpec presetSpec(int group, int number) {
  static constexpr int kStructures[3] = {kStructurePcm, kStructureSynth, kStructureSynthRing};
  static constexpr uint8_t kPartialsOn[4] = {0b0011, 0b0101, 0b1111, 0b0001};
  const char prefix = group == 0 ? 'A' : group == 1 ? 'B' : 'R';
  TimbreSpec t = timbreOf(std::string(1, prefix) + "-" + std::to_string(number), group == 3 ? kStructurePcm
                                                                                             : kStructures[number % 3]);
  t.partialOn = group == 3 ? 0b0001 : kPartialsOn[number % 4];
  const uint16_t flags = structureWords()[size_t(t.structure12)];
  for (size_t k = 0; k < 4; ++k) {
    Partial& p = t.partials[k];
    makePlayable(p, (k % 2 == 0 ? flags : flags >> 8) & 1);
    p[0] = uint8_t(number);
  }
  return t;
}

std::array<uint8_t, 4> pcmEntryOf(uint32_t index) {
  return {uint8_t(index), uint8_t(index >> 8), uint8_t(index * 7), 0x40};
}

std::array<uint8_t, 4> rhythmSetupOf(uint32_t index) { return {uint8_t(index % 30), 100, 7, 1}; }

// Bytes 0 and 5 are not in the list. Byte 0 stays as the caller left it. Byte 5 keeps its value,
// with the top bit cleared for a PCM partial.
void makePlayable(Partial& p, bool pcm) {
  // Pitch: fine 50, key follow 11 (x1), bend on, pulse width 50.
  const std::pair<int, uint8_t> bytes[] = {
      {1, 50},  {2, 11},  {3, 1},   {4, 0},   {6, 50},  {7, 7},   {8, 2},   {9, 0},   {10, 0},
      {11, 10}, {12, 10}, {13, 10}, {14, 10}, {15, 50}, {16, 50}, {17, 50}, {18, 50}, {19, 50},
      {20, 50}, {21, 0},  {22, 0},  {23, 80}, {24, 0},  {25, 11}, {26, 0},  {27, 0},  {28, 50},
      {29, 0},  {30, 0},  {31, 0},  {32, 5},  {33, 10}, {34, 20}, {35, 30}, {36, 20}, {37, 100},
      {38, 80}, {39, 60}, {40, 50}, {41, 100}, {42, 50}, {43, 0}, {44, 0},  {45, 0},  {46, 0},
      {47, 0},  {48, 0},  {49, 1},  {50, 20}, {51, 30}, {52, 40}, {53, 30}, {54, 100}, {55, 90},
      {56, 80}, {57, 70}};
  for (const auto& [at, value] : bytes) p[size_t(at)] = value;
  if (pcm) p[5] = uint8_t(p[5] & 0x7F);
}

Partial playablePartial(bool pcm) {
  Partial p{};
  makePlayable(p, pcm);
  p[0] = 36;
  p[5] = 1;
  return p;
}

// Byte i of partial k is (k + 1) * 16 + i % 16. Partial 0 cycles through 16 to 31 and partial 3
// through 64 to 79, so each byte shows which slot it came from.
Partial markedPartial(int k) {
  Partial p{};
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t((k + 1) * 16 + int(i % 16));
  return p;
}

TimbreSpec timbreOf(const std::string& name, int structure) {
  TimbreSpec t;
  t.name = name;
  t.structure12 = uint8_t(structure);
  t.structure34 = uint8_t(structure);
  for (int k = 0; k < 4; ++k) t.partials[size_t(k)] = markedPartial(k);
  return t;
}

// The pattern goes in first, so any byte not written later still has known content; the tables
// come next, then the cursors. Packed layouts share one region, from the end of the tables to the
// end of the image. Otherwise bank A runs from its table up to bank B's table, bank B runs from
// its table to the end, and rhythm timbres get 0x0E00 bytes after their table.
ControlRom::ControlRom(const RomLayout& l) : layout(l), image(kRomBytes) {
  using namespace cm64sim;
  for (uint32_t a = 0; a < kRomBytes; ++a) image[a] = patternAt(a);
  const Bytes maxima(72, 0x7F);
  put(layout[timbreMaxAt], maxima);
  put(layout[systemMaxAt], std::span(maxima).first(23));
  put(layout[patchMaxAt], std::span(maxima).first(16));
  put(layout[rhythmMaxAt], std::span(maxima).first(4));
  for (size_t s = 0; s < kStructures.size(); ++s) putWord(layout[structureFlagsAt] + 2 * uint32_t(s), kStructures[s]);
  put(layout[defaultReserveAt], kDefaultReserve);
  put(layout[defaultPanpotAt], kDefaultPanpot);
  put(layout[defaultTimbreAt], kDefaultTimbre);
  // One zero buffer, sized for the larger table, serves both tables.
  const Bytes zeros(4 * std::max(layout[pcmCount], layout[rhythmSetupCount]), 0);
  put(layout[pcmTable], std::span(zeros).first(4 * layout[pcmCount]));
  put(layout[rhythmSetupTable], std::span(zeros).first(4 * layout[rhythmSetupCount]));
  if (layout[timbresPacked]) {
    next_[0] = tableEnd(layout);
    end_[0] = kRomBytes;
  } else {
    next_ = {layout[timbreBankA] + 128, layout[timbreBankB] + 128,
             layout[rhythmTimbreTable] + 2 * layout[rhythmTimbreCount]};
    end_ = {layout[timbreBankB], kRomBytes, layout[rhythmTimbreTable] + 0x0E00};
  }
  // Every timbre number starts as a silent timbre, one per room.
  TimbreSpec blank;
  blank.name = "blank";
  blank.partialOn = 0;
  for (int group : {0, 1, 3}) {
    const uint32_t count = group == 3 ? layout[rhythmTimbreCount] : 64;
    // Bank A always stores its own blank and points every number at it. Unpacked layouts do the
    // same in each group's own region; packed layouts store no further blank.
    if (group == 0 || !layout[timbresPacked]) {
      setTimbre(group, 0, blank);
      const uint32_t table = layout[group == 0 ? timbreBankA : group == 1 ? timbreBankB : rhythmTimbreTable];
      for (uint32_t n = 1; n < count; ++n) putWord(table + 2 * n, le16(image, table));
      continue;
    }
    // One blank for all groups: point the others at bank A's.
    const uint32_t at = layout[timbreBankABase] + le16(image, layout[timbreBankA]);
    const uint32_t table = layout[group == 1 ? timbreBankB : rhythmTimbreTable];
    const uint32_t base = group == 1 ? layout[timbreBankBBase] : 0;
    for (uint32_t n = 0; n < count; ++n) putWord(table + 2 * n, uint16_t(at - base));
  }
}

// Each preset is stored as a new record behind the blanks, which stay in place. If the presets
// outgrow the remaining room, setTimbre throws.
void ControlRom::fillPresets() {
  using namespace cm64sim;
  for (int group : {0, 1}) {
    for (int n = 0; n < 64; ++n) setTimbre(group, n, presetSpec(group, n));
  }
  for (uint32_t n = 0; n < layout[rhythmTimbreCount]; ++n) setTimbre(3, int(n), presetSpec(3, int(n)));
  for (uint32_t i = 0; i < layout[pcmCount]; ++i) setPcmEntry(i, pcmEntryOf(i));
  for (uint32_t i = 0; i < layout[rhythmSetupCount]; ++i) setRhythmSetup(i, rhythmSetupOf(i));
}

uint32_t& ControlRom::cursor(int group) { return next_[size_t(layout[cm64sim::timbresPacked] ? 0 : groupIndex(group))]; }

// Bytes that fall past the end of the image are dropped; the image never grows.
void ControlRom::put(uint32_t address, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size() && address + i < image.size(); ++i) image[address + i] = bytes[i];
}

void ControlRom::putWord(uint32_t address, uint16_t word) {
  const uint8_t b[2] = {uint8_t(word), uint8_t(word >> 8)};
  put(address, b);
}

// The common bytes and partial 0 are always stored. When packed, partials 1 to 3 follow only if
// they are on; rhythm timbres count as packed in every layout. A packed timbre with mask 0b0101
// takes the common part plus two partials. A record that would pass the region's end throws
// std::length_error, and then neither the cursor nor the table word changes. The table word is the
// record's address minus the group's base.
void ControlRom::setTimbre(int group, int number, const TimbreSpec& timbre) {
  using namespace cm64sim;
  const bool packed = group == 3 || layout[timbresPacked] != 0;
  const Timbre t = timbre.bytes();
  uint32_t& next = cursor(group);
  const uint32_t limit = end_[size_t(layout[timbresPacked] ? 0 : groupIndex(group))];
  const uint32_t table = layout[group == 0 ? timbreBankA : group == 1 ? timbreBankB : rhythmTimbreTable];
  const uint32_t base = group == 0 ? layout[timbreBankABase] : group == 1 ? layout[timbreBankBBase] : 0;
  const uint32_t at = next;
  put(at, std::span(t).first(kTimbreCommonBytes + kPartialBytes));
  uint32_t end = at + kTimbreCommonBytes + kPartialBytes;
  for (int k = 1; k < 4; ++k) {
    if (packed && !(timbre.partialOn & (1u << k))) continue;  // an off partial is not stored
    put(end, std::span(t).subspan(size_t(kTimbreCommonBytes + k * kPartialBytes), kPartialBytes));
    end += kPartialBytes;
  }
  if (end > limit) throw std::length_error("cm64_roms: no room left for another timbre");
  next = end;
  putWord(table + 2 * uint32_t(number), uint16_t(at - base));
}

// `table` writes bytes through a 256-byte buffer, and `words` writes little-endian 16-bit words.
// Worked values: level attenuation runs from 75 at index 0 down to 0 at 100. Key-follow index 3
// scales by 0 and index 11 by 8192. Coarse pitch 36 and fine pitch 50 both give 0. Pan index 14
// gives 0x7777.
void ControlRom::setPlayableTables() {
  using namespace cm64sim;
  Bytes b(256);
  auto table = [&](uint32_t at, size_t n, auto value) {
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(value(int(i)));
    put(at, std::span(b).first(n));
  };
  auto words = [&](uint32_t at, size_t n, auto value) {
    for (size_t i = 0; i < n; ++i) putWord(at + 2 * uint32_t(i), uint16_t(value(int(i))));
  };
  table(0x1471, 101, [](int i) { return (100 - i) * 3 / 4; });  // levelAtten
  // Skipped when it shares levelAtten's address, since writing it would overwrite the curve just
  // set.
  if (layout[masterAttenAt] != 0x1471) table(layout[masterAttenAt], 101, [](int i) { return (100 - i) / 2; });
  if (layout[volumeDutyAt]) table(layout[volumeDutyAt], 101, [](int i) { return (100 - i) * 2; });
  table(0x128C, 101, [](int i) { return i * 255 / 100; });        // pulseWidthBase
  table(0x1371, 256, [](int i) { return std::min(127, 60 + i / 4); });  // rampRate
  table(0x12F1, 128, [](int i) { return i * 100 / 127; });        // ccCurve
  if (layout[reverbSwitchBitsAt]) table(layout[reverbSwitchBitsAt], 8, [](int i) { return i == 0 ? 0x98 : 0x90; });
  words(layout[panBitsAt], 15, [](int i) { const int c = i / 2; return c | c << 4 | c << 8 | c << 12; });
  table(layout[keyFollowIndexAt], 17, [](int i) { return i; });
  words(layout[keyFollowScaleAt], 17, [](int i) { return (i - 3) * 8192 / 8; });
  table(layout[tvfBiasScaleAt], 15, [](int i) { return i * 4; });
  table(layout[tvaBiasScaleAt], 13, [](int i) { return i * 4; });
  table(layout[partialCountByMuteAt], 16, [](int i) { return std::popcount(unsigned(i)); });
  words(layout[semitonePitchAt], 12, [](int i) { return i * 4096 / 12; });
  words(layout[pitchEnvTimeAt], 8, [](int i) { return 4096 + 512 * i; });
  words(0x1100, 97, [](int i) { return (i - 36) * 4096 / 12; });  // coarsePitch
  words(0x11C2, 101, [](int i) { return (i - 50) * 4096 / 1200; });  // finePitch
}

void ControlRom::setPcmEntry(uint32_t index, std::array<uint8_t, 4> entry) {
  put(layout[cm64sim::pcmTable] + 4 * index, entry);
}

void ControlRom::setRhythmSetup(uint32_t index, std::array<uint8_t, 4> setup) {
  put(layout[cm64sim::rhythmSetupTable] + 4 * index, setup);
}

// The version row: the name, the digest of the whole image, the digests of its two interleaved
// chips, and the layout.
cm64sim::Mt32Version versionFor(const Bytes& image, const RomLayout& layout, const char* name) {
  const std::array<Bytes, 2> chips = interleavedChips(image);
  return {name, cm64sim::sha256(image), {cm64sim::sha256(chips[0]), cm64sim::sha256(chips[1])}, layout};
}

// Even offsets go to chip 0 and odd offsets to chip 1, so a 64 KiB image gives two 32 KiB chips.
std::array<Bytes, 2> interleavedChips(const Bytes& image) {
  std::array<Bytes, 2> chips;
  for (size_t i = 0; i < image.size(); ++i) chips[i & 1].push_back(image[i]);
  return chips;
}

// Each word from pcmWord(i) is stored little-endian. With an odd size, the last byte stays zero.
Bytes laPcmRom(size_t bytes) {
  Bytes rom(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const uint16_t w = pcmWord(uint32_t(i / 2));
    rom[i] = uint8_t(w);
    rom[i + 1] = uint8_t(w >> 8);
  }
  return rom;
}

// Address bits 0-7 go to byte 0, and bits 8-13 to the low six bits of byte 2. Bit 0 of add1 and of
// add2 go to bits 7 and 6 of byte 2. Bits 1-3 of add1 go to bits 5-7 of byte 1, and bits 1-3 of
// add2 to bits 5-7 of byte 3.
std::array<uint8_t, 4> ReverbStep::encode() const {
  std::array<uint8_t, 4> b{};
  b[0] = uint8_t(address);
  b[2] = uint8_t((address >> 8) & 0x3F);
  b[1] = uint8_t((fromInput ? 1 : 0) | (read ? 2 : 0) | (noAccess ? 4 : 0) | (negate1 ? 8 : 0) | (keep1 ? 16 : 0) |
                 ((add1 >> 1) & 7) << 5);
  b[2] = uint8_t(b[2] | (add1 & 1) << 7 | (add2 & 1) << 6);
  b[3] = uint8_t((negate2 ? 8 : 0) | (keep2 ? 16 : 0) | ((add2 >> 1) & 7) << 5);
  return b;
}

// All 4 modes × 8 levels × 2 time halves get the same 64-step program: step 0 writes the input,
// and steps 1 to 63 touch no memory.
ReverbRom::ReverbRom() : image(32768, 0) {
  ReverbStep idle;
  idle.noAccess = true;
  ReverbStep writeInput;
  writeInput.read = false;
  writeInput.fromInput = true;
  for (int mode = 0; mode < 4; ++mode) {
    for (int level = 0; level < 8; ++level) {
      for (int timeHigh = 0; timeHigh < 2; ++timeHigh) {
        for (int step = 0; step < 64; ++step) setStep(mode, level, timeHigh, step, step == 0 ? writeInput : idle);
      }
    }
  }
}

void ReverbRom::setStep(int mode, int level, int timeHigh, int step, const ReverbStep& s) {
  // Mode 0, level 3, half 1, step 2 gives 0x4000 + 0x600 + 0x100 + 8 = 0x4708. The last step of
  // mode 3, level 7, half 1 ends at 0x8000, the end of the image.
  const size_t base = 0x4000 + size_t(mode) * 0x1000 + size_t(level) * 0x200 + size_t(timeHigh & 1) * 0x100;
  const std::array<uint8_t, 4> b = s.encode();
  std::copy(b.begin(), b.end(), image.begin() + std::ptrdiff_t(base + 4 * size_t(step)));
}

// Replaces only the program for mode 0, level 3, time half 1. The tap reads `delay` words below
// the write at 2000, modulo 16384: a delay of 100 reads 1900, and a delay of 3000 reads 15384.
ReverbRom echoReverbRom(uint16_t delay) {
  auto at = [](uint16_t address, bool read) {
    ReverbStep s;
    s.address = address;
    s.read = read;
    return s;
  };
  ReverbStep input = at(5000, false);
  input.fromInput = true;
  input.add2 = 0x0F;  // A = the input node, fed back into the register
  ReverbStep tap = at(uint16_t((2000 - delay) & 0x3FFF), true);
  tap.keep1 = tap.keep2 = true;
  ReverbStep half;
  half.noAccess = true;
  half.keep1 = half.keep2 = true;
  half.add1 = 0x0F;  // A += tap / 2
  ReverbStep write = at(2000, false);
  write.keep1 = write.keep2 = true;
  const ReverbStep steps[] = {input, tap, half, write};
  ReverbRom rom;
  for (int p = 0; p < 64; ++p) {
    ReverbStep hold;
    hold.noAccess = true;
    hold.keep1 = hold.keep2 = true;
    rom.setStep(0, 3, 1, p, p < 4 ? steps[p] : hold);
  }
  return rom;
}

ProgramRom::ProgramRom() : image(patterned(kRomBytes, 0x5A)) {}

void ProgramRom::setDefaults(std::span<const uint8_t> bytes) {
  // At most 0x92 bytes, the span from 0x4802 to 0x4894; longer input is cut off.
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 0x4894 - 0x4802), image.begin() + 0x4802);
}

// Three bytes per word, high byte first; bits above 23 are dropped. The 256 words run from 0x9644
// up to 0x9944.
void ProgramRom::setDspWord(int index, uint32_t word) {
  const size_t at = 0x9644 + 3 * size_t(index);
  image[at] = uint8_t(word >> 16);
  image[at + 1] = uint8_t(word >> 8);
  image[at + 2] = uint8_t(word);
}

// Moves each board byte to a new address and permutes its bits. Each table uses every bit number
// once, so the mapping is one-to-one. Board address 2 lands at dump address 32, and board byte
// 0x01 becomes 0x40. The board may hold at most 2^19 bytes; beyond that, dump addresses would fall
// outside the buffer.
Bytes toDumpOrder(std::span<const uint8_t> board) {
  // Board address bit k is carried by dump address bit kWave19[k]; board
  // data bit k by dump data bit kDataLines[k].
  constexpr uint8_t kAddress[19] = {0, 5, 4, 6, 1, 2, 3, 8, 10, 13, 9, 7, 11, 12, 16, 14, 15, 17, 18};
  constexpr uint8_t kData[8] = {6, 4, 0, 5, 3, 7, 2, 1};
  Bytes dump(board.size());
  for (uint32_t i = 0; i < board.size(); ++i) {
    uint32_t s = 0;
    for (int k = 0; k < 19; ++k) s |= ((i >> k) & 1u) << kAddress[k];
    uint8_t d = 0;
    for (int k = 0; k < 8; ++k) d = uint8_t(d | ((board[i] >> k) & 1u) << kData[k]);
    dump[s] = d;
  }
  return dump;
}

Bytes boardWaves(int rom) {
  Bytes b(524288);
  for (uint32_t i = 0; i < b.size(); ++i) b[i] = waveByte(rom, i);
  return b;
}

// CM-64 falls through, so it takes the CM-32L ROMs on top of its CM-32P ones. The MT-32 takes the
// first 512 KiB of the CM-32L PCM image. Any other model gets an empty set.
cm64sim::RomSet Module::set(cm64sim::SynthModel model) const {
  using namespace cm64sim;
  RomSet s;
  switch (model) {
    case SynthModel::Cm64:
      s[Cm32pProgramRom] = cm32pProgram;
      s[Cm32pWaveIc18] = waves[0];
      s[Cm32pWaveIc19] = waves[1];
      s[Cm32pWaveIc20] = waves[2];
      [[fallthrough]];
    case SynthModel::Cm32l:
      s[Cm32lControlRom] = cm32lControl;
      s[Cm32lPcmRom] = cm32lPcm;
      s[Cm32lReverbRom] = cm32lReverb;
      break;
    case SynthModel::Mt32:
      s[Mt32ControlRom] = mt32Control;
      s[Mt32PcmRom].assign(cm32lPcm.begin(), cm32lPcm.begin() + 524288);
      s[Mt32ReverbRom] = mt32Reverb;
      break;
    default: break;
  }
  return s;
}

namespace {

// Control ROMs of the five MT-32 version rows; row 0 is the module's.
std::array<Bytes, 5> mt32Controls(const Bytes& row0) {
  std::array<Bytes, 5> roms;
  roms[0] = row0;
  for (int v = 1; v < 5; ++v) {
    ControlRom rom(cm64sim::kMt32Versions[size_t(v)].layout);
    rom.image[0xFFFF] = uint8_t(v);  // apart from the other versions in any case
    roms[size_t(v)] = rom.image;
  }
  return roms;
}

}  // namespace

// Slots 0 to 11 hold the fixed ROMs. The PCM image appears whole, by its first and last 512 KiB as
// pair 1, and by the two quarters of its first half as pair 0. MT-32 version v fills slots 12 + 3v
// to 14 + 3v: its whole control image, then its even and odd chips as pair 2 + v. Card slots
// beyond the module's cards get digests of small distinct patterns.
cm64sim::RomIdentity identityOf(const Module& m) {
  using namespace cm64sim;
  using cm64sim::kWhole;
  RomIdentity id{};
  const std::span<const uint8_t> pcm(m.cm32lPcm);
  const std::span<const uint8_t> firstHalf = pcm.first(524288);
  auto whole = [](std::span<const uint8_t> b, int role) { return KnownRom{cm64sim::sha256(b), role, kWhole, 0}; };
  auto piece = [](std::span<const uint8_t> b, int role, int pair, int half) {
    return KnownRom{cm64sim::sha256(b), role, uint8_t(pair), uint8_t(half)};
  };
  id.roms[0] = whole(m.cm32lControl, Cm32lControlRom);
  id.roms[1] = whole(m.cm32lReverb, Cm32lReverbRom);
  id.roms[2] = piece(firstHalf, Cm32lPcmRom, 1, 0);
  id.roms[3] = piece(pcm.last(524288), Cm32lPcmRom, 1, 1);
  id.roms[4] = whole(pcm, Cm32lPcmRom);
  id.roms[5] = whole(m.cm32pProgram, Cm32pProgramRom);
  id.roms[6] = whole(m.waves[0], Cm32pWaveIc18);
  id.roms[7] = whole(m.waves[1], Cm32pWaveIc19);
  id.roms[8] = whole(m.waves[2], Cm32pWaveIc20);
  id.roms[9] = piece(firstHalf.first(262144), Cm32lPcmRom, 0, 0);
  id.roms[10] = piece(firstHalf.last(262144), Cm32lPcmRom, 0, 1);
  id.roms[11] = whole(m.mt32Reverb, Mt32ReverbRom);
  const std::array<Bytes, 5> controls = mt32Controls(m.mt32Control);
  for (int v = 0; v < 5; ++v) {
    const Mt32Version row = versionFor(controls[size_t(v)], kMt32Versions[size_t(v)].layout,
                                       kMt32Versions[size_t(v)].name);
    id.mt32Versions[size_t(v)] = row;
    const size_t at = 12 + 3 * size_t(v);
    id.roms[at] = KnownRom{row.digest, Mt32ControlRom, kWhole, 0};
    id.roms[at + 1] = KnownRom{row.halfDigests[0], Mt32ControlRom, uint8_t(2 + v), 0};
    id.roms[at + 2] = KnownRom{row.halfDigests[1], Mt32ControlRom, uint8_t(2 + v), 1};
  }
  for (size_t c = 0; c < id.cards.size(); ++c) {
    id.cards[c] = c < m.cards.size() ? cm64sim::sha256(m.cards[c]) : cm64sim::sha256(patterned(100 + c, uint32_t(c)));
  }
  return id;
}

Module makeModule() {
  Module m;
  ControlRom cm32l(cm64sim::kCm32l);
  cm32l.setPlayableTables();
  cm32l.fillPresets();
  m.cm32lControl = cm32l.image;
  m.cm32lPcm = laPcmRom();
  ReverbRom reverb;
  m.cm32lReverb = reverb.image;
  reverb.image[0] ^= 1;  // the MT-32's own reverb ROM differs from the CM-32L's
  // The CM-32L copy was taken before the flip, so only the MT-32 image differs.
  m.mt32Reverb = reverb.image;
  m.cm32pProgram = ProgramRom().image;
  for (int w = 0; w < 3; ++w) m.waves[size_t(w)] = toDumpOrder(boardWaves(w));
  ControlRom mt32(cm64sim::kMt32Versions[0].layout);
  mt32.setPlayableTables();
  mt32.fillPresets();
  m.mt32Control = mt32.image;
  m.cards[0] = patterned(131072, 1);
  m.cards[1] = patterned(524288, 2);
  m.cards[2] = patterned(1000, 3);
  m.identity = identityOf(m);
  return m;
}

// Names read "TONE nnn  " with n in three digits, so 42 gives "TONE 042  "; the record numbered
// `blank` is all spaces. The loop stops at the first name that would run past the board's end.
// Only the ten name bytes are written.
void putToneRecords(Bytes& board, int count, int blank) {
  for (int n = 0; n < count; ++n) {
    const size_t at = kToneRecords + kToneBytes * size_t(n);
    if (at + 10 > board.size()) break;
    char name[11] = "TONE 000  ";
    name[5] = char('0' + n / 100 % 10);
    name[6] = char('0' + n / 10 % 10);
    name[7] = char('0' + n % 10);
    for (size_t k = 0; k < 10; ++k) board[at + k] = n == blank ? uint8_t(' ') : uint8_t(name[k]);
  }
}

std::array<uint32_t, 256> voicesToOutputs() {
  // The coefficient goes in bits 0-7 and the register in bits 9-13; every step not set below stays
  // a zero word.
  auto word = [](int coefficient, int reg) { return uint32_t(coefficient & 0xFF) | uint32_t(reg & 31) << 9; };
  std::array<uint32_t, 256> w{};
  // Register 1 starts each frame as voice 31's term of the frame before;
  // the first legs of voices 0-2 add theirs.
  w[0] = word(0, 1);
  w[254] = word(8, 31);
  w[4] = word(8, 1);
  w[6] = word(0, 1);
  w[12] = word(8, 1);
  w[14] = word(0, 1);
  w[21] = word(8, 1);
  w[23] = word(0, 1);
  w[25] = word(0, 1);  // output 0 reads register 1
  w[90] = word(0, 1);  // output 2 reads register 1
  return w;
}

// Sets a coefficient, shift and register for each step, then packs each word. The coefficient goes
// in bits 0-7 as two's complement, bit 8 is set for shift 4, the register goes in bits 9-13, and
// one tap nibble in bits 14-17. The shape's rules go in after the voice and network values, so
// they win.
std::array<uint32_t, 256> shapedReverb() {
  namespace rcc = cm64sim::pcm::rcc;
  std::array<int, 256> coef{}, shift{}, reg{};
  // Voices: unit gain (coefficient 8, shift 0), leg 1 into register 6
  // (left, and into the delay network), leg 2 into register 5 (right, and
  // into the network).
  for (int v = 0; v < 32; ++v) {
    if (!rcc::hasLegs(v)) continue;
    for (int l = 0; l < 2; ++l) {
      const rcc::Leg& leg = rcc::kLegs[size_t(v)][size_t(l)];
      reg[leg.read] = reg[leg.write] = l == 0 ? 6 : 5;
      coef[leg.coef] = 8;
    }
  }
  reg[0] = reg[254] = 16;
  reg[1] = reg[255] = 18;
  coef[254] = coef[255] = 8;
  // The delay network and the side chain: small gains, alternating signs.
  const int network[] = {7,  11, 15, 18, 20,  26,  27,  31,  35,  38,  40,  44,  46,  50,  56,  57,  63, 65,
                         67, 79, 82, 84, 93,  95,  98,  107, 112, 115, 117, 120, 123, 138, 141, 148, 152, 200, 212};
  int i = 0;
  for (int k : network) {
    // The sign alternates and the size cycles through 12, 17, 22, 27 and 32, giving +12, -17, +22,
    // -27, +32, -12 and so on; -17 is stored as the byte 0xEF.
    coef[size_t(k)] = (i % 2 ? -1 : 1) * (12 + 5 * (i % 5));
    shift[size_t(k)] = 4;
    ++i;
  }
  for (int k : {18, 38, 115}) coef[size_t(k)] = 3;  // shift 0: a gain of 3/8
  // The shape's own rules last: required registers, zero coefficients,
  // fixed gains and shifts.
  const rcc::Shape& shape = rcc::kShapes[0];
  for (int k = 0; k < 256; ++k) {
    const rcc::ShapeStep& row = shape.steps[size_t(k)];
    if (row.reg >= 0) reg[size_t(k)] = row.reg;
    if (row.zeroCoef) coef[size_t(k)] = 0;
    if (row.gain == rcc::Gain::Negate) coef[size_t(k)] = -128, shift[size_t(k)] = 4;
    if (row.gain == rcc::Gain::Unit) coef[size_t(k)] = 8, shift[size_t(k)] = 0;
    if (row.shift >= 0) shift[size_t(k)] = row.shift;
  }
  std::array<uint16_t, 64> taps{};
  // Tap j is 0x100j + 0x20, and steps 4j to 4j + 3 carry its four nibbles, high first; tap 1,
  // 0x120, gives nibbles 0, 1, 2, 0. Taps 13, 28, 43 and 44 are then set equal to tap 53, 0x3520.
  for (int j = 0; j < 64; ++j) taps[size_t(j)] = uint16_t(0x100 * j + 0x20);
  for (int j : {13, 28, 43, 44}) taps[size_t(j)] = taps[53];
  std::array<uint32_t, 256> w{};
  for (int k = 0; k < 256; ++k) {
    const uint32_t nibble = (taps[size_t(k / 4)] >> (12 - 4 * (k % 4))) & 0xF;
    w[size_t(k)] = uint32_t(coef[size_t(k)] & 0xFF) | (shift[size_t(k)] == 4 ? 0x100u : 0u) |
                   uint32_t(reg[size_t(k)] & 31) << 9 | nibble << 14;
  }
  return w;
}

// Wave ROM 0 gets the tone records, the playing tones and the fixture sample before it is
// reordered into dump order. The other wave ROMs stay as makeModule built them.
Module makePcmModule() {
  Module m = makeModule();
  Bytes board = boardWaves(0);
  putToneRecords(board, kFixtureTones, kBlankTone);
  putPlayingTones(board);
  for (uint32_t i = 0; i < kSampleBytes; ++i) board[kSampleAt + i] = sampleByte(i);
  m.waves[0] = toDumpOrder(board);
  ProgramRom program;
  // Every part plays an internal tone: part p tone p, on channel
  // kPcmChannel + p; no partial reserve beyond the first part's; no reverb.
  Bytes defaults(program.image.begin() + 0x4802, program.image.begin() + 0x4894);
  const uint8_t system[17] = {64, 0, 0, 0, 4, 0, 0, 0, 0, 0, 10, 11, 12, 13, 14, 15, 100};
  std::copy_n(system, 17, defaults.begin());
  // 0x14 + 6 × 21 = 0x92, so the six patches fill the default area to its end.
  for (size_t p = 0; p < 6; ++p) putPlayingPatch(defaults, 0x14 + 21 * p, uint8_t(p));
  program.setDefaults(defaults);
  putControlTables(program.image);
  const std::array<uint32_t, 256> dsp = voicesToOutputs();
  for (int k = 0; k < 256; ++k) program.setDspWord(k, dsp[size_t(k)]);
  m.cm32pProgram = program.image;
  // The wave and program images have changed, so the identity is taken again.
  m.identity = identityOf(m);
  return m;
}

Module makeShapedPcmModule() {
  Module m = makePcmModule();
  ProgramRom program;
  program.image = m.cm32pProgram;
  const std::array<uint32_t, 256> dsp = shapedReverb();
  // The fixture's note-ons and reverb reloads write their routing, send
  // and level words to step 195, a voice leg here: step 30, which no part
  // of the program reads, takes them instead.
  for (uint32_t at : {0x653Au, 0x9994u, 0x99B5u}) std::fill_n(program.image.begin() + at, 31, uint8_t(30));
  // Completes the 33- and 34-byte runs that putControlTables filled with 195 in these two tables;
  // the 31 bytes written above cover only their start.
  std::fill_n(program.image.begin() + 0x9994 + 31, 2, uint8_t(30));
  std::fill_n(program.image.begin() + 0x99B5 + 31, 3, uint8_t(30));
  std::fill_n(program.image.begin() + 0x9581, 6 * 32, uint8_t(30));
  for (int k = 0; k < 256; ++k) program.setDspWord(k, dsp[size_t(k)]);
  // A reverb reload first sets taps 0-39 from the clear table: the
  // program's own taps, so that they stay apart.
  for (int j = 0; j < 40; ++j) {
    uint16_t tap = 0;
    for (int i = 0; i < 4; ++i) tap = uint16_t(tap << 4 | ((dsp[size_t(4 * j + i)] >> 14) & 0xF));
    program.image[0x9944 + 2 * size_t(j)] = uint8_t(tap);
    program.image[0x9944 + 2 * size_t(j) + 1] = uint8_t(tap >> 8);
  }
  m.cm32pProgram = program.image;
  m.identity = identityOf(m);
  return m;
}

}  // namespace cm64_roms
