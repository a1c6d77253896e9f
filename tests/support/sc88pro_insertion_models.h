// Reference arithmetic for the insertion type tests, written from the
// block rules and never from the code under test: floors, saturation, the
// wrapper, the shelving pair and x (x) v, with the synthetic ROM image and
// cell access by name.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "synth/sc88pro/insertion/insertion_registry.h"
#include "synth/sc88pro/insertion/insertion_type.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_rom.h"

namespace sc88pro_insertion_models {

using gs88::InsertionCoefficients;
using gs88::InsertionType;
using gs88::StereoWord;
using sc88pro_insertion::cellIndex;

inline const gs88::RomImage& image() { return sc88pro_rom::insertionTablesImage(); }

inline const InsertionType& typeOf(uint8_t msb, uint8_t lsb) {
  for (const InsertionType* t : gs88::insertionTypes())
    if (t->msb == msb && t->lsb == lsb) return *t;
  ADD_FAILURE() << "type not registered";
  return *gs88::insertionTypes()[0];
}

// The reference arithmetic, written again from the rules.
inline int64_t fl(int64_t x, int64_t c, int shift) { return (x * c) >> shift; }
inline int32_t sat(int64_t v) { return int32_t(v < -8388608 ? -8388608 : v > 8388607 ? 8388607 : v); }

struct Cells {
  const InsertionType& type;
  InsertionCoefficients& c;
  int64_t operator()(std::string_view name) const { return c.cells[size_t(index(name))]; }
  int64_t low(std::string_view name) const { return uint8_t(c.cells[size_t(index(name))]); }
  void set(std::string_view name, int value) const { c.cells[size_t(index(name))] = int8_t(value); }
  int index(std::string_view name) const {
    const int i = cellIndex(type, name);
    EXPECT_GE(i, 0) << name;
    return i < 0 ? 0 : i;
  }
};

// One channel's wrapper, as the stage machine leaves it open.
inline int32_t wrapperIn(const Cells& k, std::string_view side, int32_t x) {
  const std::string s(side);
  const int32_t a = sat(fl(x, k("wrapper.inputFade" + s), 7));
  return sat(fl(a, k("wrapper.inputGain" + s), 7));
}
inline int32_t wrapperOut(const Cells& k, std::string_view side, int32_t y) {
  const std::string s(side);
  const int32_t b = sat(fl(y, k("wrapper.level" + s), 7));
  const int32_t g = sat(fl(b, k("wrapper.outputGain" + s), 5));
  return sat(fl(g, k("wrapper.outputFade" + s), 7) + k("wrapper.roundingOffset" + s) * 4);
}

struct ShelfModel {
  int32_t x1 = 0, z1 = 0, w1 = 0;
  int32_t run(const Cells& k, const std::string& p, int32_t x) {
    auto pair = [&](const char* f, int64_t v, int shift) {
      const std::string n = p + "." + f;
      return fl(v, k(n), shift) + fl(v, k.low(n + "Low"), shift + 8);
    };
    const int32_t z = sat(pair("b0", x, 5) + pair("b1", x1, 7) + pair("a1", z1, 7));
    const int32_t w = sat(pair("b02", z, 5) + pair("b12", z1, 7) + pair("a12", w1, 7));
    x1 = x;
    z1 = z;
    w1 = w;
    return w;
  }
};

// hi:lo as a 16-bit coefficient at the given shift.
inline int64_t wide(const Cells& k, const std::string& name, int64_t x, int shift) {
  return fl(x, k(name), shift) + fl(x, k.low(name + "Low"), shift + 8);
}

// One DC-cut stage, its state in `s`.
inline int32_t dcModel(const Cells& k, const std::string& d, int32_t x, int32_t& s) {
  const int32_t y = sat(fl(x, k(d + ".gain2"), 7) + fl(x, k.low(d + ".gain2Low"), 15) + fl(s, k(d + ".gain"), 5));
  s = sat(fl(s, k(d + ".unity"), 5) + fl(y, k(d + ".k"), 7) + fl(y, k.low(d + ".kLow"), 15));
  return y;
}

inline int8_t low8(int64_t v) { return int8_t(uint8_t(v)); }
inline int8_t high8(int64_t v) { return int8_t(uint8_t(v >> 8)); }

inline void setShelf(const Cells& k, const std::string& p, std::mt19937& rng, bool neutral) {
  std::uniform_int_distribution<int> byte(-128, 127);
  for (const char* f : {"b0", "b1", "a1", "b02", "b12", "a12"}) {
    const std::string n = p + "." + f;
    const bool unity = std::string_view(f) == "b0" || std::string_view(f) == "b02";
    // Stable sections: small feedback, a direct term near unity.
    k.set(n, neutral ? (unity ? 32 : 0) : unity ? 24 + byte(rng) % 8 : byte(rng) / 8);
    k.set(n + "Low", neutral ? 0 : byte(rng));
  }
}

// x (x) v from the rules: v's bits 16-23 signed and 8-15 unsigned.
inline int64_t sp(int64_t x, int32_t v) {
  return fl(x, int8_t(uint8_t(uint32_t(v) >> 16)), 7) + fl(x, uint8_t(uint32_t(v) >> 8), 15);
}

// One phaser channel from the rules: four all-pass sections, each
// y = x (x) m2 - x1 (x)5 m1 + x2 * gain / 32 + y1 (x)5 m1 - y2 (x) m2.
struct PhaserChainModel {
  int32_t x1 = 0, x2 = 0, y1[4] = {}, y2[4] = {};
  int32_t run(const Cells& k, int first, int32_t x, int32_t m1, int32_t m2) {
    auto sp4 = [](int64_t v, int32_t m) {
      return fl(v, int8_t(uint8_t(uint32_t(m) >> 16)), 5) + fl(v, uint8_t(uint32_t(m) >> 8), 13);
    };
    int32_t in1 = x1, in2 = x2;
    x2 = x1;
    x1 = x;
    for (int n = 0; n < 4; ++n) {
      const int32_t y = sat(sp(x, m2) - sp4(in1, m1) + fl(in2, k("allpass2Mod_" + std::to_string(first + n) + ".gain"), 5) +
                            sp4(y1[n], m1) - sp(y2[n], m2));
      in1 = y1[n];
      in2 = y2[n];
      y2[n] = y1[n];
      y1[n] = y;
      x = y;
    }
    return x;
  }
};

// The phaser's lfo from the rules: the phase, its triangle, the depth, the
// manual offset and the shaping into m1 (limited above) and m2 = a3 (x) a3.
struct PhaserSweepModel {
  std::string lfo;
  int32_t phase = 0;
  std::pair<int32_t, int32_t> run(const Cells& k) {
    auto f = [&](const char* field) { return k(lfo + "." + field); };
    auto low = [&](const char* field) { return k.low(lfo + "." + field); };
    phase = int32_t(uint32_t(int32_t(fl(phase, f("unity"), 5) + f("rate") * 128 + (low("rateLow") >> 1))) << 8) >> 8;
    const int64_t p = int64_t(phase) * f("gain");
    const int64_t t = std::min<int64_t>(int32_t(uint32_t(uint64_t(p))) >= 0 ? p >> 7 : -(p >> 7), 8388607);
    const int32_t a1 = sat(fl(t, f("gain2"), 7) + fl(t, low("gain2Low"), 15));
    const int32_t a2 = sat(f("offset") * 131072 + low("offsetLow") * 512 + fl(a1, f("gain3"), 7));
    const int32_t a3 = sat(fl(a2, f("gain4"), 7) + fl(a2, low("gain4Low"), 15));
    return {int32_t(std::min<int64_t>(fl(a3, f("gain5"), 7), 8388607)), sat(sp(a3, a3))};
  }
};

// The delay memory from the rules: a store keeps 14 significant bits in
// four ranges; a fixed position's address moves down one word a frame.
struct DelayModel {
  std::vector<int32_t> words = std::vector<int32_t>(65536);
  int64_t frame = 0;

