/*
 * Loads a reverb set-up into the effect unit's taps and level coefficients, and runs one frame of
 * the processor. On x86-64, each public method picks at run time between two copies of the same
 * inline frame code, one compiled for the fused multiply-add instruction and one portable.
 */
#include "synth/sc55/effect_unit.h"

#include <algorithm>
#include <cmath>

#include "platform/cpu_features.h"

namespace sc55 {

EffectCoefficient EffectCoefficient::of(uint16_t word) {
  EffectCoefficient c;
  // Word 0x4020 gives hi 2.0, hiHalf 1.0, lo 1.0 and large set (from bit 5); 0xC000 gives hi -2.0.
  c.hi = float(int8_t(word >> 8)) / 32.0f;
  c.hiHalf = c.hi / 2.0f;
  c.lo = float(int8_t(word & 0xFF)) / 32.0f;
  c.large = (word & 0x30) != 0 ? 1 : 0;
  return c;
}

void EffectUnit::configureReverb(const ReverbSetup& setup) {
  const auto& s = setup.words;
  // Taps 13-16 sum into the left reverb output and taps 17-20 into the right, so they take words
  // 6, 10, 14, 18 and 7, 11, 15, 19. Tap 21, the chorus write tap, is left as it is.
  for (int i = 0; i < 6; ++i) taps[i] = int16_t(s[i]);
  constexpr int kTapWords[][2] = {{6, 8},   {7, 9},   {8, 12},  {9, 13},  {10, 16}, {11, 17}, {12, 20},
                                  {13, 6},  {14, 10}, {15, 14}, {16, 18}, {17, 7},  {18, 11}, {19, 15},
                                  {20, 19}};
  for (const auto& [tap, word] : kTapWords) taps[tap] = int16_t(s[word]);
  // Word 26 sets both output coefficients, so left and right share levels. c0, c1 and the chorus
  // coefficients c9-c12 are untouched.
  coefficients[3] = EffectCoefficient::of(s[21]);
  coefficients[4] = EffectCoefficient::of(s[22]);
  coefficients[5] = EffectCoefficient::of(s[23]);
  coefficients[6] = EffectCoefficient::of(s[24]);
  coefficients[2] = EffectCoefficient::of(s[25]);
  coefficients[7] = EffectCoefficient::of(s[26]);
  coefficients[8] = EffectCoefficient::of(s[26]);
  timeRamp.control = s[27];
}

namespace {

using effect_frame::RunNetwork;

// flatten inlines the network into each copy, and in the fused copy the target attribute lets
// std::fma become the instruction.
__attribute__((flatten)) void NetworkPortable(EffectUnit& unit, uint16_t clock, float decay, float fractionA,
                                              float fractionB, float reverbIn, float chorusIn, float* main,
                                              float* send) {
  RunNetwork(unit, clock, decay, fractionA, fractionB, reverbIn, chorusIn, main, send);
}

#if defined(__x86_64__)
__attribute__((target("fma"), flatten)) void NetworkFused(EffectUnit& unit, uint16_t clock, float decay,
                                                          float fractionA, float fractionB, float reverbIn,
                                                          float chorusIn, float* main, float* send) {
  RunNetwork(unit, clock, decay, fractionA, fractionB, reverbIn, chorusIn, main, send);
}
#endif

__attribute__((flatten)) void ProcessPortable(EffectUnit& unit, EnvelopeClock clock, bool warm, float reverbIn,
                                              float chorusIn, float* main, float* send) {
  effect_frame::ProcessFrame(unit, clock, warm, reverbIn, chorusIn, main, send);
}

#if defined(__x86_64__)
__attribute__((target("fma"), flatten)) void ProcessFused(EffectUnit& unit, EnvelopeClock clock, bool warm,
                                                          float reverbIn, float chorusIn, float* main, float* send) {
  effect_frame::ProcessFrame(unit, clock, warm, reverbIn, chorusIn, main, send);
}
#endif

}  // namespace

void EffectUnit::process(EnvelopeClock clock, bool warm, float reverbIn, float chorusIn, float* main, float* send) {
#if defined(__x86_64__)
  // The feature check runs on every call.
  if (cpu_features::fma()) {
    ProcessFused(*this, clock, warm, reverbIn, chorusIn, main, send);
    return;
  }
#endif
  ProcessPortable(*this, clock, warm, reverbIn, chorusIn, main, send);
}

void EffectUnit::processReverbAndChorus(uint16_t clock, float decay, float fractionA, float fractionB,
                                        float reverbIn, float chorusIn, float* main, float* send) {
#if defined(__x86_64__)
  if (cpu_features::fma()) {
    NetworkFused(*this, clock, decay, fractionA, fractionB, reverbIn, chorusIn, main, send);
    return;
  }
#endif
  NetworkPortable(*this, clock, decay, fractionA, fractionB, reverbIn, chorusIn, main, send);
}

}  // namespace sc55
