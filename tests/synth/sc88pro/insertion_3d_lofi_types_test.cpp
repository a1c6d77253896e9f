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
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using gs88::InsertionCoefficients;
using gs88::InsertionDelayMemory;
using gs88::InsertionType;
using gs88::StereoWord;
using sc88pro_insertion::cellIndex;
using namespace sc88pro_insertion_models;

// An engine with the type loaded on the synthetic ROM and every pass done.
struct Loaded {
  explicit Loaded(uint8_t msb, uint8_t lsb) : type(typeOf(msb, lsb)), effect(image(), gs88::insertionTypes()), driver(effect) {
    effect.partAssigned = true;
    effect.requestType(msb, lsb);
    EXPECT_TRUE(driver.settle());
  }
  InsertionCoefficients& coefficients() { return gs88::InsertionEffectProbe::coefficients(effect); }
  int cell(std::string_view name) { return coefficients().cell(cellIndex(type, name)); }
  int pair(const std::string& high) { return (cell(high) & 0xFF) << 8 | (cell(high + "Low") & 0xFF); }
  bool set(int parameter, int value) { return effect.setParameter(parameter, uint8_t(value)) && driver.settle(); }
  const InsertionType& type;
  gs88::InsertionEffect effect;
  sc88pro_insertion::Driver driver;
};

// x * c / 2^shift with a signal's top byte as c.
int64_t byTop(int64_t x, int32_t v, int shift) { return fl(x, int8_t(v), shift); }

// ---- 01 70 / 01 71 ----

// The filter bank as the rules list it: for each filter, what its gain,
// gain2 and gain3 multiply ("m" the mono input, "m5" the mono input at
// /32, "y1" the second path's last output, "hN" the history).
struct FirRow {
  int n;
  const char* a;
  const char* b;
  const char* c;
  int gain, gain2, gain3;
};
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

struct ThreeDModel {
  int32_t rate = 0, mix3Memory = 0, holdA = 0, holdB = 0, position = 0, weight = 0, firstPath = 0, crossfade = 0,
          pendingRight = 0, previousLeft = 0;
  std::array<int32_t, 30> h{};       // h[1] newest
  std::array<int32_t, 13> line{}, rline{};
  std::array<int32_t, 8> echo{}, recho{};
  int lastSegment = -1;
  int32_t lastAz = 0;

