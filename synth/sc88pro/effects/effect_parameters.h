// The control side of the SC-88Pro system effects. GS effect bytes arrive
// one at a time and are kept raw per effect module; a change never reaches
// the register set at once. It raises an update request for its block, and
// the requests become recipes: short lists of timed steps that mute part of
// the signal path, rewrite delay lengths and coefficients from the control
// ROM while it is silent, and open it again, so that a change is heard
// without clicks. Waits count control ticks of 256 engine frames.
//
// The object owns the register set the effect processor reads every frame
// and is its only writer. It also drives the attached insertion effect and
// runs none of its own steps while an insertion pass runs. Nothing here
// allocates after construction: the queue is a fixed ring of tagged steps.
#pragma once

#include <array>
#include <cstdint>

#include "synth/sc88pro/effects/effect_parameter_set.h"
#include "synth/sc88pro/effects/effect_processor.h"
#include "synth/sc88pro/effects/effect_romdir.h"
#include "synth/sc88pro/effects/gs_effect_values.h"
#include "synth/sc88pro/insertion/insertion_effect.h"
#include "synth/sc88pro/rom_image.h"
#include "synth/sc88pro/stereo_word.h"

namespace gs88 {

struct EffectParametersProbe;

// Reverb taps: 0-3 the allpasses, 4-7 the first loop (first allpass,
// second allpass input, second allpass, loop input), 8-11 the same of the
// second loop, 12-15 the left output taps, 16-19 the right.
using ReverbTap = int;
inline constexpr int kReverbTaps = 20;
inline constexpr int kWritePoints = 15;

class EffectParameters {
 public:
  // What a step does when it is reached; the reverb steps carry the copy of
  // the module's values taken when their recipe was queued.
  enum class StepAction : uint8_t {
    Nothing,
    CharacterMute,          // C1
    CharacterClear,         // C2
    PreDelayMute,           // C3
    PreDelayOpen,           // C4
    CharacterLoad,          // C5
    ReverbTimeMutingPreDelay,  // R1
    ReverbPreDelayAndLevel,    // R2
    ReverbTimeAndLevel,        // R
    ModuleCharacterMute,    // D1
    ModuleReverbClear,      // D2
    ModuleCharacterLoad,    // D3
    ChorusMute,
    ChorusFilterAndFeedback,  // K0
    ChorusCenter,             // K1
    ChorusRate,               // K2
    ChorusDepth,              // K3
    DelayMute,        // M1
    DelayClearStart,  // M2
    DelayClearEnd,    // M3
    DelayFilter,      // L1
    DelayLeftTap,     // L2
    DelayCenterTap,   // L3
    DelayRightTap,    // L4
    DelayLevels,      // L5
    EqAndInsertion,
  };

  struct Step {
    StepAction action = StepAction::Nothing;
    uint8_t module = 0;
    int32_t waitAfter = 0;  // control ticks before the next step may run
    GsEffectValues values{};
  };

  // The longest recipe (a chorus with a macro change, or a delay with one)
  // has 8 steps, and a recipe is queued only into an empty queue.
  static constexpr int kStepCapacity = 8;
  // Rounds of `runEffectsUntilSettled` before it gives up.
  static constexpr int kSettleRoundLimit = 200;

  explicit EffectParameters(const RomImage& rom);
  EffectParameters(const EffectParameters&) = delete;
  EffectParameters& operator=(const EffectParameters&) = delete;

  // The owner's insertion effect, or null; not owned.
  void attachInsertionEffect(InsertionEffect* effect) { insertionEffect = effect; }

  const EffectParameterSet& registerSet() const { return registers; }
  // Module 0 (A) or 1 (B).
  const GsEffectValues& gsValues(int module) const { return values[size_t(module & 1)]; }

  // GS data set: true when the address is an effect parameter this module
  // handles (also when the value was clamped or ignored). A module outside
  // 0-1 changes nothing and answers false.
  bool setGsParameter(uint32_t address, uint8_t value, EffectProcessor& processor, int module);
  void applyReverbMacro(int module);
  void applyChorusMacro(int module);
  void applyDelayMacro(int module);

