// The 3D and Lo-Fi insertion types (01 70 3D Auto, 01 71 3D Manual, 01 72
// Lo-Fi 1, 01 73 Lo-Fi 2): their programs against reference models written
// from the block rules with cells set directly, their fixed tables, and
// their procedures on the synthetic control ROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "synth/sc88pro/insertion/types/insertion_type_0170_3D_Auto.h"
#include "synth/sc88pro/insertion/types/insertion_type_0172_Lo_Fi_1.h"
#include "synth/sc88pro/insertion/types/insertion_type_0173_Lo_Fi_2.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using namespace sc88pro_insertion_models;

using Loaded = LoadedType;

// x * c / 2^shift with a signal's top byte as c.
int64_t byTop(int64_t x, int32_t v, int shift) { return fl(x, int8_t(v), shift); }

// ---- 01 70 / 01 71 ----

// The filter bank as the rules list it: for each filter, what its gain,
// gain2 and gain3 multiply ("m" the mono input, "m5" the mono input at
// /32, "y1" the second path's last output, "hN" the history).
struct FirRow {
  // The filter's number; it names the cells as "fir_N" and is the slot in the model's fir array.
  int n;
  // a, b and c are the sources multiplied by gain, gain2 and gain3: "m", "m5", "y1", or "hN" for
  // the first path's output N frames back.
  const char* a;
  const char* b;
  const char* c;
  // The values the descriptor's cells must hold; the model itself reads the cells, so these
  // numbers are used only by FixedTablesAreTheRules.
  int gain, gain2, gain3;
};
// Filter 1 and the even-numbered filters feed the first path, and the odd-numbered ones feed the
// second. The model reads no fir output inside the bank, so the row order does not change its
// result.
constexpr FirRow kFirRows[] = {
    {1, "h2", "m", "h4", 31, 101, 6},      {2, "m", "h2", "h4", 105, 12, 32},     {4, "m", "h2", "h4", 110, -2, 48},
    {6, "m", "h2", "h4", 118, -13, 57},    {8, "m5", "h2", "h4", 33, -24, 61},    {10, "m5", "h2", "h4", 37, -35, 61},
    {12, "m5", "h2", "h4", 42, -45, 55},   {14, "m5", "h2", "h4", 47, -54, 44},   {16, "m5", "h2", "h4", 51, -59, 30},
    {18, "m5", "h2", "h4", 52, -61, 20},   {20, "m5", "h2", "h4", 52, -61, 13},   {22, "m5", "h2", "h4", 51, -59, 7},
    {24, "m5", "h2", "h4", 48, -54, 4},    {26, "m5", "h2", "h4", 44, -40, 2},    {28, "m5", "h2", "h4", 38, -23, 1},
    {3, "y1", "h6", "h4", 43, 74, 2},      {5, "y1", "h12", "h7", 60, 53, 3},     {7, "y1", "h16", "h10", 69, 40, 5},
    {9, "y1", "h19", "h13", 77, 29, 7},    {11, "y1", "h19", "h16", 84, 20, 9},   {13, "y1", "h21", "h19", 90, 13, 11},
    {15, "y1", "h25", "h21", 94, 8, 13},   {17, "y1", "h28", "h21", 95, 5, 15},   {19, "y1", "h29", "h19", 94, 4, 17},
    {21, "y1", "h27", "h16", 92, 5, 19},   {23, "y1", "h25", "h13", 89, 5, 22},   {25, "y1", "h22", "h10", 85, 6, 27},
    {27, "y1", "h18", "h7", 76, 7, 36},    {29, "y1", "h13", "h4", 40, 9, 70},
};
// The comparators' constants T_k as the rules give them.
constexpr int64_t kThresholds[] = {-559360,  -1118464, -1677824, -2236928, -2796288, -3355392, -3914752,
                                   -4473856, -5032960, -5592064, -6151168, -6711296, -7270400, -7829504};

// Computes one frame of 01 70 / 01 71 from the current cells and its own state, which the
// program's output must match frame for frame. Every intermediate value is computed from last
// frame's state first, and the state is committed only at the end, so the order of the expressions
// inside frame does not leak into the results.
struct ThreeDModel {
  int32_t rate = 0, mix3Memory = 0, holdA = 0, holdB = 0, position = 0, weight = 0, firstPath = 0, crossfade = 0,
          pendingRight = 0, previousLeft = 0;
  // Element 0 is never written. Before this frame's push, h[N] is the first path's y3 from N
  // frames back, which is what the "hN" sources read.
  std::array<int32_t, 30> h{};       // h[1] newest
  // line[12] and rline[12] are read before the push, so they hold mm1 and mm2 from 12 frames back.
  std::array<int32_t, 13> line{}, rline{};
  // echo[1] is the previous recursive output and echo[7] the one from 7 frames back; recho does
  // the same for the right side.
  std::array<int32_t, 8> echo{}, recho{};
  // -1 until the first frame. It is exposed with lastAz so the test can check which segment each
  // frame picked.
  int lastSegment = -1;
  int32_t lastAz = 0;

