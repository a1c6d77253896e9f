// Plain per-sample models of the LA32's rules, written again from the rules
// themselves, for tests to hold the chip's block renderers and closed-form
// register catch-up against.
#pragma once

#include <cstdint>
#include <vector>

#include "synth/cm64/la/la32.h"

namespace la32_reference {

using cm64sim::La32;

// One sample of a synthesised partial (all five cutoff values taken per
// sample from the job's moving inputs when `moving`).
int32_t synthSample(const La32& chip, const La32::SynthJob& job, int i, bool saw, bool res,
                    bool moving);
// One sample of a PCM partial.
int32_t pcmSample(const La32& chip, const La32::PcmJob& job, int k, bool interp);

// The time-dependent registers of one chip, stepped one sample at a time:
// ramps, phases, PCM stream ends, group smoothing and control registers 0
// and 3. `ramp` values, `phase` and `ended` flags mirror what the chip's
// closed forms must give after bringing a slot up to date.
class Stepper {
 public:
  Stepper();
  void writePitch(int slot, uint16_t pitch);
  void writeRamp(int which, int slot, cm64sim::RampSeg seg);
  void writeMode(int slot, uint8_t packedMode, uint8_t param);
  void writeControl(int reg, uint8_t value);
  void writeGroup(int bank, int index, uint16_t value);
  // Advances one sample.
  void tick();

  bool active(int slot) const;
  uint32_t rampValue(int which, int slot) const { return value[which][slot]; }
  uint32_t phaseOf(int slot) const { return phase[slot]; }
  bool endedA(int slot) const { return ended[0][slot]; }
  bool endedB(int slot) const { return ended[1][slot]; }
  uint16_t smooth(int bank, int line) const { return smoothValue[bank][line]; }

  uint64_t now = 0;
  uint16_t pitch[32] = {};
  uint8_t mode[32] = {};
  uint8_t param[32] = {};
  uint8_t pairShift[4] = {};
  uint8_t idleLevel = 0;

 private:
  uint32_t stepOf(int slot) const;
  bool inEndWindow(int slot, int stream, uint32_t q) const;

  uint32_t value[2][32] = {};
  uint8_t target[2][32] = {};
  uint8_t rate[2][32] = {};
  uint8_t down[2][32] = {};
  uint32_t phase[32] = {};
  bool ended[2][32] = {};
  uint16_t smoothValue[4][3] = {};
  uint16_t targetValue[4][3] = {};
};

}  // namespace la32_reference
