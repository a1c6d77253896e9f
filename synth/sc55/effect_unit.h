// The SC-55's reverb and chorus processor: a 16384-word delay memory
// addressed relative to the tone generator's frame clock, a reverb network
// and a two-tap chorus swept by a triangle LFO, run once per 32 kHz frame.
// It works in single-precision floats that stay inside the 20-bit integer
// range of the unit's processor; every fused multiply-add below is one the
// unit's arithmetic fuses, and no other product is fused.
#pragma once

#include <array>
#include <cstdint>

#include "synth/sc55/ramp_control.h"

namespace sc55 {

// What the reverb set-up hands the processor: words s0..s27 (taps, level
// words, the time-ramp control word) and whether the type is a delay.
struct ReverbSetup {
  std::array<uint16_t, 28> words{};
  uint8_t delay = 0;
};

// Two signed 8-bit coefficients of a level word, in units of 1/32.
struct EffectCoefficient {
  float hi = 0;
  float hiHalf = 0;
  float lo = 0;
  uint8_t large = 0;  // the word's bits 4-5: the stage subtracts half its old value

  static EffectCoefficient of(uint16_t word);
};

class EffectUnit {
 public:
  static constexpr uint32_t kMemoryWords = 16384;
  static constexpr int kOutputs = 6;

  void configureReverb(const ReverbSetup& setup);
  // One frame. main and send receive six outputs each: reverb left and
  // right, chorus A to the two chorus coefficient blocks, chorus B likewise.
  void process(EnvelopeClock clock, bool warm, float reverbIn, float chorusIn, float* main, float* send);
  void processReverbAndChorus(uint16_t clock, float decay, float fractionA, float fractionB, float reverbIn,
                              float chorusIn, float* main, float* send);

  std::array<int16_t, 22> taps{};  // t21 is the chorus write tap
  std::array<EffectCoefficient, 13> coefficients{};
  int32_t lfoPosition = 0;
  int32_t lfoLow = 0;
  int32_t lfoHigh = 0;
  uint16_t lfoPhase = 0;
  uint16_t lfoRate = 0;
  uint8_t lfoDown = 0;
  EnvelopeRamp timeRamp;
  uint16_t chorusReadA = 0;
  uint16_t chorusReadB = 0;
  float reverbFilter = 0;
  float chorusFilter = 0;
  float dampA = 0;
  float dampB = 0;
  std::array<float, kMemoryWords> memory{};
};

}  // namespace sc55