  // Moves elements 1..size-2 up by one, drops the oldest, and puts v at 1. Element 0 is untouched;
  // for size 13, a[12] receives the old a[11].
  static void push(auto& a, int32_t v) {
    for (size_t i = a.size() - 1; i > 1; --i) a[i] = a[i - 1];
    a[1] = v;
  }
  // The right input comes first. The mono input mixes this frame's R with last frame's L, and the
  // right output is the value computed one frame earlier, so both the left input and the right
  // output run a frame behind.
  StereoWord frame(const Cells& k, int32_t R, int32_t L) {
    auto f = [&](const std::string& n) { return k(n); };
    // The speed pair: value times 128 plus the low byte halved, so value 30 with low byte 40 gives
    // 3840 + 20 = 3860.
    const int64_t r = f("control_2.value") * 128 + (k.low("control_2.valueLow") >> 1);
    const int32_t o1 = wrapModel(f("offset_1.offset") * 131072 + fl(position, f("offset_1.gain"), 7));
    const int32_t d = sat(fl(o1, f("piecewise_1.gain2"), 5));
    const int32_t o2 = wrapModel(f("offset_2.offset") * 131072 + fl(weight, f("offset_2.gain"), 5));
    const int32_t o3 = sat(fl(o2, f("offset_3.gain"), 7) + f("offset_3.offset") * 131072);
    int32_t rateN;
    // A non-negative o3 takes the speed, through control_2.gain when d is negative; otherwise the
    // stored rate is carried on through envelope_1.gain.
    if (o3 >= 0) {
      rateN = int32_t(d >= 0 ? r : fl(r, f("control_2.gain"), 7));
    } else {
      rateN = sat(fl(rate, f("envelope_1.gain"), 5));
    }
    const int32_t x = wrapModel(fl(rateN, f("mix_1.gain"), 7) + fl(position, f("mix_1.gain2"), 5));
    const int64_t m3 = fl(x, f("mix_3.gain"), 7) + f("mix_3.offset") * 32768 + fl(x, f("mix_3.gain2"), 7);
    const int32_t o4 = sat(fl(wrapModel(m3 + fl(mix3Memory, f("mix_3.gain3"), 7) + f("mix_3.offset2") * 131072), f("offset_4.gain"), 7) +
                           f("offset_4.offset") * 131072);
    // A non-negative o4 takes the held value; otherwise the value is derived from this frame's
    // mix_3 sum.
    const int64_t e = o4 >= 0 ? int64_t(holdB) : int64_t(wrapModel(fl(sat(m3), f("gain_1.gain"), 5)));
    const int64_t t = fl(e, f("envelope_2.gain3"), 5);
    const int32_t e2 = sat(t + f("envelope_2.offset") * 32768);
    const int32_t o1b = wrapModel(o1 + f("offset_1.offset2") * 131072);
    const int32_t o5 = sat(fl(o1b, f("offset_5.gain"), 5) + f("offset_5.offset") * 131072);
    // Only when both offsets are non-negative does the hold pair shift (holdA into holdB);
    // otherwise both reload from this frame's envelope values.
    const bool hold = o4 >= 0 && o5 >= 0;
    const int32_t holdAN = hold ? sat(fl(holdA, f("envelope_2.gain"), 5)) : e2;
    const int32_t holdBN = hold ? holdA : sat(t);
    // Outside a hold with e2 negative, the position jumps to the scaled offset_1.offset. This is
    // the jump that ManualGlidesTowardsTheAzimuth sees land on the azimuth.
    const int32_t positionN = (!hold && e2 < 0) ? sat(fl(sat(f("offset_1.offset") * 131072), f("control_1.gain"), 5)) : x;
    const int32_t a = sat(fl(rateN, f("gain_2.gain"), 5));
    const int32_t p2 = a >= 0 ? positionN
                              : wrapModel(f("piecewise_2.offset") * 32768 + k.low("piecewise_2.offsetLow") * 128 +
                                          fl(positionN, f("piecewise_2.gain"), 5));
    const int32_t az = rectModel(p2, f("rectifier_1.gain"));
    const int32_t m = sat(fl(previousLeft, f("mix_4.gain2"), 7) + fl(R, f("mix_4.gain"), 7));

    // Indexed by filter number, so slot 0 stays 0 and slots 1..29 take the rows' results.
    std::array<int32_t, 30> fir{};
    for (const FirRow& row : kFirRows) {
      // Maps a source name to its product; for "hN" the digits after the h pick the history slot,
      // so "h12" reads h[12].
      auto term = [&](const char* src, const std::string& cell) -> int64_t {
        const std::string s(src);
        if (s == "m") return fl(m, f(cell), 7);
        if (s == "m5") return fl(m, f(cell), 5);
        if (s == "y1") return fl(firstPath, f(cell), 7);
        return fl(h[size_t(std::stoi(s.substr(1)))], f(cell), 7);
      };
      const std::string n = "fir_" + std::to_string(row.n);
      fir[size_t(row.n)] = sat(term(row.a, n + ".gain") + term(row.b, n + ".gain2") + term(row.c, n + ".gain3"));
    }
    const int32_t d0 = sat(fl(m, f("gain_3.gain"), 5));
    // The segment is the first comparator whose sum is negative. Comparator kk (5..18) gives
    // segment kk - 5 and reads fir_2, fir_4, ..., fir_28. If none goes negative the segment stays
    // 14.
    int s = 14;
    for (int kk = 5; kk <= 18 && s == 14; ++kk) {
      const std::string n = "mix_" + std::to_string(kk);
      // Comparators 5..11 scale offset and offsetLow by 32768 and 128; those from 12 on scale them
      // four times larger, by 131072 and 512.
      const int64_t T = kk <= 11 ? f(n + ".offset") * 32768 + k.low(n + ".offsetLow") * 128
                                 : f(n + ".offset") * 131072 + k.low(n + ".offsetLow") * 512;
      const int64_t v = T + fl(fir[size_t(2 * (kk - 5) + 2)], f(n + ".gain"), 7) + fl(az, f(n + ".gain2"), 5);
      if (v < 0) s = kk - 5;
    }
    lastSegment = s;
    lastAz = az;
    // Segment 0 reads piecewise_3.gain and segment s reads gain(s+1), so segment 3 uses
    // piecewise_3.gain4.
    const int64_t g = f(s == 0 ? std::string("piecewise_3.gain") : "piecewise_3.gain" + std::to_string(s + 1));
    // Even segments take their gain at shift 5 and odd ones at shift 7, which pairs with the
    // alternating 32 and -128 the tables hold.
    const int32_t pw = sat(s % 2 == 0 ? fl(a, g, 5) : fl(a, g, 7));
    const int32_t pw2 = sat(fl(p2, f("piecewise_3.gain16"), 5)) >= 0 ? sat(fl(pw, f("piecewise_3.gain17"), 7)) : pw;
    const int32_t mix19 = sat(fl(weight, f("mix_19.gain2"), 7) + f("mix_19.offset") * 131072 + fl(pw2, f("mix_19.gain"), 5));
    const int32_t weightN = sat(fl(mix19, f("offset_6.gain"), 7) + f("offset_6.offset") * 131072);
    // Only the weight's top bits drive the interpolation through byTop. With the weight kept in
    // -0x800000..0, w stays within -128..0.
    const int32_t w = weightN >> 16;
    // Position n of the first path: fir_1, fir_2, fir_4, ..., fir_28, d0;
    // of the second: fir_1, fir_3, ..., fir_29, d0.
    auto P = [&](int n) { return n == 0 ? fir[1] : n == 15 ? d0 : fir[size_t(2 * n)]; };
    auto Q = [&](int n) { return n == 0 ? fir[1] : n == 15 ? d0 : fir[size_t(2 * n + 1)]; };
    // These are the two positions that bound segment s: for s = 4, positions 5 and 4; for s = 14,
    // positions 15 and 14, where position 15 is d0.
    const int oddPos = s % 2 ? s : s + 1, evenPos = s % 2 ? s + 1 : s;
    const int32_t Aa = P(oddPos), Ab = P(evenPos), Ba = Q(oddPos), Bb = Q(evenPos);
    // The second path blends Ba and the scaled Bb by the weight's top bits, plus Ba's own term.
    const int64_t y1n = byTop(Ba, w, 7) + fl(Ba, f("lerp_1.gain"), 5) + byTop(sat(fl(Bb, f("gain_4.gain"), 7)), w, 7);
    const int32_t mix20 = sat(fl(weightN, f("mix_20.gain2"), 7) + fl(Ab, f("mix_20.gain"), 7) + fl(weightN, f("mix_20.coefficient"), 7));
    // The first path blends Aa and mix20 the same way and adds the second path's output. Only y3
    // goes into the history, while y3b also carries lerp_3.gain3.
    const int64_t y3 = byTop(Aa, w, 7) + fl(Aa, f("lerp_3.gain"), 5) + byTop(mix20, w, 7) + fl(sat(y1n), f("lerp_3.gain2"), 7);
    const int64_t y3b = y3 + fl(sat(y1n), f("lerp_3.gain3"), 7);
    // The cross-feed envelope; its top bits kx weight how much of each echo line crosses into each
    // channel.
    const int32_t crossfadeN = sat(fl(crossfade, f("control_3.gain"), 5) + f("control_3.offset") * 128);
    const int32_t xf = sat(fl(sat(fl(crossfadeN, f("control_3.gain2"), 7) + f("control_3.offset2") * 131072), f("control_3.gain3"), 7));
    const int32_t kx = xf >> 16;
    // The sign picks which of the two paths feeds each channel's modmix.
    const bool side = sat(fl(p2, f("gain_5.gain"), 5)) >= 0;
    const int64_t mm1 = fl(sat(side ? int64_t(fl(sat(y1n), f("piecewise_9.gain"), 5)) : y3b), f("modmix_1.gain"), 5) +
                        fl(xf, f("modmix_1.coefficient"), 7);
    // The left output adds the two 7-frame-old echoes, each weighted by kx, to mm1.
    const int32_t outL = sat(byTop(echo[7], kx, 5) + byTop(sat(fl(recho[7], f("gain_6.gain"), 7)), kx, 5) + mm1);
    const int32_t rec1 = sat(fl(echo[1], f("recursive_1.gain4"), 7) + fl(line[12], f("recursive_1.gain2"), 7) +
                             fl(echo[7], f("recursive_1.gain5"), 7) + fl(sat(mm1), f("recursive_1.gain"), 7) +
                             fl(outL, f("recursive_1.gain3"), 7));
    const int64_t mm2 = fl(rec1, f("modmix_2.gain2"), 7) +
                        fl(sat(side ? int64_t(fl(sat(y3b), f("piecewise_8.gain"), 5)) : y1n), f("modmix_2.gain"), 5);
    // The right result is computed now but emitted on the next frame through pendingRight.
    const int32_t pendingN = sat(byTop(sat(fl(echo[7], f("gain_8.gain"), 7)), kx, 5) + byTop(recho[7], kx, 5) + mm2);
    const int32_t rec2 = sat(fl(recho[1], f("recursive_2.gain4"), 7) + fl(rline[12], f("recursive_2.gain2"), 7) +
                             fl(recho[7], f("recursive_2.gain5"), 7) + fl(sat(mm2), f("recursive_2.gain"), 7) +
                             fl(pendingN, f("recursive_2.gain3"), 7));
    // Packs this frame's left with the right computed one frame earlier.
    const StereoWord out = StereoWord::pack(wrapperOut(k, "Left", outL), wrapperOut(k, "Right", pendingRight));
    // The state is committed only after the output is formed, so everything above read last
    // frame's values.
    push(h, sat(y3));
    push(line, sat(mm1));
    push(echo, rec1);
    push(rline, sat(mm2));
    push(recho, rec2);
    rate = rateN;
    holdA = holdAN;
    holdB = holdBN;
    position = positionN;
    weight = weightN;
    mix3Memory = sat(m3);
    firstPath = sat(y1n);
    crossfade = crossfadeN;
    pendingRight = pendingN;
    previousLeft = L;
    return out;
  }
};

