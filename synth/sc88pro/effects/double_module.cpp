// The two-module layout of the GS system mode: modules A and B each run a
// chorus and a reverb on their own delay memory; there is no delay and no
// equaliser. Module B's return goes to the main outputs or to OUTPUT 2 as
// the routing gains say, and it never hears the insertion return.
#include "synth/sc88pro/effects/effect_processor.h"

namespace gs88 {

using fx::mix;
using fx::sat24;
using fx::scale;
using fx::scale14;
using fx::wrap29;

EffectOutput EffectProcessor::computeDoubleModuleSample(const EffectParameterSet& set,
                                                        const std::array<int32_t, 64>& cells,
                                                        StereoWord word) {
  const ReverbParameters& revB = set.moduleBReverb;
  // These five of module B's taps are read before anything of this frame
  // is written.
  std::array<int32_t, 4> tapsBLeft{0, 0, memoryB.read(revB.leftTaps[2]), memoryB.read(revB.leftTaps[3])};
  std::array<int32_t, 4> tapsBRight{memoryB.read(revB.rightTaps[0]), 0,
                                    memoryB.read(revB.rightTaps[2]), memoryB.read(revB.rightTaps[3])};

  const InsertionMix ins = insertionSendAndReturn(set.insertion, {cells[20], cells[21]}, word);

  // Module A: chorus, then reverb (fed the previous frame's chorus signal).
  runModuleChorus(set.chorus, chorusStateA, memoryA, levels,
                  wrap29(scale(cells[9], set.chorus.sendGain) + chorusStateA.feedbackInput +
                         scale(ins.returnMix, set.chorus.insertionGain)),
                  chorusA);
  const int32_t reverbInA =
      wrap29(scale(cells[8], set.reverb.sendGain) +
             sat24(wrap29(scale(ins.returnMix, set.reverb.insertionGain) + chorusStateA.toReverb)));
  const int codeA = runModuleReverbUpToLoops(set.reverb, reverbStateA, reverbSnapshotA, memoryA,
                                             levels, reverbInA, nullptr, reverbA);
  if (codeA == int(Rest::active)) {
    int64_t left = 0, right = 0;
    for (size_t k = 0; k < 4; ++k) {
      left += scale(memoryA.read(set.reverb.leftTaps[k]), set.reverb.leftTapGains[k]);
      right += scale(memoryA.read(set.reverb.rightTaps[k]), set.reverb.rightTapGains[k]);
    }
    reverbStateA.outputLeft = mix(left);
    reverbStateA.outputRight = mix(right);
  } else if (codeA == int(Rest::silent)) {
    reverbStateA.outputLeft = reverbStateA.outputRight = 0;
  }
  chorusStateA.toReverb = sat24(scale14(chorusStateA.leftTap, levels[7]));
  chorusStateA.feedbackInput = sat24(scale(chorusStateA.leftTap, set.chorus.feedback));

  // Module B: the same without the insertion return; its second loop's last
  // line is written after its late tap reads.
  runModuleChorus(set.moduleBChorus, chorusStateB, memoryB, moduleBLevels,
                  wrap29(scale(cells[13], set.moduleBChorus.sendGain) + chorusStateB.feedbackInput),
                  chorusB);
  const int32_t reverbInB = wrap29(scale(cells[12], revB.sendGain) + chorusStateB.toReverb);
  int64_t last = 0;
  const int codeB = runModuleReverbUpToLoops(revB, reverbStateB, reverbSnapshotB, memoryB,
                                             moduleBLevels, reverbInB, &last, QuietBlock::reverbB);
  if (codeB == int(Rest::active)) {
    tapsBLeft[0] = memoryB.read(revB.leftTaps[0]);
    tapsBLeft[1] = memoryB.read(revB.leftTaps[1]);
    tapsBRight[1] = memoryB.read(revB.rightTaps[1]);
    int64_t left = 0, right = 0;
    for (size_t k = 0; k < 4; ++k) {
      left += scale(tapsBLeft[k], revB.leftTapGains[k]);
      right += scale(tapsBRight[k], revB.rightTapGains[k]);
    }
    reverbStateB.outputLeft = mix(left);
    reverbStateB.outputRight = mix(right);
  } else if (codeB == int(Rest::silent)) {
    reverbStateB.outputLeft = reverbStateB.outputRight = 0;
  }
  chorusStateB.toReverb = sat24(scale14(chorusStateB.leftTap, moduleBLevels[7]));
  chorusStateB.feedbackInput = sat24(scale(chorusStateB.leftTap, set.moduleBChorus.feedback));
  memoryB.write(12, sat24(last));

  const int32_t bL = mix(scale14(reverbStateB.outputLeft, moduleBLevels[4]) +
                         scale(cells[10], set.moduleBDryLeftGain) +
                         scale14(chorusStateB.leftTap, moduleBLevels[6]));
  const int32_t bR = mix(scale14(reverbStateB.outputRight, moduleBLevels[4]) +
                         scale(cells[11], set.moduleBDryRightGain) +
                         scale14(chorusStateB.rightTap, moduleBLevels[6]));

  // Here every offset is added to the unsaturated level product.
  EffectOutput out;
  const int32_t mainR = mix(scale(ins.returnRight, set.insertionToMainRight) +
                            scale(cells[23], set.mainRight.directGain) +
                            scale14(reverbStateA.outputRight, levels[4]) +
                            scale14(chorusStateA.rightTap, levels[6]) +
                            scale(bR, set.moduleBToMainRight));
  out.mainRight = sat24(wrap29(scale(mainR, levels[0]) + set.mainRight.outputOffset));
  const int32_t out2R = mix(scale(bR, set.moduleBToOut2Right) + scale(cells[19], set.out2.rightGain));
  out.out2Right = sat24(wrap29(scale(out2R, moduleBMasterLevel) + set.out2.rightOffset));
  const int32_t mainL = mix(scale(ins.returnLeft, set.insertionToMainLeft) +
                            scale(cells[22], set.mainLeft.directGain) +
                            scale14(reverbStateA.outputLeft, levels[4]) +
                            scale14(chorusStateA.leftTap, levels[6]) +
                            scale(bL, set.moduleBToMainLeft));
  out.mainLeft = sat24(wrap29(scale(mainL, levels[0]) + set.mainLeft.outputOffset));
  const int32_t out2L = mix(scale(bL, set.moduleBToOut2Left) + scale(cells[18], set.out2.leftGain));
  out.out2Left = sat24(wrap29(scale(out2L, moduleBMasterLevel) + set.out2.leftOffset));

  out.insertionSend = StereoWord::pack(ins.sendLeft, ins.sendRight);
  ++memoryA.frameCounter;
  ++memoryB.frameCounter;
  return out;
}

}  // namespace gs88
