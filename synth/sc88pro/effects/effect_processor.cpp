// The frame pipeline, level ramps, insertion send and return, equaliser and
// output stage of the system effects.
#include "synth/sc88pro/effects/effect_processor.h"

#include <algorithm>
#include <cstring>

#include "synth/sc88pro/effects/part_send_sum.h"

namespace gs88 {

using fx::mix;
using fx::sat24;
using fx::scale;
using fx::scale14;
using fx::wrap29;

namespace {

// One ramp step's size: about 1000/131072 of the distance to the aim, with
// a 4-bit fraction left for the dither. Formed in 64 bits because codes can
// be any 16-bit value.
struct RampMeasure {
  int64_t diff;
  uint64_t a;
  int64_t step;
  int frac;
};

RampMeasure measureRamp(int64_t level, int code) {
  const int64_t target = int64_t(code) * 64;
  // Rising toward an in-range positive target aims one above it.
  const int64_t aim = (code >= 1 && code <= 510) ? target + 1 : target;
  int64_t diff = aim - level;
  if (aim == level && target < level) diff = -2;
  const uint64_t a = uint64_t(diff < 0 ? -diff : diff) * 1000;
  int64_t step = int64_t(a >> 17);
  int frac = int(((a & 0x1F000) + 0x1000) >> 13);
  if (frac == 16) {
    ++step;
    frac = 0;
  }
  return {diff, a, step, frac};
}

// 16-step ordered dither: the frame pair number's low 4 bits reversed.
int ditherThreshold(uint32_t frameCount) {
  const uint32_t b = (frameCount >> 1) & 15;
  return int(((b & 1) << 3) | ((b & 2) << 1) | ((b & 4) >> 1) | ((b & 8) >> 3));
}

int32_t rampOnce(int32_t level, int code, int dither) {
  const int64_t target = int64_t(code) * 64;
  if (level == target) return level;
  const RampMeasure m = measureRamp(level, code);
  int64_t step = m.step;
  if (m.diff > 0 && dither < m.frac) ++step;
  if (m.diff < 0 && m.frac != 0 && dither >= 16 - m.frac) ++step;
  if (target > level) return int32_t(std::min<int64_t>(level + step, target));
  return int32_t(std::max<int64_t>(level - step, target));
}

}  // namespace

bool levelRampAtRest(int level, int code) {
  if (code == kHoldLevelCode || int64_t(level) == int64_t(code) * 64) return true;
  const RampMeasure m = measureRamp(level, code);
  return m.step == 0 && m.frac == 0;
}

EffectProcessor::EffectProcessor() { resetState(); }

void EffectProcessor::reset() { resetState(); }

void EffectProcessor::resetState() {
  memoryA.frameCounter = 0;
  memoryB.frameCounter = 0;
  memoryA.clearAll();
  memoryB.clearAll();
  reverbStateA = {};
  chorusStateA = {};
  delayState = {};
  eqStates = {};
  levels = {};
  reverbStateB = {};
  chorusStateB = {};
  moduleBLevels = {};
  moduleBMasterLevel = 0;
  storedCells = {};
  storedReturn = {};
  pendingOutput = {};
  frameCount = 0;
  quietBlocks = {};
  forgetSnapshots();
}

void EffectProcessor::forgetSnapshots() {
  reverbSnapshotA.valid = false;
  reverbSnapshotB.valid = false;
  delaySnapshot.valid = false;
  eqCaches[0].valid = false;
  eqCaches[1].valid = false;
  settledLevelMask = 0;
  moduleBSettledLevels.fill(SettledLevel{});
}

EffectOutput EffectProcessor::processFrame(const EffectParameterSet& set,
                                           std::span<const int32_t, 64> cells,
                                           StereoWord insertionOutput) {
  const EffectOutput result = pendingOutput;
  if (frameCount & 1) rampLevels(set);
  pendingOutput = set.doubleModule ? computeDoubleModuleSample(set, storedCells, storedReturn)
                                   : computeSample(set, storedCells, storedReturn);
  // A fixed-size copy the compiler writes out in place; the copy algorithm,
  // which must allow overlap, became a library call.
  std::memcpy(storedCells.data(), cells.data(), sizeof(storedCells));
  storedReturn = insertionOutput;
  ++frameCount;
  return result;
}

void EffectProcessor::rampLevels(const EffectParameterSet& set) {
  const int dither = ditherThreshold(frameCount);
  constexpr uint32_t kAllSettled = (1u << 12) - 1;
  static_assert(std::tuple_size_v<Levels> == 12);
  // The codes compared as bytes of a known size, which the compiler does
  // in three words; the array comparison became a library call.
  static_assert(sizeof(settledLevelCodes) == sizeof(set.levelTargets));
  const bool allSettled = idleSkipping && settledLevelMask == kAllSettled &&
                          std::memcmp(settledLevelCodes.data(), set.levelTargets.data(),
                                      sizeof(settledLevelCodes)) == 0;
  for (size_t i = 0; i < levels.size() && !allSettled; ++i) {
    const int code = set.levelTargets[i];
    const uint32_t bit = 1u << i;
    if (idleSkipping && (settledLevelMask & bit) != 0 && settledLevelCodes[i] == code) continue;
    settledLevelCodes[i] = int16_t(code);
    if (code == kHoldLevelCode) {
      settledLevelMask |= bit;
      continue;
    }
    levels[i] = rampOnce(levels[i], code, dither);
    const bool settled = int64_t(levels[i]) == int64_t(code) * 64 ||
                         measureRamp(levels[i], code).a < 4096;
    settledLevelMask = settled ? settledLevelMask | bit : settledLevelMask & ~bit;
  }
  if (!set.doubleModule) return;
  // A level within 4096/1000 of its aim takes steps of 0 for every dither
  // value, so it is left alone while neither it nor its code moves.
  const auto rampModuleB = [&](int32_t& level, int code, SettledLevel& settled) {
    if (code == kHoldLevelCode) return;
    if (idleSkipping && settled.code == code && settled.level == level) return;
    level = rampOnce(level, code, dither);
    const bool atRest = int64_t(level) == int64_t(code) * 64 || measureRamp(level, code).a < 4096;
    settled = atRest ? SettledLevel{code, level} : SettledLevel{};
  };
  for (size_t i = 0; i < moduleBLevels.size(); ++i)
    rampModuleB(moduleBLevels[i], set.moduleBLevelTargets[i], moduleBSettledLevels[i]);
  rampModuleB(moduleBMasterLevel, set.moduleBMasterLevelTarget, moduleBSettledLevels[12]);
}

// Inline: with the channel known at each call, its choices of state and
// returns fold away.
[[gnu::always_inline]] inline int32_t EffectProcessor::mainOutput(const MainSideParameters& side, int channel, int32_t dry,
                                    int32_t direct, int32_t insertionReturn) {
  EqState& eq = eqStates[size_t(channel)];
  EqCache& cache = eqCaches[size_t(channel)];
  const int32_t x = mix(scale(insertionReturn, side.insertionToEqGain) + scale(dry, side.dryGain));

  const QuietBlock block = channel == 0 ? equaliserLeft : equaliserRight;
  const bool quiet = inputSilentFor(block, x == 0, {eq.y2, eq.y2});
  if (idleSkipping && quiet && !(eq == EqState{})) {
    eq = {};
    cache.valid = false;
  }

  const auto coefficients = [&side] {
    return std::array<int32_t, 6>{side.eqLowGain,  side.eqLowPreviousGain,  side.eqLowFeedback,
                                  side.eqHighGain, side.eqHighPreviousGain, side.eqHighFeedback};
  };
  int64_t e;
  if (idleSkipping && cache.valid && eq.x == x && cache.coefficients == coefficients()) {
    e = cache.output;
  } else {
    const int32_t y1 = mix(scale(x, side.eqLowGain) + scale(eq.x, side.eqLowPreviousGain) +
                           scale(eq.y1, side.eqLowFeedback));
    e = wrap29(scale(y1, side.eqHighGain) + scale(eq.y1, side.eqHighPreviousGain) +
               scale(eq.y2, side.eqHighFeedback));
    const EqState next{x, y1, sat24(e)};
    cache.valid = idleSkipping && next == eq;
    if (cache.valid) {
      cache.coefficients = coefficients();
      cache.output = e;
    }
    eq = next;
  }

  const ReverbState& rv = reverbStateA;
  const int32_t reverbOut = channel == 0 ? rv.outputLeft : rv.outputRight;
  const int32_t chorusOut = channel == 0 ? chorusStateA.outputLeft : chorusStateA.outputRight;
  const int32_t delayOut = channel == 0 ? delayState.outputLeft : delayState.outputRight;
  const int32_t s = mix(e + scale(direct, side.directGain) + scale(reverbOut, side.reverbReturn) +
                        chorusOut + scale(insertionReturn, side.insertionDirectGain) + delayOut);
  return sat24(wrap29(scale(s, levels[0]) + side.outputOffset));
}

// Inline: it runs once a frame, and the call cost a third of its work.
[[gnu::always_inline]] inline void EffectProcessor::out2Words(const Out2Parameters& out2, int32_t left,
                                                               int32_t right, EffectOutput& out) const {
  // The left word saturates the level product before its offset, the right
  // one after: the hardware's asymmetry, audible only above half scale.
  if (idleSkipping && left == 0 && right == 0) {
    // Nothing routed to OUTPUT 2: each word is its offset.
    out.out2Left = sat24(wrap29(out2.leftOffset));
    out.out2Right = sat24(wrap29(out2.rightOffset));
    return;
  }
  const int32_t a = sat24(wrap29(scale(left, out2.leftGain)));
  out.out2Left = sat24(wrap29(sat24(scale(a, levels[0])) + out2.leftOffset));
  const int32_t b = sat24(wrap29(scale(right, out2.rightGain)));
  out.out2Right = sat24(wrap29(scale(b, levels[0]) + out2.rightOffset));
}

EffectOutput EffectProcessor::computeSample(const EffectParameterSet& set,
                                            const std::array<int32_t, 64>& cells, StereoWord word) {
  const InsertionMix ins = insertionSendAndReturn(set.insertion, {cells[50], cells[51]}, word);
  // The voice sends' cells 11 and 12 and the 32 part cells 16-47, each at
  // its own level; silent parts add nothing, and idle skipping may say so.
  int64_t partSums[2] = {0, 0};
  if (!(idleSkipping && fx::partCellsSilent(cells.data() + 16)))
    fx::partSendSumPair(cells.data() + 16, set.chorus.partLevels.data(), set.delay.partLevels.data(),
                        partSums);
  const int32_t chorusIn = mix(scale(cells[11], set.chorus.voiceSendLevel) + partSums[0]);
  const int32_t delayIn = mix(scale(cells[12], set.delay.voiceSendLevel) + partSums[1]);

  runReverb(set.reverb, cells[10], ins.returnMix);
  runChorus(set.chorus, chorusIn, ins.returnMix);
  runDelay(set.delay, delayIn, ins.returnMix);

  EffectOutput out;
  out.insertionSend = StereoWord::pack(ins.sendLeft, ins.sendRight);
  out.mainLeft = mainOutput(set.mainLeft, 0, cells[8], cells[52], ins.returnLeft);
  out.mainRight = mainOutput(set.mainRight, 1, cells[9], cells[53], ins.returnRight);
  out2Words(set.out2, cells[48], cells[49], out);
  ++memoryA.frameCounter;
  return out;
}

}  // namespace gs88