// The tables the program's cells carry: the filter bank and the
// comparator constants, read from the descriptor.
TEST(InsertionThreeD, FixedTablesAreTheRules) {
  // 01 70 and 01 71 share one program, so both must carry the same fixed tables.
  for (const uint8_t lsb : {0x70, 0x71}) {
    SCOPED_TRACE(int(lsb));
    const InsertionType& type = typeOf(0x01, lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    for (const FirRow& row : kFirRows) {
      const std::string n = "fir_" + std::to_string(row.n);
      EXPECT_EQ(k(n + ".gain"), row.gain) << n;
      EXPECT_EQ(k(n + ".gain2"), row.gain2) << n;
      EXPECT_EQ(k(n + ".gain3"), row.gain3) << n;
    }
    // Each comparator's constant must match kThresholds. With gain 0 and gain2 64, the filter term
    // drops out and a comparator sees only its constant and the azimuth.
    for (int kk = 5; kk <= 18; ++kk) {
      const std::string n = "mix_" + std::to_string(kk);
      const int64_t T = kk <= 11 ? k(n + ".offset") * 32768 + k.low(n + ".offsetLow") * 128
                                 : k(n + ".offset") * 131072 + k.low(n + ".offsetLow") * 512;
      EXPECT_EQ(T, kThresholds[kk - 5]) << n;
      EXPECT_EQ(k(n + ".gain"), 0) << n;
      EXPECT_EQ(k(n + ".gain2"), 64) << n;
    }
    // Odd gains hold 32 and even ones -128, except gain16 (32) and gain17 (-128), which break the
    // alternation.
    for (int g = 1; g <= 17; ++g) {
      const std::string n = g == 1 ? "piecewise_3.gain" : "piecewise_3.gain" + std::to_string(g);
      EXPECT_EQ(k(n), g == 16 ? 32 : g == 17 ? -128 : g % 2 ? 32 : -128) << n;
    }
  }
}

// Both types against the model, from the loaded cells with the weight's
// offset_6 at its end value and random turns of the inputs, the speed, the
// azimuth and the cross-feed; every segment is visited, the last one only
// beyond the last comparator, and the weight stays within -0x800000..0.
TEST(InsertionThreeD, BothTypesFollowTheRules) {
  // speed and speedLow go into control_2's pair; crossFeed goes into control_3.offset.
  const struct {
    const char* name;
    uint8_t lsb;
    int speed, speedLow, crossFeed;
  } kCases[] = {
      {"3D Auto turning up", 0x70, 30, 40, 2},
      {"3D Auto turning down", 0x70, -45, 200, -3},
      {"3D Manual gliding", 0x71, 96, 0, 1},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const InsertionType& type = typeOf(0x01, row.lsb);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    k.set("offset_6.gain", -128);
    k.set("control_2.value", row.speed);
    k.set("control_2.valueLow", row.speedLow);
    k.set("control_3.offset", row.crossFeed);
    k.set("offset_1.offset", 50);
    k.set("offset_5.gain", row.lsb == 0x71 ? 32 : 0);  // 01 70 without the jump turns whole circles
    k.set("modmix_1.coefficient", 3);
    k.set("lerp_3.gain3", 20);
    ThreeDModel model;
    ProgramRun run(type);
    std::mt19937 rng(row.lsb + uint32_t(row.speed + 10));
    std::uniform_int_distribution<int32_t> noise(-1500000, 1500000);
    std::set<int> segments;
    for (int i = 0; i < 12000; ++i) {
      // Every 3000 frames the manual type moves its azimuth to a random value in -127..127, so it
      // has to glide again.
      if (row.lsb == 0x71 && i % 3000 == 0) k.set("offset_1.offset", int(noise(rng) % 128));
      // The inputs have their low 6 bits cleared, and the left input falls silent for the last
      // 1000 of every 3000 frames.
      const int32_t inLeft = (i % 3000 < 2000 ? noise(rng) : 0) & ~63, inRight = noise(rng) & ~63;
      // Every seventh frame goes through the rest path, and the model gets zero inputs for it.
      const StereoWord out = i % 7 == 6 ? run.program->processFrameAtRest(c, run.memory)
                                        : run.program->processFrame(c, run.memory, StereoWord::pack(inLeft, inRight));
      const bool silent = i % 7 == 6;
      ASSERT_EQ(out, model.frame(k, silent ? 0 : wrapperIn(k, "Right", inRight), silent ? 0 : wrapperIn(k, "Left", inLeft)))
          << "frame " << i;
      segments.insert(model.lastSegment);
      // The last segment must occur exactly when the azimuth reaches 3914752, the level at which
      // no comparator goes negative any more.
      ASSERT_EQ(model.lastSegment == 14, model.lastAz >= 3914752) << "frame " << i;
      // Both types are read through 01 70's state indices because they share the program.
      const int32_t w = run.program->stateWords()[gs88::insertion_types::type_0170_3D_Auto::Program::weight];
      ASSERT_TRUE(w <= 0 && w >= -8388608) << w;
    }
    // The running position and echoes keep the program from reporting rest.
    EXPECT_FALSE(run.program->atRest(run.memory, {}));
    if (row.lsb == 0x70) {
      // Only the auto type turns through every segment; the manual type stays near its azimuths.
      EXPECT_EQ(segments.size(), 15u) << "a full turn visits every segment";
    }
  }
}

// 01 70's speed: parameter 2 through table 2 or 3 as parameter 3 picks,
// parameter 3 alone re-applying the stored parameter 2 through the other.
TEST(InsertionThreeD, AutoSpeedFollowsItsTables) {
  using sc88pro_rom::insertionTableValue;
  Loaded t(0x01, 0x70);
  EXPECT_EQ(t.cell("offset_6.gain"), -128) << "the init walk";
  // The low 16 bits of table 3 at entry 25, because the pair holds two cells.
  EXPECT_EQ(t.pair("control_2.value"), int(insertionTableValue(3, 25) & 0xFFFF)) << "defaults: P2 25 through table 3";
  EXPECT_EQ(t.cell("offset_5.gain"), low8(insertionTableValue(105, 1)));
  EXPECT_EQ(t.cell("offset_1.offset"), low8(insertionTableValue(5, 64)));
  const struct {
    int p2, p3, table;
  } kSteps[] = {{0, 1, 3}, {127, 1, 3}, {127, 0, 2}, {0, 0, 2}, {0, 1, 3}, {77, 1, 3}, {77, 0, 2}};
  for (const auto& step : kSteps) {
    SCOPED_TRACE(testing::Message() << "P2 " << step.p2 << ", P3 " << step.p3);
    ASSERT_TRUE(t.set(2, step.p2));
    ASSERT_TRUE(t.set(3, step.p3));
    EXPECT_EQ(t.pair("control_2.value"), int(insertionTableValue(step.table, step.p2) & 0xFFFF));
  }
  // The position turns at the table speed (halved by mix_1.gain), in its
  // direction, taken over at the next segment boundary. (The synthetic
  // table 105 arms the jump, which would pin the position to the azimuth.)
  t.coefficients().cells[size_t(cellIndex(t.type, "offset_5.gain"))] = 0;
  gs88::InsertionProgram* program = gs88::InsertionEffectProbe::program(t.effect);
  namespace three = gs88::insertion_types::type_0170_3D_Auto;
  const int16_t pair = int16_t(t.pair("control_2.value"));
  // The same rate the model derives from the pair: the high byte times 128 plus the low byte
  // halved.
  const int32_t r = (pair >> 8) * 128 + ((pair & 0xFF) >> 1);
  // 20000 frames let the speed settle and a segment boundary pass, so the new rate has been taken
  // over.
  for (int i = 0; i < 20000; ++i) t.driver.frame();
  EXPECT_EQ(program->stateWords()[three::Program::rate], r);
  const int32_t before = program->stateWords()[three::Program::position];
  t.driver.frame();
  // Both sides go through wrapModel, so a step that wraps past the end of the range still compares
  // equal to half the rate.
  EXPECT_EQ(wrapModel(int64_t(program->stateWords()[three::Program::position]) - before), wrapModel(r / 2));
}

// 01 71 glides towards a new azimuth at 6144 a frame (96 * 128 halved),
// in the direction of the azimuth once a segment boundary comes; just
// short of it the position jumps onto it and stays. It never rests.
TEST(InsertionThreeD, ManualGlidesTowardsTheAzimuth) {
  using sc88pro_rom::insertionTableValue;
  Loaded t(0x01, 0x71);
  namespace three = gs88::insertion_types::type_0170_3D_Auto;
  gs88::InsertionProgram* program = gs88::InsertionEffectProbe::program(t.effect);
  EXPECT_EQ(t.cell("offset_6.gain"), -128);
  auto position = [&] { return program->stateWords()[three::Program::position]; };
  for (const int value : {20, 100, 64}) {
    SCOPED_TRACE(value);
    const int32_t start = position();
    ASSERT_TRUE(t.effect.setParameter(1, uint8_t(value)));
    // The azimuth as the position compares with it (24 bits, wrapping) and
    // as a jump sets it (saturated).
    const int64_t azimuth = int64_t(low8(insertionTableValue(5, value))) * 131072;
    const int32_t target = sat(azimuth);
    int32_t last = start;
    int glides = 0, towards = 0, jumps = 0, still = 0;
    for (int i = 0; i < 6000; ++i) {
      t.driver.frame();
      const int32_t now = position();
      // The step is wrapped the same way, so a glide across the wrap point still measures 6144.
      const int32_t step = wrapModel(int64_t(now) - last);
      if (std::abs(step) == 6144) {
        ++glides;
        const int32_t gap = wrapModel(azimuth - last);
        // A glide counts as towards the azimuth when it has the same sign as the wrapped gap it
        // started from.
        towards += (gap > 0) == (step > 0);
      } else if (step != 0) {
        ++jumps;
        EXPECT_EQ(now, target) << "a jump lands on the azimuth";
        // A jump may start only within 262144 of the azimuth, which is short of where a glide
        // would arrive.
        EXPECT_LT(std::abs(wrapModel(azimuth - last)), 262144) << "from just short of it";
      } else {
        ++still;
        EXPECT_EQ(now, target) << "at rest only on the azimuth";
      }
      last = now;
    }
    EXPECT_EQ(t.cell("offset_1.offset"), low8(insertionTableValue(5, value)));
    EXPECT_EQ(position(), target);
    // One jump per new azimuth, or none when the position already sat on it.
    EXPECT_EQ(jumps, start == target ? 0 : 1);
    // Glides wait for a segment boundary before turning, so some early ones may still head away;
    // three quarters is the bound the test sets.
    EXPECT_GT(towards, glides * 3 / 4) << "mostly towards the azimuth";
    EXPECT_GT(still, 100);
    EXPECT_FALSE(program->atRest(gs88::InsertionEffectProbe::memory(t.effect), {}));
  }
}

// x (x) v at /32.
int64_t sp5(int64_t x, int32_t v) { return fl(x, int8_t(uint8_t(uint32_t(v) >> 16)), 5) + fl(x, uint8_t(uint32_t(v) >> 8), 13); }

// ---- 01 72 ----

struct LoFi1Model {
  // The type is held by reference to resolve the delay positions, so it must outlive the model.
  explicit LoFi1Model(const InsertionType& t) : type(t) {}
  const InsertionType& type;
  // Follows the program's delay memory word for word; the test compares the two after the run.
  DelayModel memory;
  int32_t dc1 = 0, G = 0, smooth = 0, pre = 0, blend = 0, preF = 0, g3 = 0, i3 = 0, g4 = 0, b1 = 0, lo1 = 0, dc2 = 0,
          held = 0, count = 0, g6 = 0, f2 = 0, i4 = 0, g7 = 0, i5 = 0, g8 = 0, b2 = 0, lo2 = 0, prevL = 0, pendingRight = 0;
  ShelfModel left{}, right{};
  int takes = 0;
  // Whether the sample-and-hold took a new sample on the last frame.
  bool took = false;

  // A first-order section: the new y1 uses the old x1 and y1 before x1 is overwritten, and both
  // are updated through the references.
  static int32_t iir(const Cells& k, const std::string& n, int32_t x, int32_t& x1, int32_t& y1) {
    y1 = sat(fl(x, k(n + ".b0"), 7) + fl(x1, k(n + ".b1"), 7) + fl(y1, k(n + ".a1"), 7));
    x1 = x;
    return y1;
  }
  // gain3 and gain4 use shift 5 when their scaler flag is set and 7 otherwise. The band is updated
  // first from the old band and low, and the new low then uses the new band.
  static int32_t svf(const Cells& k, const std::string& n, int32_t x, int32_t& x1, int32_t& band, int32_t& low) {
    const int i3 = cellIndex(k.type, n + ".gain3"), i4 = cellIndex(k.type, n + ".gain4");
    const int s3 = k.c.scalerFlags[size_t(i3)] ? 5 : 7, s4 = k.c.scalerFlags[size_t(i4)] ? 5 : 7;
    const int32_t bandN = sat(fl(band, k(n + ".unity"), 5) + fl(low, k(n + ".k"), 7));
    const int64_t t = fl(low, k(n + ".gain3"), s3) + fl(x1, k(n + ".gain"), 5) + fl(low, k(n + ".gain4"), s4) +
                      fl(bandN, k(n + ".gain5"), 5) + fl(x, k(n + ".gain2"), 5);
    const int32_t lowN = sat(fl(sat(t), k(n + ".k2"), 7) + fl(low, k(n + ".unity2"), 5));
    x1 = x;
    band = bandN;
    low = lowN;
    return lowN;
  }
  // Passing resting skips the delay write and the frame count, matching the rest path, which must
  // leave the delay memory untouched.
  StereoWord frame(const Cells& k, int32_t R, int32_t L, bool resting = false) {
    auto e = [&](const char* f) { return k(std::string("envelope_1.") + f); };
    // This frame's right is mixed with the previous frame's left, so the left input enters a frame
    // late.
    const int32_t a = sat(fl(R, k("mix_1.gain2"), 7) + fl(prevL, k("mix_1.gain"), 7));
    const int32_t y = dcModel(k, "dcBlocker_1", sat(fl(a, k("gain_1.gain"), 7)), dc1);
    if (!resting) memory.store(positionOf(type, "delayWrite_1.writePosition"), sat(fl(y, k("delayWrite_1.gain"), 5)));
    // 5. the level normaliser
    const int32_t g = sat(fl(G, e("gain"), 5));
    const int32_t p = sat(sp(y, g));
    const int32_t r = rectModel(p, e("gain2"));
    const int32_t lvl = sat(e("offset") * 32768 + k.low("envelope_1.offsetLow") * 128 +
                            fl(sat(fl(r, e("gain3"), 5) + fl(r, k.low("envelope_1.gain3Low"), 13)), e("gain4"), 5));
    // A non-negative level scales the gain down through kk. Otherwise the gain climbs by
    // offset3:offset3Low / 8, rounded away from zero for negative steps (-9 gives -2), plus
    // rectModel of itself.
    if (lvl >= 0) {
      const int32_t kk = sat(fl(lvl, e("gain5"), 7) + e("offset2") * 131072);
      G = sat(sp(G, kk));
    } else {
      const int64_t step = (e("offset3") * 256 + k.low("envelope_1.offset3Low"));
      G = sat((step >= 0 ? step / 8 : -((-step + 7) / 8)) + rectModel(G, e("gain6")));
    }
    smooth = sat(fl(G, k("iir1_1.b0"), 7) + fl(smooth, k("iir1_1.a1"), 7));
    // Read from the tap, so the processed path works on delayed input while y goes on directly.
    const int32_t d = memory.sample(positionOf(type, "delayTap_1.tapPosition"));
    const int32_t n = sat(sp5(d, smooth));
    const int32_t preN = sat(fl(n, k("gain_2.gain"), 5) + fl(n, k.low("gain_2.gainLow"), 13));
    // A two-tap filter of this frame's and last frame's pre-gain value; pre is updated right after
    // so the next frame sees this one.
    const int32_t f = sat(fl(preN, k("fir_1.gain2"), 5) + fl(pre, k("fir_1.gain"), 5));
    pre = preN;
    const int32_t c = sat(fl(sat(fl(f, k("gainChain_1.gain"), 5)), k("gainChain_1.gain2"), 5));
    const int32_t blendN = sat(fl(c, k("mix_2.gain2"), 5) + fl(y, k("mix_2.gain"), 5));
    // blend holds iir1_2's previous input and preF its output; preF then feeds iir1_3, whose state
    // is g3 and i3.
    iir(k, "iir1_2", blendN, blend, preF);
    iir(k, "iir1_3", sat(fl(preF, k("gain_3.gain"), 5)), g3, i3);
    const int32_t q0 = sat(fl(i3, k("gain_4.gain"), 5));
    const int32_t l1 = svf(k, "svf2_1", q0, g4, b1, lo1);
    const int32_t m = sat(fl(l1, k("mix_3.gain2"), 7) + fl(q0, k("mix_3.gain"), 5));
    // 16. requantiser
    int32_t cq = sat(fl(m, k("gainChain_2.gain"), 7) + fl(m, k.low("gainChain_2.gainLow"), 15));
    cq = sat(fl(cq, k("gainChain_2.gain2"), 7));
    for (int i = 3; i <= 10; ++i) cq = sat(fl(cq, k("gainChain_2.gain" + std::to_string(i)), 5));
    const int32_t o = sat(k("offset_1.offset") * 32768 + k.low("offset_1.offsetLow") * 128 + fl(cq, k("offset_1.gain"), 5));
    const int32_t u = dcModel(k, "dcBlocker_2", o, dc2);
    // 18. sample-and-hold
    const int32_t h = count;
    int32_t reload;
    // When the countdown sum goes negative the hold takes a new sample and reloads from const_1.
    // Otherwise the held value decays through envelope_3.gain and the countdown carries on from
    // itself.
    took = fl(dc2, k("envelope_2.gain3"), 7) + fl(h, k("envelope_2.gain2"), 5) < 0;
    if (!took) {
      held = sat(fl(held, k("envelope_3.gain"), 5));
      reload = sat(fl(h, k("envelope_2.gain2"), 5));
    } else {
      held = sat(fl(u, k("gain_5.gain"), 5));
      reload = sat(k("const_1.value2") * 32768 + k("const_1.value") * 131072);
    }
    count = sat(fl(reload, k("envelope_2.gain4"), 5) + k("envelope_2.offset") * 32768);
    const int32_t g6N = sat(fl(held, k("gain_6.gain"), 5));
    const int32_t f2N = sat(fl(g6N, k("fir_2.gain2"), 7) + fl(g6, k("fir_2.gain"), 7));
    g6 = g6N;
    iir(k, "iir1_4", f2N, f2, i4);
    iir(k, "iir1_5", sat(fl(i4, k("gain_7.gain"), 5)), g7, i5);
    const int32_t v = sat(fl(i5, k("gain_8.gain"), 5));
    const int32_t l2 = svf(k, "svf2_2", v, g8, b2, lo2);
    const int32_t w = sat(fl(l2, k("mix_4.gain2"), 7) + fl(v, k("mix_4.gain"), 5));
    const int32_t lM = sat(fl(sat(fl(w, k("gain_10.gain"), 7)), k("mix_5.gain2"), 7) + fl(sat(fl(y, k("gain_9.gain"), 7)), k("mix_5.gain"), 7));
    const int32_t rM = sat(fl(sat(fl(w, k("gain_12.gain"), 7)), k("mix_6.gain2"), 7) + fl(sat(fl(y, k("gain_11.gain"), 7)), k("mix_6.gain"), 7));
    // The right channel is read from shelfPair_2 before it runs on this frame's rM, so the right
    // output lags the left by a frame.
    const StereoWord out = StereoWord::pack(wrapperOut(k, "Left", left.run(k, "shelfPair_1", lM)), wrapperOut(k, "Right", right.w1));
    right.run(k, "shelfPair_2", rM);
    prevL = L;
    if (!resting) ++memory.frame;
    return out;
  }
};

// The requantiser and the hold as the procedures leave them for parameter
// 2 (a coarse step and a loud make-up), filters with some colour, both
// scaler flags set.
void setLoFi1(const Cells& k, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(-128, 127);
  k.set("gainChain_1.gain", 40);
  k.set("gainChain_1.gain2", 30);
  k.set("mix_2.gain", 20);
  k.set("mix_2.gain2", 24);
  k.set("iir1_2.b0", 60);
  k.set("iir1_2.b1", 30);
  k.set("iir1_2.a1", 30);
  k.set("gainChain_2.gain", 2);
  k.set("gainChain_2.gainLow", byte(rng));
  k.set("gainChain_2.gain2", 127);
  // gain5..gain7 take -128 and gain8..gain10 take 32; gain3 and gain4 keep their opened values.
  for (int i = 5; i <= 10; ++i) k.set("gainChain_2.gain" + std::to_string(i), i < 8 ? -128 : 32);
  k.set("offset_1.gain", 20);
  k.set("offset_1.offset", 1);
  k.set("offset_1.offsetLow", byte(rng));
  k.set("const_1.value", 20);
  k.set("iir1_5.b0", 70);
  k.set("iir1_5.a1", 40);
  k.set("svf2_2.gain", 10);
  k.set("svf2_2.gain2", 10);
  k.set("svf2_2.gain3", -20);
  k.set("svf2_2.gain4", 6);
  k.set("svf2_2.k", -30);
  k.set("svf2_2.k2", 30);
  k.set("mix_4.gain2", 50);
  k.set("mix_5.gain", 40);
  k.set("mix_5.gain2", 100);
  k.set("mix_6.gain", -40);
  k.set("mix_6.gain2", 90);
  k.set("gain_10.gain", 90);
  k.set("gain_12.gain", 70);
  // Both flags set move svf2_2's gain3 and gain4 to shift 5.
  k.c.scalerFlags[size_t(cellIndex(k.type, "svf2_2.gain3"))] = 1;
  k.c.scalerFlags[size_t(cellIndex(k.type, "svf2_2.gain4"))] = 1;
  setShelf(k, "shelfPair_1", rng, false);
  setShelf(k, "shelfPair_2", rng, false);
}

TEST(InsertionLoFi1, FollowsTheRulesAndRestsOnTheInputPath) {
  const InsertionType& type = typeOf(0x01, 0x72);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  std::mt19937 rng(72);
  setLoFi1(k, rng);
  LoFi1Model model(type);
  ProgramRun run(type);
  std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
  int takes = 0;
  for (int i = 0; i < 8000; ++i) {
    // Bursts, so the normaliser both shrinks and recovers.
    const bool loud = i % 2000 < 1200;
    const int32_t inLeft = (loud ? noise(rng) : noise(rng) / 64) & ~63, inRight = (loud ? noise(rng) : 0) & ~63;
    const StereoWord out = run.frame(c, StereoWord::pack(inLeft, inRight));
    ASSERT_EQ(out, model.frame(k, wrapperIn(k, "Right", inRight), wrapperIn(k, "Left", inLeft))) << "frame " << i;
    takes += model.took;
  }
  // The hold must take a new sample on more than a fifth of the 8000 frames.
  EXPECT_GT(takes, 8000 / 5);
  EXPECT_TRUE(std::equal(model.memory.words.begin(), model.memory.words.end(), run.memory.words.get()));
  // The program's resting state is cleared and the memory wiped. The model resets the same
  // input-side state and copies the frame counter, so the two start the rest frames alike.
  run.program->clearRestingState();
  run.memory.wipe();
  model.memory = DelayModel{};
  model.memory.frame = run.memory.frameCounter;
  model.dc1 = model.pre = model.blend = model.preF = model.g3 = model.i3 = model.g4 = model.b1 = model.lo1 = model.prevL = 0;
  ASSERT_TRUE(run.program->atRest(run.memory, {}));
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(run.program->processFrameAtRest(c, run.memory), model.frame(k, 0, 0, true)) << "rest frame " << i;
    ASSERT_TRUE(run.program->atRest(run.memory, {}));
  }
  // Rest frames write nothing, so the wiped memory stays all zero.
  EXPECT_EQ(run.memory.nonzeroCount, 0);
}