  size_t address(int64_t position) const { return size_t(uint64_t(position - frame) & 0xFFFF); }
  void store(int64_t position, int32_t v) {
    const int32_t m = v >> 4, a = v >= 0 ? m : -m - 1;
    int32_t s = m & ~63;
    if (a < 0x2000) s = m;
    else if (a < 0x8000) s = m & ~3;
    else if (a < 0x20000) s = (m & ~15) | ((m & 1) ? 3 : 0);
    words[address(position)] = s;
  }
  int32_t sample(int64_t position) const { return words[address(position)] * 16; }
  // The interpolated read: whole frames from bit 10 of d, a 7-bit fraction
  // from bits 3-9, between the reads at p + n and p2 + n.
  int32_t interpolated(int64_t d, int64_t p, int64_t p2, int64_t gain2) const {
    const int32_t n = int32_t(d >> 10);
    const int64_t f = (d >> 3) & 127;
    const int64_t a = sample(p + n), b = sample(p2 + n);
    return sat(fl(f, a, 7) + fl(b, gain2, 5) - fl(f, b, 7));
  }
};

// A position's index by name.
inline int positionIndex(const InsertionType& type, std::string_view name) {
  for (size_t i = 0; i < type.positions.size(); ++i)
    if (name == type.positions[i].name) return int(i);
  ADD_FAILURE() << name;
  return 0;
}

// A position's initial value by name.
inline int64_t positionOf(const InsertionType& type, std::string_view name) {
  for (const auto& p : type.positions)
    if (name == p.name) return p.initialValue;
  ADD_FAILURE() << name;
  return 0;
}

// wrap24 and rect from the rules.
inline int32_t wrapModel(int64_t v) { return int32_t(uint32_t(uint64_t(v) << 8)) >> 8; }
inline int32_t rectModel(int64_t x, int64_t c) {
  const int64_t p = x * c;
  const int64_t q = p >> 7;
  return int32_t(std::min<int64_t>(int32_t(uint32_t(uint64_t(p))) >= 0 ? q : -q, 8388607));
}

// An engine with a type loaded on the synthetic ROM and every pass done,
// with its cells by name.
struct LoadedType {
  LoadedType(uint8_t msb, uint8_t lsb) : type(typeOf(msb, lsb)), effect(image(), gs88::insertionTypes()), driver(effect) {
    effect.partAssigned = true;
    effect.requestType(msb, lsb);
    EXPECT_TRUE(driver.settle());
  }
  InsertionCoefficients& coefficients() { return gs88::InsertionEffectProbe::coefficients(effect); }
  int cell(std::string_view name) { return coefficients().cell(cellIndex(type, name)); }
  // A 16-bit pair "x" : "xLow" as one value.
  int pair(const std::string& high) { return (cell(high) & 0xFF) << 8 | (cell(high + "Low") & 0xFF); }
  int16_t position(std::string_view name) { return coefficients().position(positionIndex(type, name)); }
  // A pass runs or is due.
  bool busy() const { return !(effect.stage == gs88::InsertionEffect::Stage::Idle && !effect.hasPendingWork()); }
  // Sets a parameter and runs its pass to the end.
  bool set(int parameter, int value) { return effect.setParameter(parameter, uint8_t(value)) && driver.settle(); }
  const InsertionType& type;
  gs88::InsertionEffect effect;
  sc88pro_insertion::Driver driver;
};

// A pair "x" : "xLow" at the low 16 bits of `value`, byte by byte.
inline void expectPair(LoadedType& t, const std::string& high, int64_t value) {
  EXPECT_EQ(t.cell(high), high8(value)) << high;
  EXPECT_EQ(t.cell(high + "Low"), low8(value)) << high;
}

// A cell the procedures leave at a planted table's value (its low byte),
// or at `index` itself when the table is -1.
struct PlantedCell {
  const char* cell;
  int table, index;
};
// A 16-bit pair "x" : "xLow" at a planted table's value shifted right by
// `shift`, or at `index` itself when the table is -1.
struct PlantedPair {
  const char* high;
  int table, index, shift = 0;
};
// Takes named tables or lists written in the call.
template <class CellList = std::initializer_list<PlantedCell>, class PairList = std::initializer_list<PlantedPair>>
void expectPlanted(LoadedType& t, const CellList& cells, const PairList& pairs = {}) {
  using sc88pro_rom::insertionTableValue;
  for (const PlantedCell& e : cells)
    EXPECT_EQ(t.cell(e.cell), e.table < 0 ? e.index : low8(insertionTableValue(e.table, e.index))) << e.cell;
  for (const PlantedPair& e : pairs)
    EXPECT_EQ(t.pair(e.high), e.table < 0 ? e.index : (insertionTableValue(e.table, e.index) >> e.shift) & 0xFFFF)
        << e.high;
}

// A type's program on its own delay memory, run a frame at a time as the
// effect runs it: the memory's frame counter moves on after each frame.
struct ProgramRun {
  explicit ProgramRun(const InsertionType& type) : program(type.createProgram(storage)) {}
  // A type's program by its class, for the tests that read its state
  // words by their names: ProgramRun run(std::in_place_type<Program>).
  template <class Program>
  explicit ProgramRun(std::in_place_type_t<Program>) : program(gs88::createIn<Program>(storage)) {}
  gs88::StereoWord frame(const InsertionCoefficients& c, gs88::StereoWord input = {}) {
    const gs88::StereoWord out = program->processFrame(c, memory, input);
    ++memory.frameCounter;
    return out;
  }
  // A frame at rest, the frame counter moving on as after a computed one.
  gs88::StereoWord frameAtRest(const InsertionCoefficients& c) {
    const gs88::StereoWord out = program->processFrameAtRest(c, memory);
    ++memory.frameCounter;
    return out;
  }
  gs88::InsertionProgramStorage storage;
  gs88::InsertionProgramPointer program;
  gs88::InsertionDelayMemory memory;
};

// Runs the program and a model side by side for `frames` frames: `input(i)`
// gives frame i's {left, right} input, `model(left, right)` the output the
// model expects for it. Returns how many frames `live(out, previousOut)`
// counts, or -1 at the first frame whose outputs differ (a failure that
// names the frame).
template <class Input, class Model, class Live>
int liveFramesBesideModel(ProgramRun& run, const InsertionCoefficients& c, int frames, Input input, Model model,
                          Live live) {
  int count = 0;
  gs88::StereoWord previous{};
  for (int i = 0; i < frames; ++i) {
    const std::pair<int32_t, int32_t> in = input(i);
    const gs88::StereoWord out = run.frame(c, gs88::StereoWord::pack(in.first, in.second));
    const gs88::StereoWord expected = model(in.first, in.second);
    if (!(out == expected)) {
      EXPECT_EQ(out, expected) << "frame " << i;
      return -1;
    }
    count += live(out, previous) ? 1 : 0;
    previous = out;
  }
  return count;
}

// Most single-path types hold the left input a frame and send the right
// output a frame late: runs the program as liveFramesBesideModel does
// beside `model(heldLeft, right)`, which gives from the held left input and
// this frame's right one (each through its wrapper) the left output and
// the right output of the next frame, both before the output wrapper.
template <class Input, class Model, class Live>
int latchedChannelsBesideModel(ProgramRun& run, const InsertionCoefficients& c, const Cells& k, int frames, Input input,
                               Model model, Live live) {
  int32_t leftLatch = 0, rightLatch = 0;
  return liveFramesBesideModel(
      run, c, frames, input,
      [&](int32_t inLeft, int32_t inRight) {
        const auto [left, nextRight] = model(leftLatch, wrapperIn(k, "Right", inRight));
        const gs88::StereoWord expected =
            gs88::StereoWord::pack(wrapperOut(k, "Left", left), wrapperOut(k, "Right", rightLatch));
        rightLatch = nextRight;
        leftLatch = wrapperIn(k, "Left", inLeft);
        return expected;
      },
      live);
}

// Loud and full-scale input through the whole engine with the type loaded
// on the synthetic ROM: nothing leaves the 24-bit range, and sanitizer
// builds stay clean.
inline void expectSurvivesNoiseAndFullScale(uint8_t msb, uint8_t lsb) {
  SCOPED_TRACE(testing::Message() << int(msb) << " " << int(lsb));
  gs88::InsertionEffect effect(image(), gs88::insertionTypes());
  effect.partAssigned = true;
  effect.requestType(msb, lsb);
  sc88pro_insertion::Driver driver(effect);
  ASSERT_TRUE(driver.settle());
  std::mt19937 rng(uint32_t(msb << 8 | lsb));
  std::uniform_int_distribution<int32_t> noise(-8388608, 8388607);
  for (int i = 0; i < 32000; ++i) {
    const gs88::StereoWord out = driver.frame(gs88::StereoWord::pack(noise(rng) & ~63, noise(rng) & ~63));
    ASSERT_TRUE(out.left() >= -8388608 && out.left() <= 8388607 && out.right() >= -8388608 && out.right() <= 8388607);
  }
  for (int i = 0; i < 32000; ++i) {
    const int32_t v = (i / 7) % 2 ? 8388607 & ~63 : -8388608;
    driver.frame(gs88::StereoWord::pack(v, -v & ~63));
  }
}

// One drive stage from the rules: dc blocker, three first-order sections,
// the six-step chain, the curve, the offsets, -(g (x) v), a gain, iir1,
// biquad and the output gain. Names are the instances of the type at hand;
// an empty gain: the stage has none.
struct DriveModel {
  std::string dc, e1, e2, e3, chain, pw, o1, o2, gain, iir, bq, out;
  int32_t dcOut = 0, s = 0, y1[3] = {}, o = 0, i4 = 0, bx2 = 0, by1 = 0, by2 = 0;

