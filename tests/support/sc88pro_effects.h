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

inline constexpr gs88::InputFilterParameters kPassFilter{8192, 0, 8192, 0};
inline constexpr size_t kLoopLevelSlot = 3;


// A busy register set: every block carries signal. Filters pass DC so
// that a silent input really leaves the blocks at zero, and every feedback
// path loses enough each round, over lines short enough, that a tail has
// died to exact zero before a block's 4096 quiet frames let it clear its
// line (the clears drop words below the output's 6-bit floor, which would
// otherwise show in the unmasked words compared here). So every feedback
// path is a single recursion whose truncation toward zero strictly shrinks
// a word (several truncated terms summed round a longer path can keep a
// small limit cycle alive): the reverb loops are open (level slot 3 at
// code 0). The delay's feedback can instead hold a DC level at saturation.
inline gs88::EffectParameterSet activeSet(bool doubleModule) {
  using gs88::LineTap;
  gs88::EffectParameterSet set;
  set.doubleModule = doubleModule;
  for (gs88::ReverbParameters* r : {&set.reverb, &set.moduleBReverb}) {
    r->sendGain = 8192;
    r->chorusGain = 4096;
    r->delayGain = 4096;
    r->insertionGain = 4096;
    r->inputFilter = kPassFilter;
    r->preDelayTap = {0, 30};
    const int32_t lengths[4] = {42, 17, 79, 27};
    for (size_t k = 0; k < 4; ++k) {
      r->allpasses[k] = {-4000, 4000, LineTap{gs88::WritePoint(k + 1), lengths[k]}};
    }
    for (auto [loop, first] : {std::pair{&r->firstLoop, 5}, std::pair{&r->secondLoop, 9}}) {
      loop->dampingInputGain = 5000;
      loop->dampingFeedback = 2000;
      loop->inputTap = {gs88::WritePoint(first == 5 ? 12 : 8), 201 + first};
      loop->firstAllpassFeedback = 5000;
      loop->firstAllpassFeedforward = -5000;
      loop->firstAllpassTap = {gs88::WritePoint(first), 72 + first * 10};
      loop->secondAllpassInputTap = {gs88::WritePoint(first + 1), 108 + first};
      loop->secondAllpassFeedback = 4500;
      loop->secondAllpassFeedforward = -4500;
      loop->secondAllpassTap = {gs88::WritePoint(first + 2), 155 + first};
      loop->secondAllpassDelayedGain = 8192;
    }
    for (size_t k = 0; k < 4; ++k) {
      r->leftTaps[k] = {gs88::WritePoint(6 + k), int32_t(41 + 97 * k)};
      r->rightTaps[k] = {gs88::WritePoint(8 + k), int32_t(23 + 89 * k)};
      r->leftTapGains[k] = 3000;
      r->rightTapGains[k] = -3000;
    }
  }
  for (gs88::ChorusParameters* c : {&set.chorus, &set.moduleBChorus}) {
    c->sendGain = 8192;
    c->insertionGain = 2048;
    c->partLevels.fill(1024);
    c->inputFilter = kPassFilter;
    c->feedback = 3000;
    c->rightDepth = 40;
    c->leftDepth = 40;
    c->rightCenter = 100 * 4096;
    c->leftCenter = 150 * 4096;
    c->lfoRate = 8128;
  }
  auto& d = set.delay;
  d.sendGain = 8192;
  d.insertionGain = 2048;
  d.partLevels.fill(2048);
  d.inputFilter = kPassFilter;
  d.feedback = 4096;
  d.leftTap = {14, 200};
  d.centerTap = {14, 300};
  d.rightTap = {14, 250};
  d.leftTapToLeft = d.centerTapToLeft = d.centerTapToRight = d.rightTapToRight = 4096;
  for (gs88::MainSideParameters* side : {&set.mainLeft, &set.mainRight}) {
    side->insertionToEqGain = 4096;
    side->dryGain = 8192;
    side->eqLowGain = 6000;
    side->eqLowPreviousGain = 2000;
    side->eqLowFeedback = 3000;
    side->eqHighGain = 7000;
    side->eqHighPreviousGain = -2500;
    side->eqHighFeedback = 1500;
    side->directGain = 8192;
    side->insertionDirectGain = 4096;
  }
  set.out2 = {8192, 8192, 32, 32};
  set.insertion = {8192, 8192, 16384, 16384, 32, 8192, 8192, 8192, 8192};
  set.moduleBDryLeftGain = set.moduleBDryRightGain = 8192;
  set.moduleBToMainLeft = set.moduleBToMainRight = 4096;
  set.moduleBToOut2Left = set.moduleBToOut2Right = 4096;
  set.insertionToMainLeft = set.insertionToMainRight = 8192;
  set.levelTargets[kLoopLevelSlot] = set.moduleBLevelTargets[kLoopLevelSlot] = 0;
  return set;
}

}  // namespace sc88pro_effects