// The processed path is 32 frames late: with the direct terms off (the
// balance's and the pre-filter blend's), an
// impulse changes nothing before the look-ahead tap reaches it (one frame
// more on the left input, which enters a frame late).
TEST(InsertionLoFi1, TheProcessedPathIs32FramesLate) {
  const InsertionType& type = typeOf(0x01, 0x72);
  for (const bool leftInput : {false, true}) {
    SCOPED_TRACE(leftInput ? "left" : "right");
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    std::mt19937 rng(7);
    setLoFi1(k, rng);
    // With const_1.value -1 the hold takes a sample every frame, so the hold adds no wait to the
    // delay being measured.
    k.set("const_1.value", -1);  // a new sample every frame
    k.set("mix_5.gain", 0);
    k.set("mix_6.gain", 0);
    k.set("mix_2.gain", 0);  // the pre-filter's own direct blend
    using Program = gs88::insertion_types::type_0172_Lo_Fi_1::Program;
    // One run gets an impulse on frame 0 and the other stays silent. The first frame whose left
    // outputs differ is when the impulse came through.
    ProgramRun withImpulse(std::in_place_type<Program>), silent(std::in_place_type<Program>);
    int first = -1;
    for (int i = 0; i < 60 && first < 0; ++i) {
      const int32_t v = i == 0 ? 4000000 : 0;
      const StereoWord a = withImpulse.frame(c, leftInput ? StereoWord::pack(v, 0) : StereoWord::pack(0, v));
      const StereoWord b = silent.frame(c);
      if (a.left() != b.left()) first = i;
    }
    // 32 frames on the right input, one more on the left, which enters through the previous-left
    // mix.
    EXPECT_EQ(first, leftInput ? 33 : 32);
  }
}