  int32_t run(const Cells& k, int32_t a) {
    const int32_t d = sat(fl(a, k(dc + ".gain2"), 7) + fl(a, k.low(dc + ".gain2Low"), 15) + fl(s, k(dc + ".gain"), 5));
    s = sat(fl(s, k(dc + ".unity"), 5) + fl(d, k(dc + ".k"), 7) + fl(d, k.low(dc + ".kLow"), 15));
    int32_t x = d, x1 = dcOut;
    dcOut = d;
    const std::string sections[3] = {e1, e2, e3};
    for (int i = 0; i < 3; ++i) {
      const std::string& e = sections[i];
      const int32_t h = sat(fl(x, k(e + ".b0"), 7) + fl(x1, k(e + ".b1"), 7) + fl(y1[i], k(e + ".a1"), 7));
      x1 = y1[i];
      y1[i] = h;
      x = h;
    }
    int32_t g = x;
    for (const char* f : {".gain", ".gain2", ".gain3", ".gain4", ".gain5", ".gain6"}) g = sat(fl(g, k(chain + f), 5));
    int32_t p = sat(int64_t(rectModel(g, k(pw + ".gain"))) + k(pw + ".offset") * 32768);
    if (p < 0) p = int32_t(k(pw + ".value"));
    const int32_t q = sat(fl(p, k(o1 + ".gain"), 7) + k(o1 + ".offset") * 32768);
    const int32_t v = sat(fl(q, k(o2 + ".gain"), 7) + k(o2 + ".offset") * 131072);
    const int32_t w = sat(-sp(g, v));
    const int32_t on = gain.empty() ? w : sat(fl(w, k(gain + ".gain"), 5));
    const int32_t i4n = sat(fl(on, k(iir + ".b0"), 7) + fl(o, k(iir + ".b1"), 7) + fl(i4, k(iir + ".a1"), 7));
    o = on;
    const int32_t b = sat(fl(i4n, k(bq + ".b0"), 7) + fl(i4, k(bq + ".b1"), 5) + fl(bx2, k(bq + ".b2"), 7) +
                          fl(by1, k(bq + ".a1"), 5) + fl(by2, k(bq + ".a2"), 7));
    bx2 = i4;
    i4 = i4n;
    by2 = by1;
    by1 = b;
    return sat(fl(b, k(out + ".gain"), 7));
  }
};

// The amplifier simulation and its switch from the rules. An instance may
// take its direct coefficient from another pair beside a plain cell, read
// the comb's old tap through another pair and add a tap on the second
// svf's s2 (/128).
struct AmplifierModel {
  std::string iir, svf, bq, svf2, fir, mix;
  std::string direct = ".b0", plainDirect = "", firOlderTap = ".gain2", side = "";
  int32_t c1 = 0, i5 = 0, s1 = 0, w1 = 0, w2 = 0, s2 = 0, y1 = 0, y2 = 0, comb[27] = {}, t2 = 0;

