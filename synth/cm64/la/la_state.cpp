/*
 * Puts the firmware state into its power-on form. reset clears the runtime tables, resetMemory
 * rebuilds parameter memory from ROM defaults, loadTimbreTemp fills each melodic part's timbre
 * temp from its patch temp, and voiceInit rebuilds the free lists and part runtimes. voiceInit
 * must follow resetMemory, as it copies each part's reserve from the system area.
 */
#include "synth/cm64/la/la_state.h"

#include <algorithm>
#include <cstring>

namespace cm64sim {

void LaState::reset(const Cm32lRom& rom) {
  for (PartRuntime& p : parts) p = PartRuntime{};
  for (PartialState& p : partial) p = PartialState{};
  for (NoteSlot& n : note) {
    n.key = n.velocity = n.part = n.flags = n.noSustain = 0;
    n.partials = kNone;
  }
  // slotState is left to voiceInit, which marks every element free.
  for (Element& e : element) e.link = e.back = e.slotConfig = 0;
  resetMemory(rom, false);
  for (int k = 0; k < 8; ++k) loadTimbreTemp(rom, k);
  voiceInit();
}

void LaState::resetMemory(const Cm32lRom& rom, bool keepVolume) {
  for (int k = 0; k < kLaParts; ++k) {
    // Group from bits 6-7 and number from bits 0-5; the rhythm part gets 0.
    const uint8_t timbre = k < 8 ? rom.defaultTimbre[size_t(k)] : 0;
    const uint8_t patch[16] = {uint8_t(timbre >> 6), uint8_t(timbre & 63), 24, 50, 12, 0, 1, 0, 80,
                               rom.defaultPanpot[size_t(k)], 0, 127, 0, 0, 0, 0};
    std::memcpy(patchTemp[k], patch, 16);
  }
  for (uint32_t i = 0; i < kRhythmKeys; ++i) {
    const std::array<uint8_t, 4> entry =
        i < rom.layout[rhythmSetupCount] ? rom.rhythmSetup(i) : std::array<uint8_t, 4>{127, 0, 7, 0};
    std::memcpy(rhythmTemp[i], entry.data(), 4);
  }
  for (int i = 0; i < 128; ++i) {
    const uint8_t patch[8] = {uint8_t(i >> 6), uint8_t(i & 63), 24, 50, 12, 0, 1, 0};
    std::memcpy(patchMemory[i], patch, 8);
  }
  std::memset(timbreMemory, 0, sizeof timbreMemory);
  // Read before the system area is cleared, so keepVolume can restore it.
  const uint8_t volume = system[kMasterVolume];
  std::memset(system, 0, sizeof system);
  system[kMasterTune] = 74;
  system[1] = 0;
  system[2] = 5;
  system[3] = 3;
  for (int k = 0; k < kLaParts; ++k) {
    system[kReserveAt + k] = rom.defaultReserve[size_t(k)];
    system[kChannelAt + k] = uint8_t(k + 1);
  }
  system[kMasterVolume] = keepVolume ? volume : 100;
  appliedVolume = system[kMasterVolume];
  tuneOffset = 0;
}

void LaState::loadTimbreTemp(const Cm32lRom& rom, int part) {
  const int group = patchTemp[part][0];
  const int number = patchTemp[part][1];
  if (group == 2) {
    const uint8_t* source = timbreMemory[number & 63];
    for (int i = 0; i < kTimbreBytes; ++i) {
      // Partial bytes reuse the first partial's maxima: common + kPartialBytes + 3 clamps against
      // common + 3.
      const int j = i < kTimbreCommonBytes ? i : kTimbreCommonBytes + (i - kTimbreCommonBytes) % kPartialBytes;
      timbreTemp[part][i] = std::min(source[i], rom.timbreMax[size_t(j)]);
    }
    return;
  }
  // Group 3 numbers above 63 drop by 64; otherwise the low six bits are used.
  const Timbre t = rom.presetTimbre(group & 3, group == 3 && number > 63 ? number - 64 : number & 63);
  std::memcpy(timbreTemp[part], t.data(), kTimbreBytes);
}

void LaState::voiceInit() {
  const int n = std::clamp(partialCount, 0, kLaPartials);
  freeNotes = 0;
  for (int i = 0; i < n; ++i) {
    note[i].next = uint8_t(i + 1 < n ? i + 1 : kNone);
    note[i].prev = uint8_t(i == 0 ? kNone : i - 1);
  }
  for (Element& e : element) e.slotState = kSlotFree;
  freeCount = uint8_t(n);
  freeHead = 0x80;
  for (int p = 0; p < n; ++p) {
    const int next = 2 * p + 2;
    // Partial 0 links 2, partial 1 links 0x84; bit 7 marks an even partial, and freeHead 0x80 is
    // element 0.
    element[2 * p].link = p + 1 < n ? uint8_t(next | ((p + 1) % 2 == 0 ? 0x80 : 0)) : kNone;
  }
  for (int k = 0; k < kLaParts; ++k) {
    PartRuntime& r = parts[k];
    r.level = 100;
    r.expression = 100;
    r.modulation = 0;
    r.hold = 0;
    r.needed = 0;
    r.active = 0;
    r.used = 0;
    r.noteHead = kNone;
    r.reserve = system[kReserveAt + k];
    r.bend = 0;
    r.rpnLsb = r.rpnMsb = kNone;
  }
}

}  // namespace cm64sim