// Before any input the normaliser's gain climbs by 146 a frame from 0
// (offset3:offset3Low / 8 plus its own magnitude); the hold takes a new
// sample every 2 frames with const_1.value 0 and every 4 with 32 and
// above, never on the first frame.
TEST(InsertionLoFi1, NormaliserAndHoldKeepTheirPace) {
  namespace lofi = gs88::insertion_types::type_0172_Lo_Fi_1;
  const InsertionType& type = typeOf(0x01, 0x72);
  {
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    ProgramRun run(std::in_place_type<lofi::Program>);
    // From power-on the level gain rises by exactly 146 each frame for 300 frames.
    for (int frame = 1; frame <= 300; ++frame) {
      run.frame(c);
      ASSERT_EQ(run.program->stateWords()[lofi::Program::levelGain], 146 * frame) << "frame " << frame;
    }
  }
  const struct {
    int value, period;
  } kPeriods[] = {{0, 2}, {16, 3}, {32, 4}, {47, 4}, {100, 4}, {-5, 1}};
  for (const auto& row : kPeriods) {
    SCOPED_TRACE(row.value);
    InsertionCoefficients c = sc88pro_insertion::openedCells(type);
    const Cells k{type, c};
    k.set("const_1.value", row.value);
    ProgramRun run(std::in_place_type<lofi::Program>);
    std::vector<int> takes;
    for (int frame = 1; frame <= 40; ++frame) {
      // The countdown is read before the frame, since a negative value then means this frame
      // takes.
      const bool countedOut = run.program->stateWords()[lofi::Program::holdCountdown] < 0;
      run.frame(c);
      if (countedOut) takes.push_back(frame);
    }
    ASSERT_GE(takes.size(), 5u);
    // The countdown starts at 0, not negative, so frame 1 holds.
    EXPECT_NE(takes.front(), 1) << "the first frame holds";
    for (size_t i = 1; i < takes.size(); ++i) EXPECT_EQ(takes[i] - takes[i - 1], row.period) << "take " << i;
  }
}