  int32_t run(const Cells& k, int32_t c) {
    auto wide = [&](const std::string& n, int64_t x, int shift) { return fl(x, k(n), shift) + fl(x, k.low(n + "Low"), shift + 8); };
    const int32_t i = sat(wide(iir + direct, c, 7) + (plainDirect.empty() ? 0 : fl(c, k(iir + plainDirect), 7)) +
                          wide(iir + ".b1", c1, 7) + wide(iir + ".a1", i5, 7));
    c1 = c;
    i5 = i;
    const int32_t s1n = sat(fl(s1, k(svf + ".unity"), 5) + wide(svf + ".k", s2, 7));
    const int32_t u = sat(fl(i, k(svf + ".gain"), 5) + fl(s2, k(svf + ".gain2"), 7));
    const int32_t w = sat(fl(u, k(svf + ".gain4"), 7) + fl(s1n, k(svf + ".gain3"), 7));
    const int32_t s2n = sat(wide(svf + ".k2", w, 7) + fl(s2, k(svf + ".unity2"), 5));
    s1 = s1n;
    s2 = s2n;
    const int32_t e = sat(wide(bq + ".b0", w, 5) + wide(bq + ".b1", w1, 5) + wide(bq + ".b2", w2, 7) +
                          wide(bq + ".a1", y1, 5) + wide(bq + ".a2", y2, 7) + fl(s2n, k(bq + ".sideGain"), 7));
    w2 = w1;
    w1 = w;
    y2 = y1;
    y1 = e;
    const int32_t h = comb[26];
    const int32_t head = comb[0];
    const int32_t r1 = sat(fl(head, k(svf2 + ".unity"), 5) + wide(svf2 + ".k", t2, 7));
    const int32_t ru = sat(fl(e, k(svf2 + ".gain"), 5) + fl(t2, k(svf2 + ".gain2"), 7));
    const int32_t z = sat(fl(ru, k(svf2 + ".gain4"), 7) + fl(r1, k(svf2 + ".gain3"), 7));
    t2 = sat(wide(svf2 + ".k2", z, 7) + fl(t2, k(svf2 + ".unity2"), 5));
    std::copy_backward(comb, comb + 26, comb + 27);
    comb[0] = r1;
    const int32_t f = sat(wide(fir + ".gain", r1, 5) + wide(fir + firOlderTap, h, 7) + (side.empty() ? 0 : fl(t2, k(fir + side), 7)));
    return sat(fl(c, k(mix + ".gain"), 5) + fl(f, k(mix + ".gain2"), 5));
  }
};

// Moderate amplifier coefficients: every term exercised, loops that stay
// mostly inside the range.
inline void setAmplifier(const Cells& k, std::mt19937& rng, const std::string& iir, const std::string& svf,
                  const std::string& bq, const std::string& svf2, const std::string& fir,
                  const std::string& firOlderTap = ".gain2") {
  std::uniform_int_distribution<int> byte(-128, 127), small(-20, 20);
  auto pair = [&](const std::string& n, int high) {
    k.set(n, high);
    k.set(n + "Low", byte(rng));
  };
  pair(iir + ".b0", 90);
  pair(iir + ".b1", small(rng));
  pair(iir + ".a1", 40);
  k.set(svf + ".gain4", 100);
  pair(svf + ".k", 12);
  pair(svf + ".k2", 12);
  pair(bq + ".b0", 20);
  pair(bq + ".b1", small(rng));
  pair(bq + ".b2", small(rng));
  pair(bq + ".a1", 10);
  pair(bq + ".a2", -30);
  k.set(bq + ".sideGain", 17);
  k.set(svf2 + ".gain", 24);
  k.set(svf2 + ".gain4", 90);
  pair(svf2 + ".k", 9);
  pair(svf2 + ".k2", 9);
  pair(fir + ".gain", 25);
  pair(fir + firOlderTap, -20);
}

// Moderate drive-path coefficients: the chain end, the three emphasis
// sections and the filter, and a biquad that stays stable.
inline void setDrivePath(const Cells& k, std::mt19937& rng, const std::string& chain, const std::array<std::string, 4>& emphasis,
                  const std::string& biquad) {
  std::uniform_int_distribution<int> small(-30, 30);
  k.set(chain + ".gain5", 50);
  k.set(chain + ".gain6", 40);
  for (const std::string& e : emphasis) {
    k.set(e + ".b0", 60 + small(rng));
    k.set(e + ".b1", small(rng));
    k.set(e + ".a1", 40 + small(rng));
  }
  for (const char* f : {".b1", ".b2", ".a1"}) k.set(biquad + f, small(rng) / 3);
  k.set(biquad + ".a2", -20);
}

// The guitar multis' compressor and chorus lfo, and the pieces they use.
// x (x)5 v: the four-times form of a signal used as a coefficient.
inline int64_t sp4(int64_t x, int32_t v) { return fl(x, int8_t(uint8_t(uint32_t(v) >> 16)), 5) + fl(x, uint8_t(uint32_t(v) >> 8), 13); }

inline int32_t dcModel(const Cells& k, const std::string& d, const std::string& kLow, int32_t x, int32_t& s) {
  const int32_t y = sat(fl(x, k(d + ".gain2"), 7) + fl(x, k.low(d + ".gain2Low"), 15) + fl(s, k(d + ".gain"), 5));
  s = sat(fl(s, k(d + ".unity"), 5) + fl(y, k(d + ".k"), 7) + fl(y, k.low(kLow), 15));
  return y;
}

// The mono input and the compressor of the guitar multis from the rules:
// the look-ahead write, the envelope, the smoothing, the delayed signal at
// the smoothed gain and the on/off mix against the mono input m.
struct CompressorModel {
  int32_t s1 = 0, e = 0, smoothed = 0, madeUp = 0;
  struct Out {
    int32_t m, compressed;
  };
  template <typename Position>
  Out run(const Cells& k, DelayModel& memory, const Position& pos, int32_t heldLeft, int32_t right) {
    const int32_t m = sat(fl(right, k("mix_1.gain2"), 7) + fl(heldLeft, k("mix_1.gain"), 7));
    const int32_t y = dcModel(k, "dcBlocker_1", "dcBlocker_1.kLow", sat(fl(m, k("gain_1.gain"), 7)), s1);
    memory.store(pos("delayWrite_1.writePosition"), sat(fl(y, k("delayWrite_1.gain"), 5)));
    const int32_t a = sat(fl(e, k("envelope_1.gain"), 5));
    const int32_t level = sat(rectModel(sat(sp(y, a)), k("envelope_1.gain2")));
    const int32_t t = sat(fl(level, k("envelope_1.gain3"), 5) + fl(level, k.low("envelope_1.gain3Low"), 13));
    const int32_t b = sat(k("envelope_1.offset") * 32768 + k.low("envelope_1.offsetLow") * 128 + fl(t, k("envelope_1.gain4"), 5));
    const int32_t f = sat(fl(b, k("envelope_1.gain5"), 7) + k("envelope_1.offset2") * 131072);
    e = b >= 0 ? sat(sp(e, f))
               : sat(k("envelope_1.offset3") * 32 + (k.low("envelope_1.offset3Low") >> 3) + rectModel(e, k("envelope_1.gain6")));
    smoothed = sat(fl(e, k("iir1_1.b0"), 7) + fl(smoothed, k("iir1_1.a1"), 7));
    const int32_t looked = sat(sp4(memory.sample(pos("delayTap_1.tapPosition")), smoothed));
    const int32_t c2 = sat(fl(looked, k("gain_2.gain"), 5) + fl(looked, k.low("gain_2.gainLow"), 13));
    const int32_t fir = sat(fl(c2, k("fir_1.gain2"), 5) + fl(madeUp, k("fir_1.gain"), 5));
    madeUp = c2;
    const int32_t post = sat(fl(sat(fl(fir, k("gainChain_1.gain"), 5)), k("gainChain_1.gain2"), 7));
    return {m, sat(fl(post, k("mix_2.gain2"), 5) + fl(m, k("mix_2.gain"), 5))};
  }
};

// The chorus/flanger lfo from the rules: the phase, its shaped triangle
// for tap 1, and the second phase (value:valueLow x 2^9 and the first
// phase, each weighted) shaped for tap 2.
struct WavesModel {
  std::string lfo = "lfo_1";
  int32_t phase = 0;
  template <typename Tap>
  std::pair<int32_t, int32_t> operator()(const Cells& k, const Tap& tap) {
    phase = wrapModel(fl(phase, k(lfo + ".unity"), 5) + k(lfo + ".rate") * 128 + (k.low(lfo + ".rateLow") >> 1));
    const int32_t t1 = rectModel(phase, k(lfo + ".gain"));
    const int32_t w1 = sat(fl(sat(sp(t1, t1)), k(lfo + ".gain3"), 5) + fl(t1, k(lfo + ".gain2"), 5));
    const int32_t q = wrapModel(fl(sat(k(lfo + ".value") * 131072 + k.low(lfo + ".valueLow") * 512), k(lfo + ".gain5"), 5) +
                                fl(phase, k(lfo + ".gain4"), 5));
    const int32_t t2 = rectModel(q, k(lfo + ".gain6"));
    const int32_t w2 = sat(fl(sat(sp(t2, t2)), k(lfo + ".gain8"), 5) + fl(t2, k(lfo + ".gain7"), 5));
    return {tap("interpTap_1", w1), tap("interpTap_2", w2)};
  }
};

// The middle band of the multi-effect equalisers from the rules: gain on
// the band's input of the last frame, gain2 on this one's, every scale but
// the unities by its cell's flag, and the band mixed back at mix.gain2.
struct MiddleBandModel {
  std::string svf, mix;
  int32_t s1 = 0, s2 = 0;
  static int64_t flagged(const Cells& k, const std::string& name, int64_t x) {
    return fl(x, k(name), k.c.scalerFlags[size_t(k.index(name))] ? 5 : 7);
  }
  int32_t run(const Cells& k, int32_t x, int32_t x1) {
    const int32_t s1n = sat(fl(s1, k(svf + ".unity"), 5) + flagged(k, svf + ".k", s2));
    const int32_t t = sat(flagged(k, svf + ".gain3", s2) + flagged(k, svf + ".gain", x1) + flagged(k, svf + ".gain4", s2) +
                          fl(s1n, k(svf + ".gain5"), 5) + flagged(k, svf + ".gain2", x));
    const int32_t s2n = sat(flagged(k, svf + ".k2", t) + fl(s2, k(svf + ".unity2"), 5));
    s1 = s1n;
    s2 = s2n;
    return sat(flagged(k, mix + ".gain2", s2n) + fl(x, k(mix + ".gain"), 5));
  }
};

// The auto wah from the rules: detector, envelope and its curve, lfo, the
// joining curve, the smoother, the loop control, the swept section and the
// integrators' mix.
struct WahModel {
  int32_t previous = 0, phase = 0, y1 = 0, y2 = 0, e = 0, sweep = 0, s1 = 0, s2 = 0;
  // The instances whose names differ between the wah types.
  std::string chain = "gainChain_1", sweepGain = "gain_2", peak = "gain_3", mix = "mix_2";
  // The mix's fields on the low-pass (/128) and band-pass (/32) integrators.
  std::string lowPass = ".gain", bandPass = ".gain2";
  std::string first = "iir1_1", second = "iir1_2", rectifier = "rectifier_1", envelope = "envelope_1", curve = "piecewise_1",
              lfo = "lfo_1", joint = "piecewise_2", smoother = "iir1_3", offset1 = "offset_1", offset2 = "offset_2",
              svf = "svf2_1";

