// PH, the phaser pieces the phaser types share, as parameterised structs:
// the sweep (an lfo triangle shaped into the two all-pass coefficients), a
// chain of four swept all-pass sections, and the whole fed-back phaser of
// the phaser pairs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_blocks.h"
#include "synth/sc88pro/insertion/insertion_modulation_blocks.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion {

// The lfo's phase, triangle and shaping: m1 drives the sections' first-order
// terms (four-times), m2 = a3 (x) a3 their second-order ones.
struct PhaserSweep {
  int16_t unity, gain, gain2, gain2Low, gain3, gain4, gain4Low, gain5, rate, rateLow, offset, offsetLow;

  struct Coefficients2 {
    int32_t m1, m2;
  };
  Coefficients2 run(const Coefficients& c, int32_t& phase) const {
    const int32_t p = lfoPhase(c, phase, unity, rate, rateLow);
    const int32_t t = rect(p, c.cell(gain));
    const int32_t a1 = sat(plain(t, c.cell(gain2)) + plainLow(t, c.cell(gain2Low)));
    const int32_t a2 = sat(pairTimes4(c.cell(offset), c.cell(offsetLow)) + plain(a1, c.cell(gain3)));
    const int32_t a3 = sat(plain(a2, c.cell(gain4)) + plainLow(a2, c.cell(gain4Low)));
    return {limitHigh(plain(a3, c.cell(gain5))), sat(signalProduct(a3, a3))};
  }
};

// Four allpass2Mod sections in cascade. The words are the first section's
// two previous inputs, then each section's two previous outputs, which are
// the next section's previous inputs; the last section's y1 is the chain's
// output of the previous frame.
struct PhaserChain {
  static constexpr size_t kWords = 10;
  std::array<int16_t, 4> gains;

  static int32_t previousOutput(std::span<const int32_t, kWords> w) { return w[8]; }
  int32_t run(const Coefficients& c, int32_t x, int32_t m1, int32_t m2, std::span<int32_t, kWords> w) const {
    int32_t in1 = w[0], in2 = w[1];
    w[1] = in1;
    w[0] = x;
    for (size_t k = 0; k < 4; ++k) {
      int32_t x1 = in1, x2 = in2, y1 = w[2 + 2 * k], y2 = w[3 + 2 * k];
      in1 = y1;
      in2 = y2;
      x = Allpass2Mod{gains[k]}.run(c, x, m1, m2, x1, x2, y1, y2);
      w[2 + 2 * k] = y1;
      w[3 + 2 * k] = y2;
    }
    return x;
  }
};

// The phaser half of the phaser pairs: the held left input through a gain
// chain, the chain's last output fed back, a dc blocker, the swept
// sections, the wet/dry mix and the level. Words: the dc blocker's
// integrator, the lfo phase, then the chain's words.
struct PhaserHalf {
  static constexpr size_t kWords = 2 + PhaserChain::kWords;
  int16_t chainGain, chainGain2, feedbackGain, inputGain;
  DcBlocker dcBlocker;
  int16_t sectionInputGain;
  PhaserSweep sweep;
  PhaserChain chain;
  int16_t wetGain, dryGain, wetDryGain2, level;

  int32_t run(const Coefficients& c, int32_t heldLeft, std::span<int32_t, kWords> w) const {
    const std::span<int32_t, PhaserChain::kWords> words = w.subspan<2>();
    const int32_t u = limitHigh(plain(sat(limitHigh(times4(heldLeft, c.cell(chainGain)))), c.cell(chainGain2)));
    const int32_t v = sat(plain(u, c.cell(inputGain)) + plain(PhaserChain::previousOutput(words), c.cell(feedbackGain)));
    const int32_t x = sat(times4(dcBlocker.run(c, v, w[0]), c.cell(sectionInputGain)));
    const auto m = sweep.run(c, w[1]);
    const int32_t y = chain.run(c, x, m.m1, m.m2, words);
    const int32_t wet = sat(limitHigh(times4(y, c.cell(wetGain))));
    return limitHigh(plain(sat(times4(wet, c.cell(wetDryGain2)) + times4(u, c.cell(dryGain))), c.cell(level)));
  }
  // At rest only the lfo moves.
  void runAtRest(const Coefficients& c, std::span<int32_t, kWords> w) const { sweep.run(c, w[1]); }
};

}  // namespace gs88::insertion

namespace gs88::insertion_build {

// The sweep of an lfo instance with the phaser's fields.
consteval insertion::PhaserSweep phaserSweepOf(const Builder& b, std::string_view lfo) {
  auto c = [&](std::string_view field) consteval { return b.cellOf(lfo, field); };
  return {c("unity"),    c("gain"),  c("gain2"), c("gain2Low"), c("gain3"),  c("gain4"),
          c("gain4Low"), c("gain5"), c("rate"),  c("rateLow"),  c("offset"), c("offsetLow")};
}

// The phaser half with its instances named by role.
struct PhaserHalfNames {
  std::string_view chain, feedbackMix, dcBlocker, sectionInputGain, lfo, wetGain, wetDryMix, level;
  std::array<std::string_view, 4> sections;
};
consteval insertion::PhaserHalf phaserHalfOf(const Builder& b, const PhaserHalfNames& n) {
  return {b.cellOf(n.chain, "gain"),
          b.cellOf(n.chain, "gain2"),
          b.cellOf(n.feedbackMix, "gain"),
          b.cellOf(n.feedbackMix, "gain2"),
          dcBlockerOf(b, n.dcBlocker),
          b.cellOf(n.sectionInputGain, "gain"),
          phaserSweepOf(b, n.lfo),
          {{b.cellOf(n.sections[0], "gain"), b.cellOf(n.sections[1], "gain"), b.cellOf(n.sections[2], "gain"),
            b.cellOf(n.sections[3], "gain")}},
          b.cellOf(n.wetGain, "gain"),
          b.cellOf(n.wetDryMix, "gain"),
          b.cellOf(n.wetDryMix, "gain2"),
          b.cellOf(n.level, "gain")};
}

// The phaser half's procedures: manual (the sweep's offset and its scale),
// rate, depth, feedback and wet amount.
struct PhaserHalfProcedures {
  const Builder& b;
  const PhaserHalfNames& n;

  consteval std::array<ProcedureCommand, 2> manual() const {
    return {b.stepPairOf(n.lfo, "offset", T(182)), b.stepCellOf(n.lfo, "gain3", T(181))};
  }
  consteval std::array<ProcedureCommand, 1> rate() const { return {b.stepPairOf(n.lfo, "rate", T(183))}; }
  consteval std::array<ProcedureCommand, 1> depth() const { return {b.stepPairOf(n.lfo, "gain2", T(180))}; }
  consteval std::array<ProcedureCommand, 1> feedback() const { return {b.stepCellOf(n.feedbackMix, "gain", T(184))}; }
  consteval std::array<ProcedureCommand, 1> wet() const { return {b.stepCellOf(n.wetDryMix, "gain2", T(217))}; }
};

}  // namespace gs88::insertion_build