TEST(InsertionLoFi1, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  Loaded t(0x01, 0x72);
  EXPECT_EQ(t.cell("iir1_2.a1"), low8(insertionTableValue(135, 1)));
  EXPECT_EQ(t.cell("mix_2.gain2"), low8(insertionTableValue(142, 1)));
  EXPECT_EQ(t.pair("gainChain_2.gain"), int(insertionTableValue(127, 5) & 0xFFFF));
  EXPECT_EQ(t.cell("gainChain_2.gain10"), low8(insertionTableValue(128, 5)));
  EXPECT_EQ(t.cell("gainChain_2.gain9"), low8(insertionTableValue(134, 5)));
  EXPECT_EQ(t.cell("const_1.value"), low8(insertionTableValue(124, 5)));
  EXPECT_EQ(t.cell("offset_1.gain"), low8(insertionTableValue(144, 5)));
  EXPECT_EQ(t.pair("offset_1.offset"), int(insertionTableValue(145, 5) & 0xFFFF));
  EXPECT_EQ(t.cell("svf2_2.gain4"), low8(insertionTableValue(147, 1)));
  EXPECT_EQ(t.cell("svf2_2.k2"), low8(insertionTableValue(150, 1)));
  const gs88::InsertionCoefficients& c = t.coefficients();
  // Any nonzero value in table 148 sets both of svf2_2's scaler flags.
  const bool flag = insertionTableValue(148, 1) != 0;
  EXPECT_EQ(c.scaler(cellIndex(t.type, "svf2_2.gain3")), flag);
  EXPECT_EQ(c.scaler(cellIndex(t.type, "svf2_2.gain4")), flag);
  EXPECT_EQ(t.cell("mix_6.gain2"), low8(insertionTableValue(189, 127)));
  EXPECT_EQ(t.cell("gain_12.gain"), low8(insertionTableValue(189, 64)));
  EXPECT_EQ(t.cell("gain_9.gain"), low8(insertionTableValue(188, 64)));
  EXPECT_EQ(t.pair("shelfPair_1.a12"), int(insertionTableValue(196, 64) & 0xFFFF));
  // Parameter 2 walks offset_1.gain to 0 before the requantiser and hold
  // move, and to its table value after.
  ASSERT_TRUE(t.effect.setParameter(2, 2));
  bool silentWhileMoving = true;
  int last = t.cell("const_1.value");
  // Runs until the effect is idle with nothing pending, capped at 100000 frames.
  for (int i = 0; i < 100000 && !(t.effect.stage == gs88::InsertionEffect::Stage::Idle && !t.effect.hasPendingWork()); ++i) {
    t.driver.frame();
    // Whenever const_1.value changes, offset_1.gain must already be 0.
    if (t.cell("const_1.value") != last) silentWhileMoving = silentWhileMoving && t.cell("offset_1.gain") == 0;
    last = t.cell("const_1.value");
  }
  EXPECT_TRUE(silentWhileMoving);
  EXPECT_EQ(t.cell("const_1.value"), low8(insertionTableValue(124, 2)));
  EXPECT_EQ(t.cell("offset_1.gain"), low8(insertionTableValue(144, 2)));
}

// ---- 01 73 ----
// (hi(v):lo(v)) * 2^7 and * 2^9.
int64_t hiLo(int32_t v, int shift) {
  // The signed byte at bits 16..23 and the unsigned byte at bits 8..15, scaled: v = 0x018000 with
  // shift 7 gives 1 * 32768 + 128 * 128 = 49152.
  return int64_t(int8_t(uint8_t(uint32_t(v) >> 16))) * (int64_t(1) << (shift + 8)) + int64_t(uint8_t(uint32_t(v) >> 8)) * (int64_t(1) << shift);
}

struct LoFi2Model {
  int32_t squarePhase = 0, squareValue = 0, squareFiltered = 0, rampPhase = 0, seed1 = 0, seed2 = 0, noise1 = 0, noise2 = 0,
          noiseMod = 0, noiseFilt = 0, pulsePhase = 0, pulsePrev = 0, pulseSum = 0, pulseFilt = 0, dc1 = 0, g3 = 0, f1 = 0,
          dc2 = 0, g5 = 0, f2 = 0, oscA = 0, oscB = 0, oscS = 0, modA = 0, modB = 0, pendingRight = 0, prevL = 0;
  ShelfModel left{}, right{};

  // One input channel: dc blocker, square and cube through sp5, a sign-folded square, a blend of
  // the three, a gain, and a first-order filter whose state is passed by reference, then the mute
  // gain. y returns the dc-blocked signal for the dry mix.
  int32_t channel(const Cells& k, int32_t x, int32_t& dc, const char* dcName, const char* sq, const char* pw,
                  const char* cube, const char* sgn, const std::string& mix, const char* fg, const std::string& iir,
                  int32_t& prevIn, int32_t& out, const char* mute, int32_t& y) {
    y = dcModel(k, dcName, x, dc);
    const int32_t g = sat(fl(y, k(std::string(sq) + ".gain"), 5));
    const int32_t p2 = sat(sp5(y, g)), p3 = sat(sp5(p2, g));
    // Where the cube is negative, the square goes through the piecewise gain, so the term keeps
    // the input's sign.
    const int32_t sg = p3 >= 0 ? p2 : sat(fl(p2, k(std::string(pw) + ".gain"), 7));
    const std::string c3(cube), c1(sgn);
    const int32_t m = sat(fl(sat(fl(sat(fl(p3, k(c3 + ".gain"), 5)), k(c3 + ".gain2"), 5)), k(mix + ".gain3"), 7) +
                          fl(y, k(mix + ".gain"), 7) +
                          fl(sat(fl(sat(fl(sg, k(c1 + ".gain"), 5)), k(c1 + ".gain2"), 5)), k(mix + ".gain2"), 7));
    const int32_t in = sat(fl(m, k(std::string(fg) + ".gain"), 5));
    // Uses last frame's filter input and output before they are updated.
    out = sat(fl(in, k(iir + ".b0"), 7) + fl(prevIn, k(iir + ".b1"), 7) + fl(out, k(iir + ".a1"), 7));
    prevIn = in;
    return sat(fl(out, k(std::string(mute) + ".gain"), 7));
  }

