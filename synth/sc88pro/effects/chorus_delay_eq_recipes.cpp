// The chorus, delay and EQ-and-insertion recipes. Unlike the reverb's, their
// steps read the GS values when they run, so a value that arrives during a
// recipe is already heard by its later steps. The delay exists only in
// module A; the chorus in both modules.
#include "synth/sc88pro/effects/effect_parameters.h"

namespace gs88 {

namespace {

constexpr int kSideTapLimit = 32000;

}  // namespace

void EffectParameters::queueChorusMute(int module) { addStep({StepAction::ChorusMute, uint8_t(module), 4, {}}); }

void EffectParameters::restoreChorusLevels(int module) {
  const GsEffectValues& v = values[size_t(module)];
  std::array<int16_t, 12>& targets = levelTargets(module);
  targets[5] = 256;
  targets[6] = int16_t(v[10] * 4);
  targets[7] = int16_t(v[15] * 2);
  targets[8] = int16_t(v[16] * 2);
}

// Each restore is followed in the same call by the next mute, so the chorus
// stays muted from its first mute until the depth is written.
void EffectParameters::queueChorusUpdate(int module) {
  const uint8_t m = uint8_t(module);
  const int macro = values[size_t(module)][8];
  if (macro != appliedChorusMacro[size_t(module)]) {
    appliedChorusMacro[size_t(module)] = macro;
    queueChorusMute(module);
  }
  addStep({StepAction::ChorusFilterAndFeedback, m, 0, {}});
  queueChorusMute(module);
  addStep({StepAction::ChorusCenter, m, 0, {}});
  queueChorusMute(module);
  addStep({StepAction::ChorusRate, m, 0, {}});
  queueChorusMute(module);
  addStep({StepAction::ChorusDepth, m, 0, {}});
}

// The output stays muted from L1 to L5 (16 ticks), the input from L2 to L3;
// a macro change first sweeps the line clear for 13 ticks.
void EffectParameters::queueDelayUpdate() {
  const int macro = values[0][17];
  if (macro != appliedDelayMacro) {
    appliedDelayMacro = macro;
    addStep({StepAction::DelayMute, 0, 4, {}});
    addStep({StepAction::DelayClearStart, 0, 13, {}});
    addStep({StepAction::DelayClearEnd, 0, 0, {}});
  }
  addStep({StepAction::DelayFilter, 0, 4, {}});
  addStep({StepAction::DelayLeftTap, 0, 4, {}});
  addStep({StepAction::DelayCenterTap, 0, 4, {}});
  addStep({StepAction::DelayRightTap, 0, 4, {}});
  addStep({StepAction::DelayLevels, 0, 0, {}});
}

void EffectParameters::writeDelayLevels() {
  registers.levelTargets[10] = int16_t(values[0][25] * 4);
  registers.levelTargets[11] = int16_t(values[0][27] * 2);
}

int EffectParameters::delayCenterSamples() const {
  return int(rom.tableValue(romdir::delayTimeTable, values[0][19]) - 32768);
}

int EffectParameters::delaySideTapLength(int ratioValue, int low) const {
  // A 32-bit product, as the firmware forms it.
  const int64_t wide = int64_t(delayCenterSamples()) * rom.tableValue(romdir::delayTimeRatioTable, ratioValue);
  const int32_t p = int32_t(uint32_t(uint64_t(wide)));
  const int32_t high = p >> 16;
  if (high > 255) return kSideTapLimit;
  return std::min(low + (high & 0xFF) * 256, kSideTapLimit);
}

void EffectParameters::queueEqAndInsertionUpdate() { addStep({StepAction::EqAndInsertion, 0, 0, {}}); }

EffectParameters::EqSection EffectParameters::readEqSection(const romdir::RomTable& table, int frequency,
                                                            int gain) const {
  const int entry = frequency * 25 + gain - 52;
  return {coefficientFromWord(romWord(table, entry, 0)), coefficientFromWord(romWord(table, entry, 1)),
          coefficientFromWord(romWord(table, entry, 2))};
}

void EffectParameters::writeInsertionReturnRouting() {
  const bool throughEq = values[0][35] == 1;
  for (MainSideParameters* side : {&registers.mainLeft, &registers.mainRight}) {
    side->insertionToEqGain = throughEq ? 32768 : 0;
    side->insertionDirectGain = throughEq ? 0 : 32768;
  }
}

}  // namespace gs88
