// What the LA part's control firmware keeps in its memory: the parameter
// memory that system exclusive messages address, the runtime state of the
// nine parts, the 64 partials and the note slots, and the lists through
// which partials and note slots are handed out, encoded as the firmware
// encodes them. The routines change this state and append LA32 writes to an
// op buffer; the scheduler decides when those writes reach the chips.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "synth/cm64/la/cm32l_rom.h"
#include "synth/cm64/la/la_op.h"

namespace cm64sim {

inline constexpr int kLaParts = 9;       // parts 1-8 and the rhythm part
inline constexpr int kRhythmPart = 8;
inline constexpr int kLaPartials = 64;   // two LA32 of 32 slots
inline constexpr int kLaElements = 128;  // element = 2 x partial
inline constexpr int kRhythmKeys = 85;   // keys 24..108
inline constexpr uint8_t kNone = 0xFF;   // ends a list or chain
inline constexpr uint8_t kChainStart = 0xFE;  // `back` of a chain's first element

// Slot states of an element.
inline constexpr uint8_t kSlotFree = 0x80;
inline constexpr uint8_t kSlotReleased = 0x40;
inline constexpr uint8_t kSlotSounding = 0x20;

// The writes one firmware routine makes before the scheduler posts them.
struct LaOpBuffer {
  static constexpr uint64_t kCapacity = 1024;
  void append(const LaOp& op) {
    if (count == kCapacity) {
      ++overflows;
      return;
    }
    ops[count++] = op;
  }
  void clear() { count = 0; }

  std::array<LaOp, kCapacity> ops{};
  uint64_t count = 0;
  uint32_t overflows = 0;
};

// The reverb setting as the three port registers hold it: reg0 bits 0-2
// time, bit 3 level bit 0; reg1 bits 0-1 level bits 1-2, bit 2 mode bit 0;
// reg2 bits 1-3 mode bits 1-3.
struct LaReverbRegs {
  uint8_t reg0 = 13, reg1 = 1, reg2 = 0;
};

struct PartRuntime {
  uint8_t level = 0;       // attenuation index
  uint8_t expression = 0;
  uint8_t modulation = 0;
  uint8_t hold = 0;        // last CC 64 value; bit 6 = pedal down
  uint8_t needed = 0;      // partials the last note-on needs
  uint8_t active = 0;      // partials sounding and not released
  uint8_t used = 0;        // partials allocated
  uint8_t noteHead = 0;    // first note slot, kNone = none
  uint8_t reserve = 0;
  uint8_t sustainMode = 0;
  uint8_t nrpnSelected = 0;
  uint8_t spare = 0;
  int16_t bend = 0;        // 4096 per octave
  uint8_t rpnLsb = 0;
  uint8_t rpnMsb = 0;
};

struct PartialState {
  uint8_t structFlags = 0;  // bit 0 PCM; bits 2-3 pan field; bit 5 ring
  uint8_t part = 0;
  uint8_t key = 0;
  uint8_t velocity = 0;
  uint8_t config = 0;       // slot mode byte the partial started with
  uint8_t waveInfo = 0;
  uint8_t waveByte = 0;
  uint16_t basePitch = 0;
  uint8_t tvfDepth = 0;
  uint8_t tvfLevel = 0;
  uint8_t tvfPhase = 0;
  int8_t tvfTimeShift = 0;
  uint8_t tvaBias = 0;
  uint8_t tvaVelocity = 0;
  uint8_t tvaBase = 0;
  uint8_t tvaPhase = 0;
  uint8_t tvaLevel = 0;
  uint8_t tvaRate = 0;
  int8_t tvaTimeShift = 0;
  int16_t pitchVelocity = 0;
  int16_t pitchLevel = 0;
  int16_t pitchTarget = 0;
  uint8_t pitchPhase = 0;
  int16_t lfoOffset = 0;
  int8_t pitchTimeShift = 0;
  int16_t pitchStep = 0;
  uint8_t pitchShift = 0;
  uint16_t pitchDue = 0;    // tick at which the pitch segment ends
  uint8_t noteSlot = 0;
  uint8_t sustainMode = 0;
  const uint8_t* params = nullptr;       // the partial's 58 parameter bytes
  const uint8_t* rhythmEntry = nullptr;  // null for melodic parts
};

struct NoteSlot {
  uint8_t next = 0;
  uint8_t prev = 0;
  uint8_t partials = kNone;  // first element of the partial chain
  uint8_t key = 0;           // bit 7 = released while the pedal was down
  uint8_t velocity = 0;
  uint8_t part = 0;
  uint8_t flags = 0;         // bit 6 = released
  uint8_t noSustain = 0;
};

struct Element {
  uint8_t link = 0;
  uint8_t back = 0;
  uint8_t slotState = 0;
  uint8_t slotConfig = 0;
};

struct LaState {
  int32_t partialCount = 32;
  // Parameter memory in the layout system exclusive messages address.
  uint8_t patchTemp[kLaParts][16];
  uint8_t rhythmTemp[kRhythmKeys][4];
  uint8_t timbreTemp[8][kTimbreBytes];
  uint8_t patchMemory[128][8];
  uint8_t timbreMemory[64][256];
  uint8_t system[24];
  // Runtime tables.
  PartRuntime parts[kLaParts];
  PartialState partial[kLaPartials];
  NoteSlot note[kLaPartials];
  uint8_t freeNotes;
  Element element[kLaElements];
  uint8_t freeHead;
  uint8_t freeCount;
  uint8_t appliedVolume;
  int16_t tuneOffset;

  void reset(const Cm32lRom& rom);
  void resetMemory(const Cm32lRom& rom, bool keepVolume);
  void voiceInit();
  // The part's timbre temp from its patch temp: a memory timbre clamped to
  // the ROM's maxima, else a preset.
  void loadTimbreTemp(const Cm32lRom& rom, int part);

  // Element of a link; links to a pair's first element carry bit 7.
  static int elementOf(uint8_t link) {
    assert((link & 0x7F) < kLaElements);
    return link & 0x7F;
  }
};

// System area offsets.
inline constexpr int kMasterTune = 0;
inline constexpr int kReverbMode = 1;
inline constexpr int kReserveAt = 4;
inline constexpr int kChannelAt = 13;
inline constexpr int kMasterVolume = 22;

// A table entry whose index comes from parameter memory: out-of-range
// values (a ROM with loose maxima, or bytes no real module holds) read the
// last entry instead of memory beyond the table.
template <typename T, size_t N>
T lut(const std::array<T, N>& table, int64_t i) {
  return table[size_t(i < 0 ? 0 : i >= int64_t(N) ? int64_t(N) - 1 : i)];
}

}  // namespace cm64sim
