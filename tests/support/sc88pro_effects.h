// Helpers for the SC-88Pro system-effect tests: a register set that passes
// nothing until a test opens the path it looks at, a frame driver, and the
// probe that reaches the processor's state.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "synth/sc88pro/effects/effect_processor.h"

namespace gs88 {

// Friend of the processor: the tests' only way into its state.
struct EffectProcessorProbe {
  static EffectProcessor::Levels& levels(EffectProcessor& p) { return p.levels; }
  static EffectProcessor::Levels& moduleBLevels(EffectProcessor& p) { return p.moduleBLevels; }
  static int32_t& moduleBMasterLevel(EffectProcessor& p) { return p.moduleBMasterLevel; }
  static DelayMemory& memory(EffectProcessor& p, int module) { return module == 0 ? p.memoryA : p.memoryB; }
  static EffectProcessor::ReverbState& reverb(EffectProcessor& p, int module) {
    return module == 0 ? p.reverbStateA : p.reverbStateB;
  }
  static EffectProcessor::ChorusState& chorus(EffectProcessor& p, int module) {
    return module == 0 ? p.chorusStateA : p.chorusStateB;
  }
  static EffectProcessor::DelayState& delay(EffectProcessor& p) { return p.delayState; }
  static EffectProcessor::QuietTrack& quiet(EffectProcessor& p, EffectProcessor::QuietBlock b) {
    return p.quietBlocks[b];
  }
  static uint32_t frameCount(const EffectProcessor& p) { return p.frameCount; }
  static bool reverbSnapshotValid(const EffectProcessor& p, int module) {
    return (module == 0 ? p.reverbSnapshotA : p.reverbSnapshotB).valid;
  }
};

}  // namespace gs88

namespace sc88pro_effects {

using Cells = std::array<int32_t, 64>;

// Every gain that carries signal is 0, every offset 0, every level code 0
// (held at level 0), so a test sees only the path it opens.
inline gs88::EffectParameterSet closedSet() {
  gs88::EffectParameterSet set;
  set.insertion = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  set.reverb.sendGain = set.reverb.chorusGain = set.reverb.delayGain = 0;
  set.chorus.sendGain = set.chorus.voiceSendLevel = 0;
  set.delay.sendGain = set.delay.voiceSendLevel = 0;
  for (gs88::MainSideParameters* side : {&set.mainLeft, &set.mainRight}) {
    side->dryGain = side->directGain = side->reverbReturn = 0;
    side->outputOffset = 0;
  }
  set.out2 = {0, 0, 0, 0};
  set.levelTargets.fill(0);
  set.moduleBReverb = set.reverb;
  set.moduleBChorus = set.chorus;
  set.moduleBDryLeftGain = set.moduleBDryRightGain = 0;
  set.moduleBLevelTargets.fill(0);
  set.moduleBToMainLeft = set.moduleBToMainRight = 0;
  set.insertionToMainLeft = set.insertionToMainRight = 0;
  set.moduleBMasterLevelTarget = 0;
  return set;
}

// Holds every level where a test put it.
inline void holdLevels(gs88::EffectParameterSet& set) {
  set.levelTargets.fill(gs88::kHoldLevelCode);
  set.moduleBLevelTargets.fill(gs88::kHoldLevelCode);
  set.moduleBMasterLevelTarget = gs88::kHoldLevelCode;
}

// Runs frames, each with its own cells, and returns every record.
inline std::vector<gs88::EffectOutput> run(gs88::EffectProcessor& p, const gs88::EffectParameterSet& set,
                                           const std::vector<Cells>& frames,
                                           gs88::StereoWord insertion = {}) {
  std::vector<gs88::EffectOutput> out;
  out.reserve(frames.size());
  for (const Cells& c : frames) out.push_back(p.processFrame(set, c, insertion));
  return out;
}

inline Cells cellsWith(std::initializer_list<std::pair<int, int32_t>> values) {
  Cells c{};
  for (auto [index, value] : values) c[size_t(index)] = value;
  return c;
}

}  // namespace sc88pro_effects