  static void push(auto& a, int32_t v) {
    for (size_t i = a.size() - 1; i > 1; --i) a[i] = a[i - 1];
    a[1] = v;
  }
  StereoWord frame(const Cells& k, int32_t R, int32_t L) {
    auto f = [&](const std::string& n) { return k(n); };
    const int64_t r = f("control_2.value") * 128 + (k.low("control_2.valueLow") >> 1);
    const int32_t o1 = wrapModel(f("offset_1.offset") * 131072 + fl(position, f("offset_1.gain"), 7));
    const int32_t d = sat(fl(o1, f("piecewise_1.gain2"), 5));
    const int32_t o2 = wrapModel(f("offset_2.offset") * 131072 + fl(weight, f("offset_2.gain"), 5));
    const int32_t o3 = sat(fl(o2, f("offset_3.gain"), 7) + f("offset_3.offset") * 131072);
    int32_t rateN;
    if (o3 >= 0) {
      rateN = int32_t(d >= 0 ? r : fl(r, f("control_2.gain"), 7));
    } else {
      rateN = sat(fl(rate, f("envelope_1.gain"), 5));
    }
    const int32_t x = wrapModel(fl(rateN, f("mix_1.gain"), 7) + fl(position, f("mix_1.gain2"), 5));
    const int64_t m3 = fl(x, f("mix_3.gain"), 7) + f("mix_3.offset") * 32768 + fl(x, f("mix_3.gain2"), 7);
    const int32_t o4 = sat(fl(wrapModel(m3 + fl(mix3Memory, f("mix_3.gain3"), 7) + f("mix_3.offset2") * 131072), f("offset_4.gain"), 7) +
                           f("offset_4.offset") * 131072);
    const int64_t e = o4 >= 0 ? int64_t(holdB) : int64_t(wrapModel(fl(sat(m3), f("gain_1.gain"), 5)));
    const int64_t t = fl(e, f("envelope_2.gain3"), 5);
    const int32_t e2 = sat(t + f("envelope_2.offset") * 32768);
    const int32_t o1b = wrapModel(o1 + f("offset_1.offset2") * 131072);
    const int32_t o5 = sat(fl(o1b, f("offset_5.gain"), 5) + f("offset_5.offset") * 131072);
    const bool hold = o4 >= 0 && o5 >= 0;
    const int32_t holdAN = hold ? sat(fl(holdA, f("envelope_2.gain"), 5)) : e2;
    const int32_t holdBN = hold ? holdA : sat(t);
    const int32_t positionN = (!hold && e2 < 0) ? sat(fl(sat(f("offset_1.offset") * 131072), f("control_1.gain"), 5)) : x;
    const int32_t a = sat(fl(rateN, f("gain_2.gain"), 5));
    const int32_t p2 = a >= 0 ? positionN
                              : wrapModel(f("piecewise_2.offset") * 32768 + k.low("piecewise_2.offsetLow") * 128 +
                                          fl(positionN, f("piecewise_2.gain"), 5));
    const int32_t az = rectModel(p2, f("rectifier_1.gain"));
    const int32_t m = sat(fl(previousLeft, f("mix_4.gain2"), 7) + fl(R, f("mix_4.gain"), 7));

    std::array<int32_t, 30> fir{};
    for (const FirRow& row : kFirRows) {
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
    int s = 14;
    for (int kk = 5; kk <= 18 && s == 14; ++kk) {
      const std::string n = "mix_" + std::to_string(kk);
      const int64_t T = kk <= 11 ? f(n + ".offset") * 32768 + k.low(n + ".offsetLow") * 128
                                 : f(n + ".offset") * 131072 + k.low(n + ".offsetLow") * 512;
      const int64_t v = T + fl(fir[size_t(2 * (kk - 5) + 2)], f(n + ".gain"), 7) + fl(az, f(n + ".gain2"), 5);
      if (v < 0) s = kk - 5;
    }
    lastSegment = s;
    lastAz = az;
    const int64_t g = f(s == 0 ? std::string("piecewise_3.gain") : "piecewise_3.gain" + std::to_string(s + 1));
    const int32_t pw = sat(s % 2 == 0 ? fl(a, g, 5) : fl(a, g, 7));
    const int32_t pw2 = sat(fl(p2, f("piecewise_3.gain16"), 5)) >= 0 ? sat(fl(pw, f("piecewise_3.gain17"), 7)) : pw;
    const int32_t mix19 = sat(fl(weight, f("mix_19.gain2"), 7) + f("mix_19.offset") * 131072 + fl(pw2, f("mix_19.gain"), 5));
    const int32_t weightN = sat(fl(mix19, f("offset_6.gain"), 7) + f("offset_6.offset") * 131072);
    const int32_t w = weightN >> 16;
    // Position n of the first path: fir_1, fir_2, fir_4, ..., fir_28, d0;
    // of the second: fir_1, fir_3, ..., fir_29, d0.
    auto P = [&](int n) { return n == 0 ? fir[1] : n == 15 ? d0 : fir[size_t(2 * n)]; };
    auto Q = [&](int n) { return n == 0 ? fir[1] : n == 15 ? d0 : fir[size_t(2 * n + 1)]; };
    const int oddPos = s % 2 ? s : s + 1, evenPos = s % 2 ? s + 1 : s;
    const int32_t Aa = P(oddPos), Ab = P(evenPos), Ba = Q(oddPos), Bb = Q(evenPos);
    const int64_t y1n = byTop(Ba, w, 7) + fl(Ba, f("lerp_1.gain"), 5) + byTop(sat(fl(Bb, f("gain_4.gain"), 7)), w, 7);
    const int32_t mix20 = sat(fl(weightN, f("mix_20.gain2"), 7) + fl(Ab, f("mix_20.gain"), 7) + fl(weightN, f("mix_20.coefficient"), 7));
    const int64_t y3 = byTop(Aa, w, 7) + fl(Aa, f("lerp_3.gain"), 5) + byTop(mix20, w, 7) + fl(sat(y1n), f("lerp_3.gain2"), 7);
    const int64_t y3b = y3 + fl(sat(y1n), f("lerp_3.gain3"), 7);
    const int32_t crossfadeN = sat(fl(crossfade, f("control_3.gain"), 5) + f("control_3.offset") * 128);
    const int32_t xf = sat(fl(sat(fl(crossfadeN, f("control_3.gain2"), 7) + f("control_3.offset2") * 131072), f("control_3.gain3"), 7));
    const int32_t kx = xf >> 16;
    const bool side = sat(fl(p2, f("gain_5.gain"), 5)) >= 0;
    const int64_t mm1 = fl(sat(side ? int64_t(fl(sat(y1n), f("piecewise_9.gain"), 5)) : y3b), f("modmix_1.gain"), 5) +
                        fl(xf, f("modmix_1.coefficient"), 7);
    const int32_t outL = sat(byTop(echo[7], kx, 5) + byTop(sat(fl(recho[7], f("gain_6.gain"), 7)), kx, 5) + mm1);
    const int32_t rec1 = sat(fl(echo[1], f("recursive_1.gain4"), 7) + fl(line[12], f("recursive_1.gain2"), 7) +
                             fl(echo[7], f("recursive_1.gain5"), 7) + fl(sat(mm1), f("recursive_1.gain"), 7) +
                             fl(outL, f("recursive_1.gain3"), 7));
    const int64_t mm2 = fl(rec1, f("modmix_2.gain2"), 7) +
                        fl(sat(side ? int64_t(fl(sat(y3b), f("piecewise_8.gain"), 5)) : y1n), f("modmix_2.gain"), 5);
    const int32_t pendingN = sat(byTop(sat(fl(echo[7], f("gain_8.gain"), 7)), kx, 5) + byTop(recho[7], kx, 5) + mm2);
    const int32_t rec2 = sat(fl(recho[1], f("recursive_2.gain4"), 7) + fl(rline[12], f("recursive_2.gain2"), 7) +
                             fl(recho[7], f("recursive_2.gain5"), 7) + fl(sat(mm2), f("recursive_2.gain"), 7) +
                             fl(pendingN, f("recursive_2.gain3"), 7));
    const StereoWord out = StereoWord::pack(wrapperOut(k, "Left", outL), wrapperOut(k, "Right", pendingRight));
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
    for (int kk = 5; kk <= 18; ++kk) {
      const std::string n = "mix_" + std::to_string(kk);
      const int64_t T = kk <= 11 ? k(n + ".offset") * 32768 + k.low(n + ".offsetLow") * 128
                                 : k(n + ".offset") * 131072 + k.low(n + ".offsetLow") * 512;
      EXPECT_EQ(T, kThresholds[kk - 5]) << n;
      EXPECT_EQ(k(n + ".gain"), 0) << n;
      EXPECT_EQ(k(n + ".gain2"), 64) << n;
    }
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
    gs88::InsertionProgramStorage storage;
    gs88::InsertionProgramPointer program = type.createProgram(storage);
    InsertionDelayMemory memory;
    std::mt19937 rng(row.lsb + uint32_t(row.speed + 10));
    std::uniform_int_distribution<int32_t> noise(-1500000, 1500000);
    std::set<int> segments;
    for (int i = 0; i < 12000; ++i) {
      if (row.lsb == 0x71 && i % 3000 == 0) k.set("offset_1.offset", int(noise(rng) % 128));
      const int32_t inLeft = (i % 3000 < 2000 ? noise(rng) : 0) & ~63, inRight = noise(rng) & ~63;
      const StereoWord out = i % 7 == 6 ? program->processFrameAtRest(c, memory)
                                        : program->processFrame(c, memory, StereoWord::pack(inLeft, inRight));
      const bool silent = i % 7 == 6;
      ASSERT_EQ(out, model.frame(k, silent ? 0 : wrapperIn(k, "Right", inRight), silent ? 0 : wrapperIn(k, "Left", inLeft)))
          << "frame " << i;
      segments.insert(model.lastSegment);
      ASSERT_EQ(model.lastSegment == 14, model.lastAz >= 3914752) << "frame " << i;
      const int32_t w = program->stateWords()[gs88::insertion_types::type_0170_3D_Auto::Program::weight];
      ASSERT_TRUE(w <= 0 && w >= -8388608) << w;
    }
    EXPECT_FALSE(program->atRest(memory, {}));
    if (row.lsb == 0x70) {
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
  const int32_t r = (pair >> 8) * 128 + ((pair & 0xFF) >> 1);
  for (int i = 0; i < 20000; ++i) t.driver.frame();
  EXPECT_EQ(program->stateWords()[three::Program::rate], r);
  const int32_t before = program->stateWords()[three::Program::position];
  t.driver.frame();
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
      const int32_t step = wrapModel(int64_t(now) - last);
      if (std::abs(step) == 6144) {
        ++glides;
        const int32_t gap = wrapModel(azimuth - last);
        towards += (gap > 0) == (step > 0);
      } else if (step != 0) {
        ++jumps;
        EXPECT_EQ(now, target) << "a jump lands on the azimuth";
        EXPECT_LT(std::abs(wrapModel(azimuth - last)), 262144) << "from just short of it";
      } else {
        ++still;
        EXPECT_EQ(now, target) << "at rest only on the azimuth";
      }
      last = now;
    }
    EXPECT_EQ(t.cell("offset_1.offset"), low8(insertionTableValue(5, value)));
    EXPECT_EQ(position(), target);
    EXPECT_EQ(jumps, start == target ? 0 : 1);
    EXPECT_GT(towards, glides * 3 / 4) << "mostly towards the azimuth";
    EXPECT_GT(still, 100);
    EXPECT_FALSE(program->atRest(gs88::InsertionEffectProbe::memory(t.effect), {}));
  }
}

TEST(InsertionThreeDLoFiTypes, SurviveNoiseAndFullScale) {
  for (const auto& [msb, lsb] : {std::pair{0x01, 0x70}, {0x01, 0x71}}) expectSurvivesNoiseAndFullScale(msb, lsb);
}

}  // namespace
