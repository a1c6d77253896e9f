// The SC-55's reverb and chorus processor: a 16384-word delay memory
// addressed relative to the tone generator's frame clock, a reverb network
// and a two-tap chorus swept by a triangle LFO, run once per 32 kHz frame.
// It works in single-precision floats that stay inside the 20-bit integer
// range of the unit's processor; every fused multiply-add below is one the
// unit's arithmetic fuses, and no other product is fused.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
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

// The processor's frame, inline, for the loops that run it frame after
// frame: `EffectUnit::process` and the tone generator's mix, each compiled
// with and without the fused multiply-add instruction.
namespace sc55::effect_frame {

constexpr float kLowest = -524288.0f;
constexpr float kHighest = 524287.0f;

inline float clamp20(float v) { return std::clamp(v, kLowest, kHighest); }

// The delay memory seen from this frame: offsets count frames back.
class Memory {
 public:
  Memory(std::array<float, EffectUnit::kMemoryWords>& words, uint16_t clock) : m_words(words), m_clock(clock) {}
  float operator[](int32_t t) const { return m_words[index(t)]; }
  void write(int32_t t, float v) { m_words[index(t)] = clamp20(v); }

 private:
  uint32_t index(int32_t t) const { return (uint32_t(m_clock) + uint32_t(t)) & (EffectUnit::kMemoryWords - 1); }
  std::array<float, EffectUnit::kMemoryWords>& m_words;
  uint16_t m_clock;
};


// The network of one frame. Its callers compile it twice, once for x86-64
// processors with the fused instruction: the fused multiply-adds are exact
// either way, so both give the same floats, and the instruction saves the
// library call.
[[gnu::always_inline]] inline void RunNetwork(EffectUnit& unit, uint16_t clock, float decay, float fractionA, float fractionB,
                       float reverbIn, float chorusIn, float* main, float* send) {
  const auto& c = unit.coefficients;
  const auto& t = unit.taps;
  float& reverbFilter = unit.reverbFilter;
  float& chorusFilter = unit.chorusFilter;
  float& dampA = unit.dampA;
  float& dampB = unit.dampB;
  const uint16_t chorusReadA = unit.chorusReadA;
  const uint16_t chorusReadB = unit.chorusReadB;
  Memory m(unit.memory, clock);

  reverbFilter = std::fma(c[0].hi, reverbFilter, reverbIn * c[0].lo) * 0.5f;
  chorusFilter = std::fma(c[1].hi, chorusFilter, chorusIn * c[1].lo) * 0.5f;
  const float x = reverbFilter;

  const float K = m[t[1]], E = m[t[2]], L = m[t[3]], M = m[t[5]], S = m[t[8]], P = m[t[9]], D4 = m[t[4]];
  const float G = c[3].large ? m[t[1]] / 2.0f : 0.0f;
  const float F = c[3].large ? m[t[2]] / 2.0f : 0.0f;
  const float H = c[3].large ? m[t[3]] / 2.0f : 0.0f;
  const float O = c[4].large ? m[t[4]] / 2.0f : 0.0f;

  const float x1 = std::fma(x, c[3].hiHalf, -G);
  m.write(t[0], x1);
  const float ae = m[t[12]];
  const float x2 = std::fma(x1 * c[3].lo, 0.5f, K) - F;
  m.write(t[1], x2);
  dampA = std::fma(dampA, c[5].hi, S * c[5].lo) * 0.5f;
  const float x3 = std::fma(c[3].lo * x2, 0.5f, E) - H;
  m.write(t[2], x3);
  const float x4 = std::fma(c[3].lo * x3, 0.5f, L) - O;
  m.write(t[3], x4);
  const float an = m[t[7]];
  dampB = std::fma(dampB, c[6].hi, ae * c[6].lo) * 0.5f;
  const float ap = m[t[6]], ar = m[t[11]];
  const float y = std::fma(x4 * c[4].lo, 0.5f, D4);
  const float z1 = std::fma(M * c[2].hi, 0.5f, std::fma(dampA * decay, 0.5f, y));
  m.write(t[4], z1);
  const float av = m[t[10]];
  const float z2 = std::fma(c[2].lo * z1, 0.5f, M);
  m.write(t[5], z2);
  const float w1 = std::fma(P * c[2].hi, 0.5f, std::fma(dampB * decay, 0.5f, y));
  m.write(t[8], w1);

  float out[8];
  for (int i = 0; i < 8; ++i) out[i] = m[t[13 + i]];  // taps t13..t20
  const float w2 = std::fma(c[2].lo * w1, 0.5f, P);
  m.write(t[9], w2);
  const float u1 = std::fma(c[2].hi * an, 0.5f, ap);
  m.write(t[6], u1);
  const float left = (out[3] + out[2]) + (out[0] + out[1]);
  main[0] = left * c[7].hi;
  send[0] = left * c[7].lo;
  const float cA1 = m[int32_t(chorusReadA) + 1];
  const float u2 = std::fma(c[2].lo * u1, 0.5f, an);
  m.write(t[7], u2);
  const float right = out[6] + ((out[4] + out[5]) + out[7]);
  main[1] = right * c[8].hi;
  send[1] = right * c[8].lo;
  const float cA0 = m[chorusReadA];
  const float cB1 = m[int32_t(chorusReadB) + 1];
  const float g1 = std::fma(c[2].hi * ar, 0.5f, av);
  m.write(t[10], g1);
  const float cB0 = m[chorusReadB];
  const float g2 = std::fma(c[2].lo * g1, 0.5f, ar);
  m.write(t[11], g2);
  m.write(t[21], chorusFilter);

  const float a = std::fma(cA1 * fractionA, 0.5f, std::fma(-(cA0 * fractionA), 0.5f, cA0));
  main[2] = a * c[9].hi;
  send[2] = a * c[9].lo;
  main[3] = a * c[10].hi;
  send[3] = a * c[10].lo;
  const float b = std::fma(cB1 * fractionB, 0.5f, std::fma(-(cB0 * fractionB), 0.5f, cB0));
  main[4] = b * c[11].hi;
  send[4] = b * c[11].lo;
  main[5] = b * c[12].hi;
  send[5] = b * c[12].lo;

  for (int i = 0; i < EffectUnit::kOutputs; ++i) {
    main[i] = clamp20(main[i]);
    send[i] = clamp20(send[i]);
  }
  reverbFilter = clamp20(reverbFilter);
  chorusFilter = clamp20(chorusFilter);
  dampA = clamp20(dampA);
  dampB = clamp20(dampB);
}

[[gnu::always_inline]] inline void ProcessFrame(EffectUnit& unit, EnvelopeClock clock, bool warm, float reverbIn, float chorusIn,
                                                float* main, float* send) {
  const int32_t up = unit.lfoDown ? unit.lfoPhase : 0x4000 - unit.lfoPhase;
  const int32_t down = unit.lfoDown ? 0x4000 - unit.lfoPhase : unit.lfoPhase;
  const float fractionA = float(up >> 8) / 32.0f;
  const float fractionB = float(down >> 8) / 32.0f;

  unit.timeRamp.advance(EnvelopeRamp::Stage::Run, clock, warm);
  const float decay = float(int8_t(unit.timeRamp.value >> 8)) / 32.0f;

  RunNetwork(unit, clock.value(), decay, fractionA, fractionB, reverbIn, chorusIn, main, send);

  if (clock.running()) {
    const uint32_t phase = uint32_t(unit.lfoPhase) + unit.lfoRate;
    unit.lfoPhase = uint16_t(phase & 0x3FFF);
    if (phase >= 0x4000) {
      // The sweep turns when it reaches its end, and waits a step there.
      const int32_t end = unit.lfoDown ? unit.lfoLow : unit.lfoHigh;
      int32_t position = unit.lfoPosition;
      if (((uint32_t(position) ^ uint32_t(end)) & 0xFFFFF) == 0) {
        unit.lfoDown ^= 1;
      } else {
        position = int32_t(uint32_t(position + (unit.lfoDown ? -1 : 1)) & 0xFFFFF);
      }
      if (warm) unit.lfoPosition = position;
    }
  }
  unit.chorusReadA = uint16_t(unit.lfoHigh + unit.lfoLow - unit.lfoPosition);
  unit.chorusReadB = uint16_t(unit.lfoPosition);
}

}  // namespace sc55::effect_frame