  StereoWord frame(const Cells& k, int32_t R, int32_t L) {
    auto l1 = [&](const char* f) { return k(std::string("lfo_1.") + f); };
    auto l2 = [&](const char* f) { return k(std::string("lfo_2.") + f); };
    // 1. square
    const int32_t sqP = wrapModel(fl(squarePhase, l1("unity"), 5) + l1("rate") * 4096 + k.low("lfo_1.rateLow") * 16);
    // The square takes value2 when the scaled phase is non-negative and value otherwise, times
    // 32768.
    const int32_t sq = int32_t((sat(fl(sqP, l1("gain"), 7)) >= 0 ? l1("value2") : l1("value")) * 32768);
    // squareValue holds the previous square value, so this is a first-order filter of the square.
    const int32_t sqF = sat(fl(squareFiltered, l1("a1"), 7) + fl(squareValue, l1("b1"), 7) + fl(sq, l1("b0"), 7));
    // 2, 3. ramp and recursion
    const int32_t rP = wrapModel(fl(rampPhase, l1("unity2"), 5) + l1("rate2") * 4096);
    const int64_t cst = l1("value4") * 32768;
    // The noise recursion reads the last two constants (seed1, seed2) and the last two noise
    // values (noise1, noise2).
    const int32_t n1 = wrapModel(fl(seed2, l1("b2"), 7) + fl(seed1, l1("b12"), 5) + fl(cst, l1("b02"), 7) +
                                 fl(noise1, l1("a12"), 5) + fl(noise2, l1("a2"), 7));
    // 4.
    const int32_t env = sat(fl(sat(fl(rP, l1("gain2"), 7) + l1("value3") * l1("gain3") * 1024), l1("gain4"), 7));
    // The noise is scaled by the envelope's signed top byte (bits 16..23).
    const int32_t nM = sat(fl(n1, int8_t(uint8_t(uint32_t(env) >> 16)), 7));
    const int32_t nF = sat(fl(noiseFilt, l1("a13"), 7) + fl(noiseMod, l1("b13"), 7) + fl(nM, l1("b03"), 7));
    // 5. pulses
    const int32_t pP = wrapModel(fl(pulsePrev, l1("gain5"), 5) + l1("offset") * 128 + (k.low("lfo_1.offsetLow") >> 1));
    const int32_t triPulse = rectModel(pP, l1("gain6")), triRamp = rectModel(rP, l1("gain8")), triSquare = rectModel(sqP, l1("gain9"));
    // When the gate's sum is non-negative it takes offset3 plus the ramp's triangle; otherwise it
    // takes the constant value5.
    const int64_t gateA = sat(fl(triPulse, l1("gain7"), 7) + fl(triPulse, k.low("lfo_1.gain7Low"), 15) + l1("offset2") * 32768) >= 0
                              ? l1("offset3") * 131072 + hiLo(triRamp, 7)
                              : l1("value5") * 131072;
    const int32_t ph = wrapModel(hiLo(triSquare, 9) + fl(pP, l1("gain10"), 7));
    const int32_t triMix = rectModel(ph, l1("gain11")), triRamp2 = rectModel(rP, l1("gain13"));
    const int64_t gateB = sat(fl(triMix, l1("gain12"), 7) + fl(triMix, k.low("lfo_1.gain12Low"), 15) + l1("offset4") * 32768) >= 0
                              ? l1("offset5") * 131072 + hiLo(triRamp2, 7)
                              : l1("value6") * 131072;
    const int32_t pS = sat(fl(sat(gateB), l1("gain15"), 5) + fl(sat(gateA), l1("gain14"), 5));
    const int32_t pF = sat(fl(pulseFilt, l1("a14"), 7) + fl(pulseSum, l1("b14"), 7) + fl(pS, l1("b04"), 7));
    // 6. oscillator
    const int32_t oA = wrapModel(fl(oscA, k("control_1.gain"), 5) + k("control_1.offset") * 32768 + fl(oscB, k("control_1.gain2"), 7));
    const int32_t oB = wrapModel(fl(oA, k("control_1.b0"), 5) + fl(oscB, k("control_1.a1"), 5));
    const int32_t u = sat(fl(oB, k("leakyLoop_1.gain2"), 5) + fl(oscS, k("leakyLoop_1.gain"), 7));
    const int32_t oS = sat(fl(u, k("leakyLoop_1.k"), 7) + fl(oscS, k("leakyLoop_1.unity"), 5));
    const int32_t osc = sat(fl(oS, k("control_2.gain"), 7));
    // 7. modulation
    const int32_t dep = sat(l2("value") * l2("gain") * 1024);
    const int32_t a = sat(fl(dep, l2("gain2"), 7));
    const int32_t mA = wrapModel(hiLo(a, 7) + fl(modA, l2("gain3"), 5));
    const int64_t q1 = fl(modA, l2("gain5"), 5);
    const int32_t m1 = rectModel(sat(q1), l2("gain6"));
    const int32_t nn1 = sat(fl(wrapModel(q1 + l2("offset") * 131072), l2("gain7"), 7));
    const int32_t bq = sat(fl(dep, l2("gain8"), 7) + l2("offset2") * 131072);
    // The second modulator steps against the first, subtracting hiLo of its depth.
    const int32_t mB = wrapModel(fl(modB, l2("gain9"), 5) - hiLo(bq, 7));
    const int64_t q2 = fl(modB, l2("gain11"), 5);
    const int32_t m2 = rectModel(sat(q2), l2("gain12"));
    const int32_t nn2 = sat(fl(wrapModel(q2 + l2("offset3") * 131072), l2("gain13"), 7));
    const int32_t mod = sat(fl(sat(sp5(nn2, m2)), l2("gain15"), 5) + fl(sat(sp5(nn1, m1)), l2("gain14"), 5));
    const int32_t cc1 = sat(fl(dep, l2("gain16"), 5) + l2("offset4") * 131072);
    const int32_t cc2 = sat(fl(dep, l2("gain17"), 5));
    // 8-10. the channels
    const int32_t mono = sat(fl(R, k("mix_1.gain2"), 7) + fl(prevL, k("mix_1.gain"), 7));
    const int32_t head = sat(fl(mono, k("mix_2.gain2"), 5) + fl(prevL, k("mix_2.gain"), 5));
    int32_t y1 = 0, y2 = 0;
    const int32_t s1 = channel(k, sat(fl(head, k("gain_1.gain"), 7)), dc1, "dcBlocker_1", "gain_2", "piecewise_1", "gainChain_2",
                               "gainChain_1", "mix_3", "gain_3", "iir1_1", g3, f1, "gain_6", y1);
    // The second channel takes only the right input, through gainChain_3.
    const int32_t s2 = channel(k, sat(fl(sat(fl(R, k("gainChain_3.gain"), 5)), k("gainChain_3.gain2"), 7)), dc2, "dcBlocker_2",
                               "gain_4", "piecewise_2", "gainChain_5", "gainChain_4", "mix_4", "gain_5", "iir1_2", g5, f2,
                               "gain_7", y2);
    // 11-13.
    auto modded = [&](int32_t sx, const char* mm) {
      const int64_t kk = sp(sx, cc1);
      const int32_t d = sat(fl(osc, k(std::string(mm) + ".gain"), 7) - kk);
      const int32_t e = sat(sp5(d, mod));
      return sat(sp(e, cc2) - kk);
    };
    const int32_t mod1 = modded(s1, "modmix_1"), mod2 = modded(s2, "modmix_2");
    auto w = [&](const std::string& mx, int32_t sx, int32_t md) {
      return sat(fl(nF, k(mx + ".gain3"), 7) + fl(sqF, k(mx + ".gain4"), 7) + fl(pF, k(mx + ".gain5"), 7) +
                 fl(sx, k(mx + ".gain2"), 5) + fl(md, k(mx + ".gain"), 5));
    };
    const int32_t lM = sat(fl(w("mix_5", s1, mod1), k("mix_7.gain2"), 7) + fl(y1, k("mix_7.gain"), 7));
    const int32_t rM = sat(fl(w("mix_6", s2, mod2), k("mix_8.gain2"), 7) + fl(y2, k("mix_8.gain"), 7));
    const int32_t l2o = left.run(k, "shelfPair_1", lM), r2o = right.run(k, "shelfPair_2", rM);
    const int32_t resL = sat(fl(sat(fl(l2o, k("gain_8.gain"), 7)), k("mix_9.gain2"), 5) + fl(l2o, k("mix_9.gain"), 5));
    const StereoWord out = StereoWord::pack(wrapperOut(k, "Left", resL), wrapperOut(k, "Right", pendingRight));
    // The right output is formed now from both shelves and emitted on the next frame.
    pendingRight = sat(fl(sat(fl(l2o, k("gain_9.gain"), 7)), k("mix_10.gain2"), 5) + fl(r2o, k("mix_10.gain"), 5));
    prevL = L;
    squarePhase = sqP; squareValue = sq; squareFiltered = sqF; rampPhase = rP;
    // The two-frame histories shift: noise1 moves into noise2 and seed1 into seed2 before the new
    // values are stored.
    noise2 = noise1; noise1 = n1; seed2 = seed1; seed1 = int32_t(cst); noiseMod = nM; noiseFilt = nF;
    // pulsePrev takes the phase from before this frame, so the next frame's pP advances from two
    // frames back.
    pulsePrev = pulsePhase; pulsePhase = pP; pulseSum = pS; pulseFilt = pF;
    oscA = oA; oscB = oB; oscS = oS; modA = mA; modB = mB;
    return out;
  }
};

// Every generator, the oscillator and the modulation switched on, the
// waveshaper blended and the filters set.
void setLoFi2(const Cells& k, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(-128, 127), level(20, 90);
  k.set("lfo_1.rate", 2);
  k.set("lfo_1.rateLow", byte(rng));
  for (const char* f : {"lfo_1.b0", "lfo_1.b03", "lfo_1.b04"}) k.set(f, 40);
  for (const char* f : {"lfo_1.b1", "lfo_1.b13", "lfo_1.b14"}) k.set(f, 20);
  for (const char* f : {"lfo_1.a1", "lfo_1.a13", "lfo_1.a14"}) k.set(f, 60);
  k.set("lfo_1.gain2", 64);
  k.set("lfo_1.gain3", 32);
  k.set("lfo_1.offset", 3);
  k.set("lfo_1.offsetLow", byte(rng));
  k.set("lfo_1.gain15", 20);
  k.set("lfo_2.value", 50);
  for (const char* m : {"mix_5", "mix_6"})
    for (const char* f : {".gain3", ".gain4", ".gain5"}) k.set(std::string(m) + f, level(rng));
  k.set("modmix_1.gain", 70);
  k.set("modmix_2.gain", 60);
  k.set("mix_3.gain", 40);
  k.set("mix_3.gain2", 50);
  k.set("mix_3.gain3", 30);
  k.set("mix_4.gain", 60);
  k.set("mix_4.gain2", -40);
  k.set("mix_4.gain3", 20);
  k.set("iir1_1.b0", 60);
  k.set("iir1_1.b1", 20);
  k.set("iir1_1.a1", 40);
  k.set("iir1_2.b0", 50);
  k.set("iir1_2.a1", -30);
  k.set("mix_7.gain", 40);
  k.set("mix_8.gain", -40);
  k.set("mix_2.gain", 16);
  k.set("mix_2.gain2", 16);
  k.set("gain_8.gain", 64);
  k.set("gain_9.gain", 64);
  k.set("mix_9.gain2", 10);
  k.set("mix_10.gain2", 12);
  // Drops the left wrapper output gain to 32.
  k.set("wrapper.outputGainLeft", 32);
  setShelf(k, "shelfPair_1", rng, false);
  setShelf(k, "shelfPair_2", rng, false);
}