  static int64_t pair(const Cells& k, const std::string& high, int shift) {
    return (k(high) << (shift + 8)) + (k.low(high + "Low") << shift);
  }
  // The sweep alone, from a rectified level r.
  int32_t sweepStep(const Cells& k, int64_t r) {
    const int32_t d = sat(fl(e, k.low(envelope + ".gainLow"), 15) + fl(e, k(envelope + ".gain"), 7) + r);
    const int32_t h = sat(rectModel(e, k(envelope + ".gain3")));
    e = d < 0 ? sat(fl(e, k.low(envelope + ".gain2Low"), 15) + fl(e, k(envelope + ".gain2"), 7))
              : sat(fl(h, k(envelope + ".gain4"), 5) + k(envelope + ".offset") + fl(h, k.low(envelope + ".gain4Low"), 13));
    const int32_t p = sat(pair(k, curve + ".offset", 7) + rectModel(e, k(curve + ".gain")));
    const int32_t kk = sat(fl(e, k(curve + ".gain2"), 5));
    const int32_t shaped = sat(p < 0 ? fl(kk, k(curve + ".gain3"), 5)
                                     : pair(k, curve + ".offset2", 7) + fl(e, k.low(curve + ".gain4Low"), 15) +
                                           fl(e, k(curve + ".gain4"), 7));
    phase = int32_t(uint32_t(int32_t(fl(phase, k(lfo + ".unity"), 5) + k(lfo + ".rate") * 128 + (k.low(lfo + ".rateLow") >> 1))) << 8) >> 8;
    const int32_t t = rectModel(phase, k(lfo + ".gain"));
    const int32_t w = sat(fl(t, k(lfo + ".gain2"), 7) + fl(t, k.low(lfo + ".gain2Low"), 15));
    auto j = [&](const char* f) { return k(joint + "." + f); };
    int32_t q = sat(fl(w, j("gain"), 7) + (j("offset2") + j("offset") + j("offset3")) * 32768 +
                    k.low(joint + ".offset3Low") * 128 + fl(shaped, j("gain2"), 7));
    q = sat(fl(q, j("gain3"), 5) + j("offset4") * 131072);
    const int32_t z = sat(fl(q, j("gain4"), 5) + j("offset5") * 131072);
    const int32_t sign = sat(rectModel(z, j("gain5")) + j("offset6") * 32768);
    const int64_t k2 = sign < 0 ? pair(k, joint + ".offset7", 9) + fl(z, j("gain6"), 7) + fl(z, k.low(joint + ".gain6Low"), 15)
                                : pair(k, joint + ".offset8", 9) + fl(z, j("gain7"), 5) + fl(z, k.low(joint + ".gain7Low"), 13);
    const int32_t k3 = sat(int32_t(k2));
    sweep = sat(fl(sweep, k.low(smoother + ".a1Low"), 15) + fl(sweep, k(smoother + ".a1"), 7) + fl(k3, k.low(smoother + ".b0Low"), 15) +
                fl(k3, k(smoother + ".b0"), 7));
    return sweep;
  }

