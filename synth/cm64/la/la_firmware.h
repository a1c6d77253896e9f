// The LA control firmware's routines as functions over its state: each
// changes LaState and appends the LA32 writes the firmware would make to
// the op buffer; none of them knows about time, which the scheduler charges.
#pragma once

#include <cstdint>
#include <span>

#include "synth/cm64/la/la_state.h"

namespace cm64sim {

// Release timing of one routine, packed: bits 0-15 tick (CPU time >> 11),
// bits 16-26 the time within the tick, bits 32-47 the step (391 units),
// bits 48-63 releases already counted. The k-th partial a routine releases
// gets the tick its step puts it in.
struct ReleaseClock {
  uint64_t packed = 0;
  ReleaseClock() = default;
  explicit ReleaseClock(uint64_t t) : packed(((t >> 11) & 0xFFFF) | (t & 2047) << 16 | uint64_t(391) << 32) {}
  uint16_t tick() const { return uint16_t(packed); }
  uint32_t subTick() const { return uint32_t(packed >> 16) & 2047; }
  uint32_t step() const { return uint32_t(packed >> 32) & 0xFFFF; }
  uint32_t released() const { return uint32_t(packed >> 48); }
  uint16_t releaseTick(uint32_t k) const {
    return uint16_t(tick() + ((subTick() + uint64_t(step()) * (released() + k)) >> 11));
  }
};

struct NoteOnJob {
  uint8_t part = 0;
  uint8_t key = 0;
  uint8_t velocity = 0;
  uint8_t stage = 2;
  uint8_t waitSlot = kNone;
  const uint8_t* timbre = nullptr;
  const uint8_t* rhythmEntry = nullptr;
  ReleaseClock clock;
  uint8_t allocated = 0;
};

// The pitch pass's path: flags in bits 0-8, zero-time segments skipped in
// bits 16-23.
using TvpPath = uint32_t;

struct SysexResult {
  uint64_t first = 0;   // area | reload mask << 16 | release mask << 32 | channel mask << 48
  uint64_t second = 0;  // bytes stored << 16 | bit 0 ops to post | bit 8 all reset
};

namespace lafw {
struct AllocCursor {
  uint8_t first = kNone;
  uint8_t last = kNone;
  uint8_t flagsFirst = 0;
  uint8_t flagsSecond = 0;
  uint8_t paired = 0;  // partials started in bits 4-7, their PCM flags in bits 0-3
};
}  // namespace lafw

// ---- Note-on, allocation, partial start ------------------------------------
int noteOnBegin(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, NoteOnJob& job, int part, int key,
                int velocity, ReleaseClock clock);
int stealChoice(const LaState& s, int part);
uint8_t allocateNote(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, int part, const uint8_t* timbre, int key,
                     int velocity, const uint8_t* rhythmEntry);
void startPartial(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, int p, uint8_t flags, const uint8_t* params,
                  int part, int key, int velocity, const uint8_t* rhythmEntry);
// The partial's amplitude level (0-155) from the volume, level and bias
// terms that apply to it.
int amplitudeLevel(const Cm32lRom& rom, const LaState& s, int p);
// The note's key value for a melodic part: key plus key shift, folded by
// octaves into 12..108.
int foldedKey(const LaState& s, int part, int key);

namespace lafw {
int noteOnSteal(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, NoteOnJob& job);
void allocPair(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, AllocCursor& cursor, int part,
               const uint8_t* timbre, int offset, int type, int key, int velocity, const uint8_t* rhythmEntry);
// The two quick fades that cut a note before its slots are reused.
void fastRelease(LaState& s, LaOpBuffer& ops, int noteSlot);
}  // namespace lafw

// ---- Channel messages and releases -----------------------------------------
int noteOff(LaState& s, LaOpBuffer& ops, int part, int key, ReleaseClock clock);
int controlChange(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, int part, int controller, int value,
                  ReleaseClock clock);
int releasePart(LaState& s, LaOpBuffer& ops, int part, ReleaseClock clock);
void startDecay(LaState& s, LaOpBuffer& ops, int p, uint16_t tick);
uint8_t releaseRate(uint8_t time);
namespace lafw {
int holdOff(LaState& s, LaOpBuffer& ops, int part, ReleaseClock clock);
}  // namespace lafw

// ---- Envelopes and interrupt handlers --------------------------------------
int irqEvent(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, uint8_t event, int chip);
int tvaEvent(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, int p);
void tvfEvent(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, int p);
TvpPath tvpPass(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, int p, uint16_t tick1, uint16_t tick2);
void sustainFollow(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, int p);
namespace lafw {
uint8_t freeSlot(LaState& s, LaOpBuffer& ops, int element, uint8_t x);
}  // namespace lafw

// ---- System exclusive ------------------------------------------------------
SysexResult storeSysex(const Cm32lRom& rom, LaState& s, LaReverbRegs& regs, LaOpBuffer& ops,
                       std::span<const uint8_t> message);
namespace lafw {
void systemPost(LaState& s, LaReverbRegs& regs, LaOpBuffer& ops);
}  // namespace lafw

}  // namespace cm64sim
