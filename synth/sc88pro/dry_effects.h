// A dry stand-in for the SC-88Pro effects, of the same shape as the effect
// control, the system-effect processor and the insertion effect the engine
// top drives. It lets the engine play before the effect control exists: the
// processor passes the dry mix cells through with the real path's two-frame
// lag, the insertion effect is silent, and the control stores the GS values
// the panel view reads. `synth_effects.h` names which set the engine uses.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/sc88pro/effects/effect_parameter_set.h"
#include "synth/sc88pro/rom_image.h"
#include "synth/sc88pro/stereo_word.h"

namespace gs88 {

class DryInsertionEffect {
 public:
  explicit DryInsertionEffect(const RomImage&) {}
  DryInsertionEffect(const DryInsertionEffect&) = delete;
  DryInsertionEffect& operator=(const DryInsertionEffect&) = delete;

  bool restsInSilence() const { return true; }
  // Silent throughout: every frame runs and the output stays 0.
  int runSilentFrames(int n, StereoWord& output) {
    output = StereoWord{};
    return n;
  }

  bool idleSkipping = true;
};

class DryEffectProcessor {
 public:
  DryEffectProcessor() = default;
  DryEffectProcessor(const DryEffectProcessor&) = delete;
  DryEffectProcessor& operator=(const DryEffectProcessor&) = delete;

  // Main left and right carry the dry cells 8 and 9, in the double-module
  // layout 22 and 23 plus module B's 10 and 11; everything else is 0.
  EffectOutput processFrame(const EffectParameterSet& set, std::span<const int32_t, 64> cells,
                            StereoWord insertionReturn);
  bool restsInSilence(const EffectParameterSet& set, StereoWord insertionReturn) const;
  EffectOutput advanceSilentSamples(const EffectParameterSet& set, int n);
  void setIdleSkipping(bool on) { m_idleSkipping = on; }
  void reset();

 private:
  bool m_idleSkipping = true;
  EffectOutput m_pending{};  // computed from the previous frame's cells
  std::array<int32_t, 2> m_stored{};
};

class DryEffectParameters {
 public:
  // The GS effect values of one module, by the low byte of 40 01 xx.
  using GsValues = std::array<uint8_t, 128>;

  explicit DryEffectParameters(const RomImage&);
  DryEffectParameters(const DryEffectParameters&) = delete;
  DryEffectParameters& operator=(const DryEffectParameters&) = delete;

  void attachInsertionEffect(DryInsertionEffect* effect) { m_insertion = effect; }
  const EffectParameterSet& registerSet() const { return m_registers; }
  const GsValues& gsValues(int module) const { return m_values[size_t(module & 1)]; }

  bool setGsParameter(uint32_t address, uint8_t value, DryEffectProcessor& processor, int module);
  void resetModule(int module);
  void setDoubleModuleProgram(bool doubleModule, DryEffectProcessor& processor);
  void setModuleBToOut2(bool toOut2) { m_moduleBToOut2 = toOut2; }
  void setPartSends(int part, int chorusLevel, int delayLevel);
  void controlTick(DryEffectProcessor&) {}
  StereoWord insertionFrame(StereoWord, DryEffectProcessor&) { return StereoWord{}; }
  void setInsertionPartAssigned(bool assigned, DryEffectProcessor&) { m_partAssigned = assigned; }

  bool moduleBToOut2() const { return m_moduleBToOut2; }
  bool insertionPartAssigned() const { return m_partAssigned; }

 private:
  EffectParameterSet m_registers{};
  std::array<GsValues, 2> m_values{};
  std::array<std::array<int32_t, 2>, 32> m_partSends{};
  DryInsertionEffect* m_insertion = nullptr;
  bool m_moduleBToOut2 = false;
  bool m_partAssigned = false;
};

void runEffectsUntilSettled(DryEffectParameters& parameters, DryEffectProcessor& processor);

// Where the panel view finds the reverb (40 01 33), chorus (40 01 3A) and
// delay (40 01 58) levels in `gsValues`.
inline constexpr int kDryReverbLevel = 0x33, kDryChorusLevel = 0x3A, kDryDelayLevel = 0x58;

}  // namespace gs88
