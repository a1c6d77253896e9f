#include "support/cm64_roms.h"

#include <algorithm>
#include <cstring>

namespace cm64_roms {

using cm64sim::kPartialBytes;
using cm64sim::kTimbreCommonBytes;
using cm64sim::RomLayout;

namespace {

constexpr uint32_t kRomBytes = 65536;

// The structure table of the test ROMs (see kFlagPcm): first partial's flags
// in the low byte, second partial's in the high byte.
constexpr uint16_t structureWord(uint8_t first, uint8_t second) { return uint16_t(first | second << 8); }
constexpr std::array<uint16_t, 13> kStructures = {
    structureWord(0, 0),                    structureWord(0, kFlagRing),
    structureWord(kFlagPcm, 0),             structureWord(kFlagPcm, kFlagRing),
    structureWord(0, kFlagPcm | kFlagRing), structureWord(kFlagPcm, kFlagPcm),
    structureWord(kFlagPcm, kFlagPcm | kFlagRing), structureWord(0, 0),
    structureWord(0, kFlagRing),            structureWord(kFlagPcm, 0),
    structureWord(kFlagPcm, kFlagRing),     structureWord(0, kFlagPcm | kFlagRing),
    structureWord(kFlagPcm, kFlagPcm)};

constexpr uint8_t kDefaultReserve[9] = {3, 10, 6, 4, 3, 0, 0, 0, 6};
constexpr uint8_t kDefaultPanpot[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
constexpr uint8_t kDefaultTimbre[8] = {0, 1, 2, 3, 4, 5, 6, 7};

uint32_t tableEnd(const RomLayout& l) {
  using namespace cm64sim;
  const uint32_t ends[] = {l[timbreBankA] + 128, l[timbreBankB] + 128, l[rhythmTimbreTable] + 2 * l[rhythmTimbreCount],
                           l[pcmTable] + 4 * l[pcmCount], l[rhythmSetupTable] + 4 * l[rhythmSetupCount]};
  return *std::max_element(std::begin(ends), std::end(ends));
}

Bytes patterned(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((uint32_t(i) * 2654435761u + seed) >> 13);
  return b;
}

}  // namespace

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

ControlRom::ControlRom(const RomLayout& l) : layout(l), image(kRomBytes), next_(tableEnd(l)) {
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
  const Bytes zeros(4 * std::max(layout[pcmCount], layout[rhythmSetupCount]), 0);
  put(layout[pcmTable], std::span(zeros).first(4 * layout[pcmCount]));
  put(layout[rhythmSetupTable], std::span(zeros).first(4 * layout[rhythmSetupCount]));
  // Every timbre number starts as one shared silent timbre.
  TimbreSpec blank;
  blank.name = "blank";
  blank.partialOn = 0;
  const uint32_t at = next_;
  setTimbre(0, 0, blank);
  for (int group : {0, 1, 3}) {
    const uint32_t table = layout[group == 0 ? timbreBankA : group == 1 ? timbreBankB : rhythmTimbreTable];
    const uint32_t base = group == 0 ? layout[timbreBankABase] : group == 1 ? layout[timbreBankBBase] : 0;
    const uint32_t count = group == 3 ? layout[rhythmTimbreCount] : 64;
    for (uint32_t n = 0; n < count; ++n) putWord(table + 2 * n, uint16_t(at - base));
  }
}

void ControlRom::put(uint32_t address, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size() && address + i < image.size(); ++i) image[address + i] = bytes[i];
}

void ControlRom::putWord(uint32_t address, uint16_t word) {
  const uint8_t b[2] = {uint8_t(word), uint8_t(word >> 8)};
  put(address, b);
}

void ControlRom::setTimbre(int group, int number, const TimbreSpec& timbre) {
  using namespace cm64sim;
  const bool packed = group == 3 || layout[timbresPacked] != 0;
  const Timbre t = timbre.bytes();
  const uint32_t at = next_;
  put(at, std::span(t).first(kTimbreCommonBytes + kPartialBytes));
  uint32_t end = at + kTimbreCommonBytes + kPartialBytes;
  for (int k = 1; k < 4; ++k) {
    if (packed && !(timbre.partialOn & (1u << k))) continue;  // an off partial is not stored
    put(end, std::span(t).subspan(size_t(kTimbreCommonBytes + k * kPartialBytes), kPartialBytes));
    end += kPartialBytes;
  }
  next_ = end;
  const uint32_t table = layout[group == 0 ? timbreBankA : group == 1 ? timbreBankB : rhythmTimbreTable];
  const uint32_t base = group == 0 ? layout[timbreBankABase] : group == 1 ? layout[timbreBankBBase] : 0;
  putWord(table + 2 * uint32_t(number), uint16_t(at - base));
}

void ControlRom::setPcmEntry(uint32_t index, std::array<uint8_t, 4> entry) {
  put(layout[cm64sim::pcmTable] + 4 * index, entry);
}

void ControlRom::setRhythmSetup(uint32_t index, std::array<uint8_t, 4> setup) {
  put(layout[cm64sim::rhythmSetupTable] + 4 * index, setup);
}

cm64sim::Mt32Version versionFor(const Bytes& image, const RomLayout& layout, const char* name) {
  const std::array<Bytes, 2> chips = interleavedChips(image);
  return {name, cm64sim::sha256(image), {cm64sim::sha256(chips[0]), cm64sim::sha256(chips[1])}, layout};
}

std::array<Bytes, 2> interleavedChips(const Bytes& image) {
  std::array<Bytes, 2> chips;
  for (size_t i = 0; i < image.size(); ++i) chips[i & 1].push_back(image[i]);
  return chips;
}

Bytes laPcmRom(size_t bytes) {
  Bytes rom(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const uint16_t w = pcmWord(uint32_t(i / 2));
    rom[i] = uint8_t(w);
    rom[i + 1] = uint8_t(w >> 8);
  }
  return rom;
}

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
  const size_t base = 0x4000 + size_t(mode) * 0x1000 + size_t(level) * 0x200 + size_t(timeHigh & 1) * 0x100;
  const std::array<uint8_t, 4> b = s.encode();
  std::copy(b.begin(), b.end(), image.begin() + std::ptrdiff_t(base + 4 * size_t(step)));
}

ProgramRom::ProgramRom() : image(patterned(kRomBytes, 0x5A)) {}

void ProgramRom::setDefaults(std::span<const uint8_t> bytes) {
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 0x4894 - 0x4802), image.begin() + 0x4802);
}

void ProgramRom::setDspWord(int index, uint32_t word) {
  const size_t at = 0x9644 + 3 * size_t(index);
  image[at] = uint8_t(word >> 16);
  image[at + 1] = uint8_t(word >> 8);
  image[at + 2] = uint8_t(word);
}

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
  m.cm32lControl = ControlRom(cm64sim::kCm32l).image;
  m.cm32lPcm = laPcmRom();
  ReverbRom reverb;
  m.cm32lReverb = reverb.image;
  reverb.image[0] ^= 1;  // the MT-32's own reverb ROM differs from the CM-32L's
  m.mt32Reverb = reverb.image;
  m.cm32pProgram = ProgramRom().image;
  for (int w = 0; w < 3; ++w) m.waves[size_t(w)] = toDumpOrder(boardWaves(w));
  m.mt32Control = ControlRom(cm64sim::kMt32Versions[0].layout).image;
  m.cards[0] = patterned(131072, 1);
  m.cards[1] = patterned(524288, 2);
  m.cards[2] = patterned(1000, 3);
  m.identity = identityOf(m);
  return m;
}

}  // namespace cm64_roms