  int32_t run(const Cells& k, int32_t a) {
    const int32_t h1 = sat(fl(a, k(first + ".b0"), 7) + fl(previous, k(first + ".b1"), 7) + fl(y1, k(first + ".a1"), 7));
    const int32_t h2 = sat(fl(h1, k(second + ".b0"), 7) + fl(y1, k(second + ".b1"), 7) + fl(y2, k(second + ".a1"), 7));
    y1 = h1;
    y2 = h2;
    const int32_t g = sat(fl(sat(fl(h2, k(chain + ".gain"), 5)), k(chain + ".gain2"), 5));
    const int64_t product = int64_t(g) * k(rectifier + ".gain");
    const int64_t r = int32_t(uint32_t(uint64_t(product))) >= 0 ? product >> 7 : -(product >> 7);  // unlimited
    const int32_t c = sweepStep(k, r);
    const int32_t o = sat(fl(c, k(sweepGain + ".gain"), 5));
    const int32_t o1 = sat(pair(k, offset1 + ".offset", 9) + fl(o, k(offset1 + ".gain"), 7) + fl(o, k.low(offset1 + ".gainLow"), 15));
    const int32_t o2 = sat(pair(k, offset2 + ".offset", 9) + fl(o1, k(offset2 + ".gain"), 5));
    const int32_t c1 = sat(fl(o2, k(peak + ".gain"), 5) + fl(o2, k.low(peak + ".gainLow"), 13));
    const int32_t t = sat(fl(a, k(svf + ".gain"), 7) + fl(previous, k(svf + ".gain2"), 7) + fl(s1, k(svf + ".gain3"), 7) +
                          fl(s1, k.low(svf + ".gain3Low"), 15));
    const int32_t u = sat(sp(t, c1) + fl(s2, k(svf + ".gain4"), 7));
    s1 = sat(sp(u, c) + fl(s1, k(svf + ".gain5"), 5));
    s2 = sat(sp(s1, c) + fl(s2, k(svf + ".gain6"), 5));
    previous = a;
    return sat(fl(s2, k(mix + lowPass), 7) + fl(s1, k(mix + bandPass), 5));
  }
};

// What the multi-effect types' models share: the delay memory, positions
// by name, the interpolated taps (whole-frame offset, 16-bit depth), the
// mono input and the output stage, which holds the left input a frame and
// sends the right output a frame late.
struct MultiModelBase {
  MultiModelBase(const InsertionType& t, const InsertionCoefficients& k) : type(t), c(k) {}
  const InsertionType& type;
  const InsertionCoefficients& c;
  DelayModel memory;
  int32_t heldLeft = 0, pendingRight = 0;

