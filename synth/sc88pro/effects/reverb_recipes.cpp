// The reverb recipes: the update queued for a reverb request, the character
// change with its clearing of the reverb memory, the loading of a character
// record, and the resolution of the reverb taps onto the delay lines.
//
// The ROM describes a character as positions in one circular memory of
// 65536 words shared by every line: each of the 15 lines starts at its
// write point and each tap reads at a position. The delay memory here keeps
// one buffer per line, so a tap becomes {line, length}: the nearest write
// point at or before its position and the distance from it. Within a frame
// the writes and reads happen in a fixed order, so a tap exactly at a write
// point hears that line only when the write comes before the read.
#include <algorithm>

#include "synth/sc88pro/effects/effect_parameters.h"

namespace gs88 {

namespace {

struct RecordPosition {
  uint8_t isWritePoint;
  int32_t index;
};

// Record position k (word 20 + k) and the write point (W) or tap (T) it sets.
constexpr RecordPosition W(int32_t i) { return {1, i}; }
constexpr RecordPosition T(int32_t i) { return {0, i}; }
constexpr std::array<RecordPosition, 32> kRecordPositionLayout = {
    W(1), T(0),  W(2),  T(1),  W(3),  T(2),  W(4),  T(3),  W(5),  T(4),  W(6),  T(12), T(16), T(5),  W(7),  T(6),
    W(8), T(13), T(17), T(7),  W(9),  T(8),  W(10), T(14), T(18), T(9),  W(11), T(10), W(12), T(15), T(19), T(11),
};

// The step within a frame at which each write point is written and each
// tap is read; -1: the write point is not used in that layout.
constexpr std::array<int32_t, 15> kWriteOrder = {2, 5, 7, 9, 11, 15, 16, 17, 18, 23, 24, 25, 26, 100, 101};
constexpr std::array<int32_t, 20> kTapReadOrder = {1,  4,  6,  8,  12, 13, 14, 10, 20, 21,
                                                   22, 19, 0,  27, 28, 29, 30, 31, 32, 33};
constexpr std::array<int32_t, 15> kModuleWriteOrder = {-1, 3, 5, 7, 9, 13, 14, 15, 16, 21, 22, 23, 24, -1, -1};
constexpr std::array<int32_t, 20> kModuleATapReadOrder = {1,  2,  4,  6,  10, 11, 12, 8,  18, 19,
                                                          20, 17, 25, 25, 25, 25, 25, 25, 25, 25};
constexpr std::array<int32_t, 20> kModuleBTapReadOrder = {1,  2,  4,  6,  10, 11, 12, 8, 18, 19,
                                                          20, 17, 24, 24, 0,  0,  0,  24, 0, 0};
// Module B writes its write point 12 after its late tap reads.
constexpr int32_t kModuleBWritePoint12Order = 30;

constexpr int kFirstPositionWord = 20;
constexpr int kLevelCodeWord = 52;

}  // namespace

void EffectParameters::queueReverbUpdate(int module) {
  // The steps use this copy, not the values when they run.
  const GsEffectValues copy = values[size_t(module)];
  const int character = copy[1];
  const bool quick = !registers.doubleModule && character < 6;
  if (character != appliedReverbCharacter[size_t(module)]) {
    appliedReverbCharacter[size_t(module)] = character;
    if (registers.doubleModule) queueModuleCharacterChange(module, copy);
    else queueCharacterChange(copy);
  }
  if (quick) {
    addStep({StepAction::ReverbTimeMutingPreDelay, 0, 4, copy});
    addStep({StepAction::ReverbPreDelayAndLevel, 0, 0, copy});
  } else {
    addStep({StepAction::ReverbTimeAndLevel, uint8_t(module), 0, copy});
  }
}

void EffectParameters::queueCharacterChange(const GsEffectValues& copy) {
  const bool delayCharacter = copy[1] >= 6;
  addStep({StepAction::CharacterMute, 0, 4, copy});
  addStep({StepAction::CharacterClear, 0, delayCharacter ? 10 : 8, copy});
  if (!delayCharacter) {
    addStep({StepAction::PreDelayMute, 0, 4, copy});
    addStep({StepAction::PreDelayOpen, 0, 2, copy});
  }
  addStep({StepAction::CharacterLoad, 0, 0, copy});
}

void EffectParameters::queueModuleCharacterChange(int module, const GsEffectValues& copy) {
  addStep({StepAction::ModuleCharacterMute, uint8_t(module), 4, copy});
  addStep({StepAction::ModuleReverbClear, uint8_t(module), 6, copy});
  addStep({StepAction::ModuleCharacterLoad, uint8_t(module), 0, copy});
}

void EffectParameters::applyPreFilterAndTime(int module, const GsEffectValues& v) {
  writePreFilter(reverbBlock(module).inputFilter, v[2]);
  writeReverbTime(module, v);
}

void EffectParameters::writeReverbTime(int module, const GsEffectValues& v) {
  const int time = v[4];
  const int character = v[1];
  std::array<int16_t, 12>& targets = levelTargets(module);
  if (character >= 6) {
    // The delay characters: the time sets where the echo taps read.
    std::array<int32_t, kReverbTaps>& taps = tapPositions[size_t(module)];
    const int32_t longTap = time * 112 + 22;
    taps[11] = longTap;
    for (int i = 16; i <= 19; ++i) taps[size_t(i)] = longTap;
    for (int i = 12; i <= 15; ++i) taps[size_t(i)] = character == 6 ? longTap : time * 56 + 22;
    resolveReverbTaps(module);
    targets[3] = int16_t(v[5] > 94 ? 380 : v[5] * 4);
  } else {
    targets[3] = int16_t(time > 107 ? 380 : time * 95 / 27);
  }
}

void EffectParameters::writeCharacterRecord(int module, int record, int positionBias) {
  const auto coefficient = [&](int word) {
    return coefficientFromWord(romWord(romdir::reverbCharacterRecordTable, record, word));
  };
  ReverbParameters& r = reverbBlock(module);
  for (size_t i = 0; i < 4; ++i) {
    r.allpasses[i].feedbackGain = coefficient(int(2 * i));
    r.allpasses[i].feedforwardGain = coefficient(int(2 * i + 1));
  }
  r.firstLoop.firstAllpassFeedback = coefficient(8);
  r.firstLoop.firstAllpassFeedforward = coefficient(9);
  r.firstLoop.secondAllpassFeedback = coefficient(10);
  r.firstLoop.secondAllpassFeedforward = coefficient(11);
  r.secondLoop.firstAllpassFeedback = coefficient(12);
  r.secondLoop.firstAllpassFeedforward = coefficient(13);
  r.secondLoop.secondAllpassFeedback = coefficient(14);
  r.secondLoop.secondAllpassFeedforward = coefficient(15);
  r.firstLoop.dampingFeedback = coefficient(16);
  r.firstLoop.dampingInputGain = coefficient(17);
  r.secondLoop.dampingFeedback = coefficient(18);
  r.secondLoop.dampingInputGain = coefficient(19);

  for (size_t k = 0; k < kRecordPositionLayout.size(); ++k) {
    const int32_t position =
        positionBias + romWord(romdir::reverbCharacterRecordTable, record, kFirstPositionWord + int(k));
    const RecordPosition target = kRecordPositionLayout[k];
    if (target.isWritePoint) writePointPositions[size_t(module)][size_t(target.index)] = position;
    else tapPositions[size_t(module)][size_t(target.index)] = position;
  }
  resolveReverbTaps(module);
  levelTargets(module)[1] = int16_t(romWord(romdir::reverbCharacterRecordTable, record, kLevelCodeWord));
}

void EffectParameters::resolveReverbTaps(int module) {
  for (int i = 0; i < kReverbTaps; ++i) {
    const int32_t p = tapPositions[size_t(module)][size_t(i)];
    const std::array<int32_t, 20>& moduleOrder = module == 0 ? kModuleATapReadOrder : kModuleBTapReadOrder;
    reverbTapParameter(module, i) = registers.doubleModule ? resolveModuleTap(module, p, moduleOrder[size_t(i)])
                                                           : resolveTap(p, kTapReadOrder[size_t(i)]);
  }
}

LineTap& EffectParameters::reverbTapParameter(int module, ReverbTap tap) {
  ReverbParameters& r = reverbBlock(module);
  switch (tap) {
    case 4: return r.firstLoop.firstAllpassTap;
    case 5: return r.firstLoop.secondAllpassInputTap;
    case 6: return r.firstLoop.secondAllpassTap;
    case 7: return r.firstLoop.inputTap;
    case 8: return r.secondLoop.firstAllpassTap;
    case 9: return r.secondLoop.secondAllpassInputTap;
    case 10: return r.secondLoop.secondAllpassTap;
    case 11: return r.secondLoop.inputTap;
    default: break;
  }
  if (tap >= 0 && tap < 4) return r.allpasses[size_t(tap)].tap;
  if (tap >= 12 && tap < 16) return r.leftTaps[size_t(tap - 12)];
  return r.rightTaps[size_t(std::clamp(tap, 16, 19) - 16)];
}

LineTap EffectParameters::resolveTap(int position, int readStep) const {
  int best = -1;
  uint32_t bestDistance = 0;
  for (int j = 0; j < kWritePoints; ++j) {
    const uint32_t d = uint32_t(position - writePointPositions[0][size_t(j)]) & 0xFFFF;
    const int32_t order = kWriteOrder[size_t(j)];
    if (d == 0 && order > readStep) continue;  // written after the read
    if (best < 0 || d < bestDistance || (d == bestDistance && order > kWriteOrder[size_t(best)])) {
      best = j;
      bestDistance = d;
    }
  }
  if (best < 0) return {0, 0};
  return {WritePoint(best), int32_t(bestDistance)};
}

LineTap EffectParameters::resolveModuleTap(int module, int position, int readStep) const {
  if (position < 0) return {0, 0};
  int best = -1;
  int32_t bestDistance = 0, bestOrder = 0;
  for (int j = 0; j < kWritePoints; ++j) {
    if (kModuleWriteOrder[size_t(j)] == -1) continue;
    const int32_t d = position - writePointPositions[size_t(module)][size_t(j)];
    if (d < 0) continue;
    const int32_t order = module == 1 && j == 12 ? kModuleBWritePoint12Order : kModuleWriteOrder[size_t(j)];
    if (d == 0 && order > readStep) continue;
    if (best < 0 || d < bestDistance || (d == bestDistance && order > bestOrder)) {
      best = j;
      bestDistance = d;
      bestOrder = order;
    }
  }
  if (best < 0) return {0, 0};
  return {WritePoint(best), bestDistance};
}

void EffectParameters::writePreFilter(InputFilterParameters& filter, int index) const {
  filter.lowpassFeedback = coefficientFromWord(romWord(romdir::preLpfCoefficientTable, index, 0));
  filter.lowpassGain = coefficientFromWord(romWord(romdir::preLpfCoefficientTable, index, 1));
}

uint16_t EffectParameters::preLpfInputGainWord(int index) const {
  return romWord(romdir::preLpfCoefficientTable, index, 1);
}

}  // namespace gs88