  void powerOn();
  void resetToPowerOnValues();
  void gsReset();
  void resetModule(int module);
  void beginResetPass();
  void setDoubleModuleProgram(bool doubleModule, EffectProcessor& processor);
  void setModuleBToOut2(bool toOut2);
  // A part's weights in the chorus and delay inputs (its mix cell 16-47);
  // a part outside 0-31 changes nothing.
  void setPartSends(int part, int chorusLevel, int delayLevel);

  // The queue.
  void addStep(const Step& step);
  void addWait(int ticks);
  void raiseRequest(EffectBlock block, EffectProcessor& processor);
  void runTask(EffectProcessor& processor);
  bool startNextUpdate();
  void controlTick(EffectProcessor& processor);
  bool updateInProgress() const;
  bool insertionPassRunning() const;
  StereoWord insertionFrame(StereoWord send, EffectProcessor& processor);
  void setInsertionPartAssigned(bool assigned, EffectProcessor& processor);

  // Reverb recipes.
  void queueReverbUpdate(int module);
  void queueCharacterChange(const GsEffectValues& copy);
  void queueModuleCharacterChange(int module, const GsEffectValues& copy);
  void writeCharacterRecord(int module, int record, int positionBias);
  void writeReverbTime(int module, const GsEffectValues& v);
  void resolveReverbTaps(int module);
  LineTap& reverbTapParameter(int module, ReverbTap tap);
  LineTap resolveTap(int position, int readStep) const;
  LineTap resolveModuleTap(int module, int position, int readStep) const;
  void writePreFilter(InputFilterParameters& filter, int index) const;
  uint16_t preLpfInputGainWord(int index) const;

  // Chorus, delay and EQ recipes.
  void queueChorusUpdate(int module);
  void queueChorusMute(int module);
  void restoreChorusLevels(int module);
  void queueDelayUpdate();
  void writeDelayLevels();
  int delayCenterSamples() const;
  int delaySideTapLength(int ratioValue, int low) const;
  void queueEqAndInsertionUpdate();
  struct EqSection {
    int32_t gain, previousGain, feedback;
  };
  EqSection readEqSection(const romdir::RomTable& table, int frequency, int gain) const;
  void writeInsertionReturnRouting();

 private:
  friend struct EffectParametersProbe;

  void runStep(const Step& step, EffectProcessor& processor);
  void dropSteps();
  void clearRequests();
  void applyPreFilterAndTime(int module, const GsEffectValues& v);
  void copyMacro(int module, const romdir::RomTable& table, int macroIndex, int first, int count);
  bool handleInsertionAddress(uint32_t address, uint8_t value, EffectProcessor& processor);
  void raiseFlag(EffectBlock block) { raisedRequests[size_t(block)] = true; }
  uint16_t romWord(const romdir::RomTable& table, int record, int word) const;

  ReverbParameters& reverbBlock(int module) { return module == 0 ? registers.reverb : registers.moduleBReverb; }
  ChorusParameters& chorusBlock(int module) { return module == 0 ? registers.chorus : registers.moduleBChorus; }
  std::array<int16_t, 12>& levelTargets(int module) {
    return module == 0 ? registers.levelTargets : registers.moduleBLevelTargets;
  }

  const RomImage& rom;
  std::array<GsEffectValues, 2> values{};
  EffectParameterSet registers;
  std::array<std::array<int32_t, kWritePoints>, 2> writePointPositions{};
  std::array<std::array<int32_t, kReverbTaps>, 2> tapPositions{};
  std::array<int32_t, 2> appliedReverbCharacter{-1, -1};
  std::array<int32_t, 2> appliedChorusMacro{-1, -1};
  int32_t appliedDelayMacro = -1;
  std::array<bool, kEffectBlockCount> raisedRequests{};
  std::array<bool, kEffectBlockCount> servedRequests{};
  std::array<Step, kStepCapacity> steps{};
  int32_t stepHead = 0;
  int32_t stepCount = 0;
  int32_t waitTicks = 0;
  bool resetPassPending = false;
  InsertionEffect* insertionEffect = nullptr;
  uint8_t pendingTypeMsb = 0;
};

// Runs control ticks and frames of silence until no update is pending, then
// 32 more ticks, so the first sound meets settled effects. Gives up through
// `gs88::fail` when an update is still pending after 200 ticks.
void runEffectsUntilSettled(EffectParameters& parameters, EffectProcessor& processor);

}  // namespace gs88
