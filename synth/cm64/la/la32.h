// One LA32 partial-generator chip at the level of its registers: 32 slots,
// each a PCM partial (wave memory) or a synthesised one (pulse or sawtooth
// with a resonant filter), four banks of eight with three smoothed group
// lines each, rendered in blocks of up to 32 samples onto four stereo buses.
//
// Time is lazy: every quantity that moves with time (ramps, phases, stream
// ends, group smoothing) is stored with the sample at which it was last
// brought up to date and is carried forward in closed form when a write
// touches it. Nothing is stepped per sample outside rendering.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "synth/cm64/la/la32_tables.h"
#include "synth/cm64/la/la_op.h"

namespace cm64sim {

// One output sample of a chip: left of buses 0-3, then right of buses 0-3.
struct La32Frame {
  int16_t channel[8];
};

class La32 {
 public:
  static constexpr uint64_t kNone = ~uint64_t(0);

  struct Ramp {
    uint32_t value;     // 26-bit level at lastTime
    uint64_t lastTime;
    uint64_t endTime;   // last sample at which the ramp still moves
    uint32_t step;
    uint32_t idleInc;   // per sample while the slot is off
    uint32_t activeInc; // per sample while the slot is on
    uint8_t target;
    uint8_t rate;
    uint8_t down;
  };

  struct Group {
    uint16_t target[3];
    uint16_t smooth[3];
    uint64_t lastTime;
    uint8_t settled;
  };

  struct CachedEvent {
    uint64_t key;
    uint8_t code;
  };

  struct GroupLines {
    uint8_t steady;
    uint16_t line[3][32];
    uint16_t peak[3];
  };

  struct RampPlan {
    uint32_t start;
    uint32_t inc;
    uint32_t target;
    uint32_t mask;
    uint32_t orBits;
    int32_t count;
  };

  struct SlotPlan {
    RampPlan a;
    RampPlan b;
    uint8_t resonant;
    uint8_t moving;
  };

  struct PcmJob {
    uint32_t phase;
    uint32_t step;
    uint32_t baseA;
    uint32_t maskA;
    uint32_t baseB;
    uint32_t maskB;
    uint32_t invert;
    int32_t lenA;
    int32_t lenB;
    const int32_t* levelA;
    const int32_t* levelB;
  };

  struct SynthJob {
    uint32_t phase;
    uint32_t step;
    int32_t invert;
    int32_t resDecay;
    int32_t cutoff;
    int32_t pulseWidth;
    int32_t resLevel;
    int32_t fixedLevel;
    uint8_t perRun;
    int32_t threshold;
    int32_t slopeFine;
    int32_t slopeCoarse;
    int32_t resAmp;
    int32_t baseLevel;
    const uint16_t* pwLine;
    const uint16_t* cutoffLine;
    const uint16_t* levelLine;
    const int32_t* cutoffLevel;
    const int32_t* ampLevel;
  };

  La32();

  void reset();
  void setPcm(std::span<const uint8_t> bytes);

  void writePitch(int slot, uint16_t pitch);
  void writeRamp(int which, int slot, RampSeg seg);
  void writeR4(int slot, const SlotMode& m, uint8_t param);
  void setControlByte(int reg, uint8_t value);
  void apply(const LaOp& op);

  void bringGroup(int bank);
  void bringSlot(int slot);
  void refreshSlot(int slot);
  void refreshPhase(int slot);

  void block(int count, La32Frame* frames);
  void collectEnds(uint64_t limit);
  CachedEvent slotEvent(int slot) const;
  void prepareGroups(int count);
  bool planSlot(int slot, int count);
  void runSlot(int slot, int count, int32_t* out) const;

  template <bool Interp, int N>
  void pcmRun(const PcmJob& job, int count, int32_t* out) const;
  template <int N>
  void synthSel(int index, const SynthJob& job, int count, int32_t* out) const;
  template <bool Saw, bool Res, bool Moving, int N>
  void synthRun(const SynthJob& job, int count, int32_t* out) const;
  void movingConsts(const SynthJob& job, int count, int32_t* threshold, int32_t* slopeFine,
                    int32_t* slopeCoarse, int32_t* resAmp, int32_t* baseLevel) const;

  bool active(int slot) const { return (activeMask >> (slot & 31)) & 1; }
  // Level of sample k of a ramp plan (the plan's own count decides when the
  // target takes over).
  static int32_t planLevel(const RampPlan& plan, int k) {
    uint32_t v = k < plan.count ? plan.start + plan.inc * uint32_t(k + 1) : plan.target;
    return int32_t(((v & plan.mask) | plan.orBits) >> 12);
  }
  // planLevel of samples 0 to n - 1 into out (n at most 32), four at a
  // time in vector lanes where `wide`.
  static void planLevels(const RampPlan& plan, int n, int32_t* out, bool wide);

  const la32::Tables* tables;
  std::vector<uint16_t> pcm;
  uint32_t pcmMask = 0;
  uint64_t now = 0;
  Ramp rampA[32];
  Ramp rampB[32];
  uint8_t shapeA[32];
  uint8_t shapeB[32];
  uint8_t mode[32];
  uint8_t modeParam[32];
  uint16_t pitch[32];
  uint32_t phaseStep[32];
  uint32_t phase[32];
  uint64_t phaseTime[32];
  uint8_t streamEndedA[32];
  uint8_t streamEndedB[32];
  uint64_t streamEndA[32];
  uint64_t streamEndB[32];
  Group groups[4];
  uint8_t pairShift[4];
  uint8_t idleLevel = 0;
  uint32_t activeMask = ~0u;

  uint32_t endMask = 0;
  uint8_t endCode[32];
  uint64_t endTime[32];
  CachedEvent eventCache[32];
  uint32_t dirtyMask = ~0u;
  uint64_t nextEventKey = kNone;
  uint8_t nextEventCode = 0;
  uint8_t eventCacheValid = 0;
  int32_t lastOut[8];
  uint32_t renderedMask = 0;
  uint32_t silentMask = 0;
  GroupLines lines[4];
  SlotPlan plans[32];
  // Each channel's sums from column kAccLead on; the column before holds
  // the sample carried from the last block, so frame k reads column
  // kAccLead - 1 + k of every row.
  static constexpr int kAccLead = 8;
  int32_t acc[8][kAccLead + 32];
  int32_t bufA[32];
  int32_t bufB[32];
  int32_t ringBuf[32];

  // Reference switches for tests only: plan and render every candidate
  // regardless of silentMask, and recompute every slot's event each block.
  bool planEverything = false;
  bool recomputeEvents = false;
  // False keeps the synthesised partials and the ramp levels on the scalar
  // loops and the bus mix on the baseline instructions, the references for
  // the vector forms.
  bool wideForms = true;

 private:
  Ramp& ramp(int which, int slot) { return which ? rampB[slot] : rampA[slot]; }
  void bringRamp(int which, int slot);
  void bringPhase(int slot);
  void recomputeActive();
  uint64_t rampEndOffset(const Ramp& r) const;
  void setRampEnd(Ramp& r);
};

namespace la32 {
// One smoothing step of a group value towards its written target.
uint16_t smoothStep(uint16_t smooth, uint16_t target);
// A wave ROM byte pair as the chip stores it: bits 0-13 log magnitude,
// bit 14 sign.
uint16_t waveWord(uint8_t byte0, uint8_t byte1);
}  // namespace la32

}  // namespace cm64sim