TEST(InsertionLoFi2, FollowsTheRulesAndCarriesItsGeneratorsThroughRest) {
  const InsertionType& type = typeOf(0x01, 0x73);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  std::mt19937 rng(73);
  setLoFi2(k, rng);
  LoFi2Model model;
  ProgramRun run(type);
  std::uniform_int_distribution<int32_t> noise(-3000000, 3000000);
  for (int i = 0; i < 8000; ++i) {
    const int32_t inLeft = noise(rng) & ~63, inRight = noise(rng) & ~63;
    ASSERT_EQ(run.program->processFrame(c, run.memory, StereoWord::pack(inLeft, inRight)),
              model.frame(k, wrapperIn(k, "Right", inRight), wrapperIn(k, "Left", inLeft)))
        << "frame " << i;
  }
  // Only the input paths are reset. The generators, the oscillator and the modulators keep their
  // state, and the rest frames must carry it on.
  run.program->clearRestingState();
  model.dc1 = model.g3 = model.f1 = model.dc2 = model.g5 = model.f2 = model.prevL = 0;
  ASSERT_TRUE(run.program->atRest(run.memory, {}));
  std::set<int32_t> outputs;
  for (int i = 0; i < 3000; ++i) {
    const StereoWord out = run.program->processFrameAtRest(c, run.memory);
    ASSERT_EQ(out, model.frame(k, 0, 0)) << "rest frame " << i;
    ASSERT_TRUE(run.program->atRest(run.memory, {}));
    outputs.insert(out.left());
  }
  // The output must keep changing at rest, with more than 1000 distinct left values in 3000
  // frames.
  EXPECT_GT(outputs.size(), 1000u) << "the generators run on at rest";
}

// The pulse phase advances from its value two frames back: two interleaved
// sequences, both from 0.
TEST(InsertionLoFi2, ThePulsePhaseRunsAsTwoInterleavedSequences) {
  namespace lofi = gs88::insertion_types::type_0173_Lo_Fi_2;
  const InsertionType& type = typeOf(0x01, 0x73);
  InsertionCoefficients c = sc88pro_insertion::openedCells(type);
  const Cells k{type, c};
  k.set("lfo_1.offset", 5);
  k.set("lfo_1.offsetLow", 0x21);
  // 5 * 128 + 0x21 / 2 = 656 a step.
  const int32_t step = 5 * 128 + (0x21 >> 1);
  ProgramRun run(std::in_place_type<lofi::Program>);
  for (int frame = 1; frame <= 12; ++frame) {
    run.program->processFrame(c, run.memory, {});
    // Frame 1 starts one sequence and frame 2 the other, so after frame n the phase is step * ((n
    // + 1) / 2): 656, 656, 1312, ...
    EXPECT_EQ(run.program->stateWords()[lofi::Program::pulsePhase], step * ((frame + 1) / 2)) << "frame " << frame;
  }
}

TEST(InsertionLoFi2, ProceduresWriteThePlantedTables) {
  using sc88pro_rom::insertionTableValue;
  Loaded t(0x01, 0x73);
  // The four wrapper gains: 127 on both inputs and 32 on both outputs.
  EXPECT_EQ(t.type.gainValues, (std::array<uint8_t, 4>{127, 127, 32, 32}));
  EXPECT_EQ(t.cell("wrapper.inputGainRight"), 127);
  EXPECT_EQ(t.cell("wrapper.outputGainLeft"), 32);
  // Parameter 2 at 0: both filters pass 127/128; at 1 and 2 the tables.
  const struct {
    int type, b0, b1, a1;
  } kFilters[] = {{0, -1, -1, -1}, {1, 208, 210, 206}, {2, 209, 211, 207}};
  for (const auto& f : kFilters) {
    SCOPED_TRACE(f.type);
    ASSERT_TRUE(t.set(2, f.type));
    for (const char* iir : {"iir1_1", "iir1_2"}) {
      const std::string n(iir);
      EXPECT_EQ(t.cell(n + ".b0"), f.b0 < 0 ? 127 : low8(insertionTableValue(f.b0, 36)));
      EXPECT_EQ(t.cell(n + ".b1"), f.b1 < 0 ? 0 : low8(insertionTableValue(f.b1, 36)));
      EXPECT_EQ(t.cell(n + ".a1"), f.a1 < 0 ? 0 : low8(insertionTableValue(f.a1, 36)));
    }
    EXPECT_EQ(t.cell("gain_6.gain"), 127);
    EXPECT_EQ(t.cell("gain_7.gain"), 127);
  }
  EXPECT_EQ(t.cell("mix_4.gain3"), low8(insertionTableValue(163, 1)));
  EXPECT_EQ(t.cell("mix_3.gain2"), low8(insertionTableValue(159, 1)));
  EXPECT_EQ(t.cell("lfo_2.value"), low8(insertionTableValue(157, 0)));
  EXPECT_EQ(t.cell("modmix_2.gain"), low8(insertionTableValue(157, 64)));
  EXPECT_EQ(t.cell("lfo_1.gain2"), low8(insertionTableValue(106, 1)));
  EXPECT_EQ(t.cell("lfo_1.a13"), low8(insertionTableValue(151, 127)));
  EXPECT_EQ(t.pair("lfo_1.offset"), int(insertionTableValue(155, 0) & 0xFFFF));
  EXPECT_EQ(t.cell("lfo_1.gain15"), low8(insertionTableValue(154, 0)));
  EXPECT_EQ(t.pair("lfo_1.rate"), int(insertionTableValue(156, 0) & 0xFFFF));
  EXPECT_EQ(t.cell("lfo_1.b1"), low8(insertionTableValue(153, 127)));
  EXPECT_EQ(t.cell("mix_6.gain4"), low8(insertionTableValue(217, 0)));
  EXPECT_EQ(t.cell("mix_10.gain2"), low8(insertionTableValue(105, 1)));
  EXPECT_EQ(t.cell("mix_9.gain"), low8(insertionTableValue(106, 1)));
  EXPECT_EQ(t.cell("mix_8.gain2"), low8(insertionTableValue(189, 127)));
  EXPECT_EQ(t.pair("shelfPair_2.b12"), int(insertionTableValue(204, 64) & 0xFFFF));
  EXPECT_EQ(t.cell("gain_9.gain"), low8(insertionTableValue(189, 64)));
  EXPECT_EQ(t.cell("wrapper.levelRight"), low8(insertionTableValue(217, 127)));
  // Parameter 15 walks both levels to 0 before the mode's cells move, and
  // back from parameter 20 after.
  ASSERT_TRUE(t.effect.setParameter(15, 0));
  bool quietWhileMoving = true, moved = false;
  int last = t.cell("mix_9.gain");
  for (int i = 0; i < 100000 && !(t.effect.stage == gs88::InsertionEffect::Stage::Idle && !t.effect.hasPendingWork()); ++i) {
    t.driver.frame();
    if (t.cell("mix_9.gain") != last) {
      moved = true;
      // While mix_9.gain moves, both wrapper levels must be 0.
      quietWhileMoving = quietWhileMoving && t.cell("wrapper.levelLeft") == 0 && t.cell("wrapper.levelRight") == 0;
    }
    last = t.cell("mix_9.gain");
  }
  EXPECT_TRUE(moved);
  EXPECT_TRUE(quietWhileMoving);
  EXPECT_EQ(t.cell("mix_9.gain"), low8(insertionTableValue(106, 0)));
  EXPECT_EQ(t.cell("wrapper.levelLeft"), low8(insertionTableValue(217, 127)));
}

TEST(InsertionThreeDLoFiTypes, SurviveNoiseAndFullScale) {
  // All four types, each through the shared noise and full-scale check.
  for (const auto& [msb, lsb] : {std::pair{0x01, 0x70}, {0x01, 0x71}, {0x01, 0x72}, {0x01, 0x73}}) expectSurvivesNoiseAndFullScale(msb, lsb);
}

}  // namespace