  int64_t pos(std::string_view name) const { return c.positions[size_t(positionIndex(type, name))]; }
  int32_t tap(const Cells& k, const std::string& t, int32_t w) const {
    const int64_t d = fl(w, k(t + ".gain"), 7) + k(t + ".offset") * 1024 + fl(w, k.low(t + ".gainLow"), 15);
    return memory.interpolated(d, pos(t + ".secondTapBase"), pos(t + ".secondTapBase2"), k(t + ".gain2"));
  }
  std::function<int32_t(const std::string&, int32_t)> taps(const Cells& k) {
    return [this, &k](const std::string& t, int32_t w) { return tap(k, t, w); };
  }
  int32_t mono(const Cells& k, int32_t inRight) const {
    return sat(fl(wrapperIn(k, "Right", inRight), k("mix_1.gain2"), 7) + fl(heldLeft, k("mix_1.gain"), 7));
  }
  StereoWord finish(const Cells& k, int32_t left, int32_t right, int32_t inLeft) {
    const int32_t outLeft = wrapperOut(k, "Left", left);
    const int32_t outRight = wrapperOut(k, "Right", pendingRight);
    pendingRight = right;
    heldLeft = wrapperIn(k, "Left", inLeft);
    ++memory.frame;
    return StereoWord::pack(outLeft, outRight);
  }
};

// The rotary's cells for turning rotors: each rotor's rate in both offset
// pairs (lfo_1 the treble rotor, lfo_2 the bass one) with its
// acceleration, the amplitude depth with its offsets at 64 - depth / 2,
// and both lines written.
inline void setRotors(const Cells& k, int trebleRate, int bassRate, int acceleration, int depth) {
  for (const char* lfo : {"lfo_1", "lfo_2"}) {
    const int rate = std::string_view(lfo) == "lfo_1" ? trebleRate : bassRate;
    const std::string l(lfo);
    k.set(l + ".offset", rate / 2);
    k.set(l + ".offsetLow", 77);
    k.set(l + ".offset2", rate / 2);
    k.set(l + ".offset2Low", 77);
    k.set(l + ".gain2", acceleration);
    k.set(l + ".gain2Low", 200);
  }
  k.set("lfo_1.gain6", depth);
  k.set("lfo_1.gain10", depth);
  k.set("lfo_1.offset4", 64 - depth / 2);
  k.set("lfo_1.offset7", 64 - depth / 2);
  k.set("delayWrite_1.gain", 100);
  k.set("delayWrite_2.gain", 127);
}

// The cells of a live sweep of the wah `w` names: the filter output
// (low-pass, or band-pass through /32), the peak and the loop gain, the
// second offset, the detector's sensitivity, the joining curve and the
// lfo at `rate`.
inline void setWahSweep(const Cells& k, const WahModel& w, int sensitivity, bool bandPass, int rate) {
  k.set(w.mix + w.lowPass, bandPass ? 0 : 127);
  k.set(w.mix + w.bandPass, bandPass ? 32 : 0);
  k.set(w.peak + ".gain", bandPass ? 20 : 32);
  k.set(w.peak + ".gainLow", bandPass ? 99 : 0);
  k.set(w.svf + ".gain3", bandPass ? -128 : -40);
  k.set(w.svf + ".gain3Low", bandPass ? 0 : 77);
  k.set(w.offset2 + ".gain", 40);
  k.set(w.offset2 + ".offset", -20);
  k.set(w.offset2 + ".offsetLow", 11);
  k.set(w.chain + ".gain2", sensitivity);
  k.set(w.joint + ".offset", 10);
  k.set(w.joint + ".offset2", 10);
  k.set(w.joint + ".gain2", 40);
  k.set(w.joint + ".gain", 60);
  k.set(w.lfo + ".rate", rate);
  k.set(w.lfo + ".rateLow", 201);
  k.set(w.lfo + ".gain2", 70);
}

}  // namespace sc88pro_insertion_models
