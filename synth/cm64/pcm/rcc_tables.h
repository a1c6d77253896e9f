// The fixed knowledge the effect DSP's faster routes rest on: the register
// patterns (shapes) of the effect programs the CM-32P loads, which step
// fields matter to them, the voice legs, the accumulation slots a leg's
// input is folded into, and the delay-memory accesses that decide how many
// frames may be evaluated group by group.
//
// Each table is written as the lists it is defined by and expanded at
// compile time, so that a row can be read against its definition.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace cm64sim::pcm::rcc {

// ---- Shapes -----------------------------------------------------------------

enum class Gain : uint8_t { None, Negate, Unit };  // Negate: -128 shift 4; Unit: 8 shift 0

struct ShapeStep {
  int8_t reg = -1;  // required register field, -1 = any
  bool zeroCoef = false;
  Gain gain = Gain::None;
  int8_t shift = -1;  // required shift when the coefficient is nonzero, -1 = any
};

struct Shape {
  std::array<ShapeStep, 256> steps{};
  bool flag = false;  // the side chain must be idle for any fast route
};

inline constexpr int kMatchedShapes = 3;

namespace detail {

constexpr void requireRegister(Shape& s, int reg, std::initializer_list<int> steps) {
  for (int k : steps) s.steps[std::size_t(k)].reg = int8_t(reg);
}

constexpr Shape shape0() {
  Shape s;
  for (ShapeStep& step : s.steps) step = ShapeStep{};
  requireRegister(s, 0, {3,   16,  17,  18,  19,  29,  31,  50,  58,  65,  72,  74,  77,  79,  105, 106,
                         108, 109, 110, 113, 129, 130, 131, 134, 136, 138, 141, 144, 146, 148, 161, 162,
                         164, 168, 176, 177, 183, 185, 186, 200, 211, 228, 231, 232, 233, 236, 237, 238});
  requireRegister(s, 1, {2, 227, 229, 230, 235});
  requireRegister(s, 2, {28, 92, 124, 156, 188, 220, 252});
  requireRegister(s, 3, {11, 59});
  requireRegister(s, 4, {199, 210, 234});
  requireRegister(s, 5, {56, 61, 209, 214});
  requireRegister(s, 6, {48, 49, 201, 204});
  requireRegister(s, 16, {25, 27, 46, 51});
  requireRegister(s, 17, {8, 10});
  requireRegister(s, 18, {73, 76, 90, 91});
  requireRegister(s, 19, {122, 123});
  requireRegister(s, 20, {154, 155});
  requireRegister(s, 21, {187, 189});
  requireRegister(s, 22, {219, 221});
  requireRegister(s, 23, {249, 251});
  for (int k : {1, 2, 3, 8, 16, 17, 19, 25, 47, 59, 60, 66, 77, 89, 104, 105, 109, 121, 124, 134, 146, 153, 156, 176,
                187, 188, 193, 201, 203, 209, 211, 219, 220, 227, 249, 252})
    s.steps[std::size_t(k)].zeroCoef = true;
  for (int k : {9, 24, 29, 73, 74, 75, 106, 111, 130, 132, 139, 155, 162, 178, 184, 186, 198, 202, 228, 232, 233, 235,
                236})
    s.steps[std::size_t(k)].gain = Gain::Negate;
  for (int k : {28, 49, 58, 92, 210, 229, 230}) s.steps[std::size_t(k)].gain = Gain::Unit;
  for (int k : {11, 15, 31, 35, 50, 57, 63, 65, 67, 79, 82, 84, 93, 95, 98, 107, 112, 117, 120, 123, 138, 141, 148, 152,
                200, 212})
    s.steps[std::size_t(k)].shift = 4;
  for (int k : {18, 38, 115}) s.steps[std::size_t(k)].shift = 0;
  return s;
}

// Shape 1 routes the side chain's two products to registers 16 and 18
// instead of 6 and 5.
constexpr Shape shape1() {
  Shape s = shape0();
  s.steps[201].reg = 16;
  s.steps[204].reg = 16;
  s.steps[209].reg = 18;
  s.steps[214].reg = 18;
  return s;
}

// Shape 2 sends the side chain's four steps to register 0, so register 4
// (voice 28) can reach no output; the flag keeps such blocks on the
// reference interpreter while voice 28 sounds or register 4 is nonzero.
constexpr Shape shape2() {
  Shape s = shape0();
  for (int k : {201, 204, 209, 214}) s.steps[std::size_t(k)].reg = 0;
  s.flag = true;
  return s;
}

}  // namespace detail

inline constexpr std::array<Shape, kMatchedShapes> kShapes = {detail::shape0(), detail::shape1(), detail::shape2()};

// ---- What a parameter write touches ----------------------------------------

// [p]: what a change of step p's register field means, [256 + p] the same
// for its coefficient turning zero or nonzero (0 nothing, 1 structural, 2 a
// voice's routing); [512 + p] and [768 + p] the voice concerned, or
// kNoVoice.
inline constexpr uint8_t kNoVoice = 0x80;

// ---- Voice legs -------------------------------------------------------------

struct Leg {
  uint16_t start, end;  // live interval in frame order
  uint16_t read, write, coef;  // steps whose fields the leg reads, writes and scales by
};

// Voices 28 and 31 have no legs (all zero here). Leg L = 2v (leg 1), 2v + 1.
inline constexpr std::array<std::array<Leg, 2>, 32> kLegs = {{
    {{{4, 6, 4, 6, 4}, {5, 7, 5, 7, 5}}},
    {{{11, 13, 12, 14, 12}, {12, 14, 13, 15, 13}}},
    {{{19, 21, 21, 23, 21}, {20, 22, 22, 24, 22}}},
    {{{28, 30, 32, 34, 32}, {29, 31, 33, 35, 33}}},
    {{{32, 34, 36, 38, 36}, {33, 35, 37, 39, 37}}},
    {{{36, 38, 42, 44, 42}, {37, 39, 43, 45, 43}}},
    {{{45, 47, 52, 54, 52}, {46, 48, 53, 55, 53}}},
    {{{54, 55, 62, 64, 62}, {53, 57, 63, 66, 64}}},
    {{{58, 60, 68, 70, 68}, {59, 61, 69, 71, 69}}},
    {{{65, 68, 75, 78, 76}, {70, 71, 80, 82, 80}}},
    {{{72, 74, 85, 87, 85}, {73, 75, 86, 88, 86}}},
    {{{79, 81, 94, 96, 94}, {80, 82, 95, 98, 96}}},
    {{{83, 85, 100, 102, 100}, {84, 86, 101, 103, 101}}},
    {{{92, 95, 112, 115, 113}, {94, 96, 114, 116, 114}}},
    {{{97, 99, 118, 120, 118}, {98, 100, 119, 121, 119}}},
    {{{104, 106, 125, 127, 125}, {105, 107, 126, 128, 126}}},
    {{{112, 113, 133, 135, 133}, {116, 117, 137, 139, 137}}},
    {{{118, 120, 140, 142, 140}, {122, 123, 143, 145, 143}}},
    {{{125, 127, 147, 149, 147}, {128, 129, 150, 152, 150}}},
    {{{133, 135, 157, 159, 157}, {134, 136, 158, 160, 158}}},
    {{{139, 141, 163, 166, 164}, {143, 144, 167, 169, 167}}},
    {{{145, 147, 171, 173, 171}, {146, 148, 172, 174, 172}}},
    {{{151, 153, 179, 181, 179}, {152, 154, 180, 182, 180}}},
    {{{161, 163, 191, 193, 191}, {162, 164, 192, 194, 192}}},
    {{{165, 167, 195, 197, 195}, {166, 168, 196, 198, 196}}},
    {{{173, 175, 205, 207, 205}, {174, 176, 206, 208, 206}}},
    {{{181, 183, 215, 217, 215}, {182, 184, 216, 218, 216}}},
    {{{188, 190, 223, 225, 223}, {189, 191, 224, 226, 224}}},
    {},
    {{{203, 205, 239, 241, 239}, {204, 206, 240, 242, 240}}},
    {{{207, 209, 245, 247, 245}, {208, 210, 246, 248, 246}}},
    {},
}};

inline constexpr bool hasLegs(int voice) { return voice != 28 && voice != 31; }

namespace detail {

struct Range {
  int first, last;
};

constexpr std::array<uint8_t, 1024> fieldUse() {
  std::array<uint8_t, 1024> u{};
  for (int p = 0; p < 256; ++p) u[std::size_t(512 + p)] = u[std::size_t(768 + p)] = kNoVoice;
  // Structural register fields: every step with a required register except
  // 230, whose register the frame program never uses.
  const Range structuralRegs[] = {{2, 3},     {8, 8},     {10, 11},   {16, 19},   {25, 25},   {27, 29},   {31, 31},
                                  {46, 46},   {48, 51},   {56, 56},   {58, 59},   {61, 61},   {65, 65},   {72, 74},
                                  {76, 77},   {79, 79},   {90, 92},   {105, 106}, {108, 110}, {113, 113}, {122, 124},
                                  {129, 131}, {134, 134}, {136, 136}, {138, 138}, {141, 141}, {144, 144}, {146, 146},
                                  {148, 148}, {154, 156}, {161, 162}, {164, 164}, {168, 168}, {176, 177}, {183, 183},
                                  {185, 189}, {199, 201}, {204, 204}, {209, 211}, {214, 214}, {219, 221}, {227, 229},
                                  {231, 238}, {249, 249}, {251, 252}};
  const Range structuralCoefs[] = {{1, 3},     {7, 9},     {11, 11},   {15, 20},   {24, 29},   {31, 31},   {35, 35},
                                   {38, 38},   {40, 40},   {44, 44},   {46, 47},   {49, 50},   {56, 60},   {63, 63},
                                   {65, 67},   {73, 75},   {77, 77},   {79, 79},   {82, 82},   {84, 84},   {89, 89},
                                   {92, 93},   {95, 95},   {98, 98},   {104, 107}, {109, 109}, {111, 112}, {115, 115},
                                   {117, 117}, {120, 121}, {123, 124}, {130, 130}, {132, 132}, {134, 134}, {138, 139},
                                   {141, 141}, {146, 146}, {148, 148}, {152, 153}, {155, 156}, {162, 162}, {176, 176},
                                   {178, 178}, {184, 184}, {186, 188}, {193, 193}, {198, 198}, {200, 203}, {209, 212},
                                   {219, 220}, {227, 230}, {232, 233}, {235, 236}, {249, 249}, {252, 252}};
  for (const Range& r : structuralRegs)
    for (int p = r.first; p <= r.last; ++p) u[std::size_t(p)] = 1;
  for (const Range& r : structuralCoefs)
    for (int p = r.first; p <= r.last; ++p) u[std::size_t(256 + p)] = 1;
  auto voiceField = [&u](int p, int v) {
    u[std::size_t(p)] = 2;
    u[std::size_t(512 + p)] = uint8_t(v);
  };
  auto voiceCoef = [&u](int p, int v) {
    u[std::size_t(256 + p)] = 2;
    u[std::size_t(768 + p)] = uint8_t(v);
  };
  for (int v = 0; v < 32; ++v) {
    if (!hasLegs(v)) continue;
    for (const Leg& l : kLegs[std::size_t(v)]) {
      voiceField(l.read, v);
      voiceField(l.write, v);
      voiceCoef(l.coef, v);
    }
  }
  for (int p : {0, 1, 254, 255}) voiceField(p, 31);
  for (int p : {254, 255}) voiceCoef(p, 31);
  return u;
}

constexpr std::array<uint16_t, 256> fixedBits() {
  std::array<uint16_t, 256> b{};
  for (int p : {9, 24, 28, 29, 49, 58, 73, 74, 75, 92, 106, 111, 130, 132, 139, 155, 162, 178, 184, 186, 198, 202, 210,
                228, 229, 230, 232, 233, 235, 236})
    b[std::size_t(p)] = 0x1FF;
  for (int p : {11, 15, 18, 31, 35, 38, 50, 57, 63, 65, 67, 79, 82, 84, 93, 95, 98, 107, 112, 115, 117, 120, 123, 138,
                141, 148, 152, 200, 212})
    b[std::size_t(p)] = 0x100;
  return b;
}

}  // namespace detail

inline constexpr std::array<uint8_t, 1024> kFieldUse = detail::fieldUse();
// Bits of a step word (coefficient 0-7, shift 8) a shape fixes.
inline constexpr std::array<uint16_t, 256> kFixedBits = detail::fixedBits();

// ---- Accumulation slots -----------------------------------------------------

// The four registers a voice leg may accumulate into, in table column order.
inline constexpr std::array<uint8_t, 4> kAccumulators = {5, 6, 16, 18};
inline constexpr int kFastSlots = 12;
inline constexpr int kStageSlots = 10;

struct SlotTable {
  std::array<std::array<int8_t, 4>, 64> slot{};  // [leg][accumulator column], -1 = none
  std::array<uint32_t, 64> forbidden{};          // registers leg L may not use
  std::array<bool, kFastSlots> fromZero{};       // the slot starts from zero, not from the register
};

namespace detail {

struct Run {
  int lastLeg, slot;  // legs up to lastLeg (from the previous run's end) take slot
};

constexpr void runs(SlotTable& t, int column, std::initializer_list<Run> list) {
  int first = 0;
  for (const Run& r : list) {
    for (int leg = first; leg <= r.lastLeg; ++leg) t.slot[std::size_t(leg)][std::size_t(column)] = int8_t(r.slot);
    first = r.lastLeg + 1;
  }
  // Voices 28 and 31 have no legs.
  for (int leg : {56, 57, 62, 63}) t.slot[std::size_t(leg)][std::size_t(column)] = -1;
}

constexpr SlotTable fastTable(int shape) {
  SlotTable t;
  if (shape == 0) {
    runs(t, 0, {{13, 3}, {51, 7}, {61, 8}});
    runs(t, 1, {{11, 2}, {49, 6}, {61, 9}});
    runs(t, 2, {{5, 0}, {11, 1}, {61, 10}});
    runs(t, 3, {{17, 4}, {21, 5}, {61, 11}});
    for (int s : {1, 6, 7, 11}) t.fromZero[std::size_t(s)] = true;
  } else if (shape == 2) {
    // No side chain splits the late stretches: ten slots, 10 and 11 unused.
    runs(t, 0, {{13, 3}, {61, 6}});
    runs(t, 1, {{11, 2}, {61, 7}});
    runs(t, 2, {{5, 0}, {11, 1}, {61, 8}});
    runs(t, 3, {{17, 4}, {21, 5}, {61, 9}});
    for (int s : {1, 6, 7, 9}) t.fromZero[std::size_t(s)] = true;
  } else {
    runs(t, 0, {{13, 3}, {61, 8}});
    runs(t, 1, {{11, 2}, {61, 9}});
    runs(t, 2, {{5, 0}, {11, 1}, {49, 6}, {61, 10}});
    runs(t, 3, {{17, 4}, {21, 5}, {51, 7}, {61, 11}});
    for (int s : {1, 7, 8, 9}) t.fromZero[std::size_t(s)] = true;
  }
  // Leg 18 (voice 9's first) may not read or write register 18.
  t.forbidden[18] = 1u << 18;
  return t;
}

constexpr SlotTable stageTable() {
  SlotTable t;
  runs(t, 0, {{13, 5}, {61, 6}});
  runs(t, 1, {{11, 3}, {61, 4}});
  runs(t, 2, {{5, 0}, {11, 1}, {61, 2}});
  runs(t, 3, {{17, 7}, {21, 8}, {61, 9}});
  return t;
}

}  // namespace detail

inline constexpr std::array<SlotTable, kMatchedShapes> kTables = {detail::fastTable(0), detail::fastTable(1),
                                                                  detail::fastTable(2)};
// The staged slots are the same for every shape.
inline constexpr std::array<SlotTable, kMatchedShapes> kStageTables = {detail::stageTable(), detail::stageTable(),
                                                                       detail::stageTable()};
// Staged slots whose stretch starts from zero, so that their value is known
// before the chunk is evaluated; the others add to a register value the
// evaluation computes first.
inline constexpr uint32_t kSummedStageSlots = 1u << 1 | 1u << 4 | 1u << 6 | 1u << 9;

// ---- Plans for the stage limit ----------------------------------------------

struct Access {
  uint8_t tap;
  uint8_t position;  // order of the access within one reference frame
  uint8_t group;     // order in which the staged route evaluates it
  bool inOrder;      // the group runs frame by frame
  bool write;
};

struct Drop {
  uint8_t tap;
  uint8_t position;
};

inline constexpr Access kPlan0[] = {
    {0, 31, 0, 0, 0},    {1, 32, 0, 0, 0},    {2, 33, 0, 0, 0},    {3, 34, 0, 0, 0},    {4, 35, 0, 0, 0},
    {5, 56, 1, 0, 0},    {6, 57, 1, 0, 0},    {7, 58, 1, 0, 0},    {8, 59, 1, 0, 0},    {9, 60, 1, 0, 0},
    {26, 138, 2, 0, 0},  {12, 67, 3, 1, 0},   {11, 69, 3, 1, 0},   {15, 76, 3, 1, 1},   {17, 87, 3, 1, 1},
    {25, 136, 3, 1, 0},  {29, 146, 3, 1, 1},  {53, 251, 3, 1, 1},  {16, 85, 4, 0, 0},   {18, 99, 4, 0, 0},
    {19, 100, 4, 0, 0},  {20, 105, 4, 0, 1},  {21, 106, 4, 0, 1},  {22, 113, 4, 0, 0},  {24, 116, 4, 0, 1},
    {27, 141, 5, 0, 0},  {30, 147, 5, 0, 1},  {31, 148, 5, 0, 1},  {32, 178, 6, 0, 0},  {33, 179, 6, 0, 0},
    {34, 180, 6, 0, 0},  {35, 181, 6, 0, 0},  {36, 186, 6, 0, 1},  {37, 187, 6, 0, 1},  {38, 188, 6, 0, 1},
    {39, 190, 6, 0, 1},
};
inline constexpr Drop kDrop0[] = {{13, 73}, {28, 145}, {43, 215}, {44, 217}};

inline constexpr Access kPlan1[] = {
    {0, 31, 0, 0, 0},   {5, 56, 1, 0, 0},   {26, 138, 2, 0, 0},  {12, 67, 3, 1, 0},
    {11, 69, 3, 1, 0},  {15, 76, 3, 1, 1},  {17, 87, 3, 1, 1},   {22, 113, 3, 1, 0},
    {27, 141, 3, 1, 0}, {29, 146, 3, 1, 1}, {30, 147, 3, 1, 1},  {53, 251, 3, 1, 1},
};
inline constexpr Drop kDrop1[] = {{13, 73},  {20, 105}, {21, 106}, {24, 116}, {28, 145},  {31, 148},
                                  {36, 186}, {37, 187}, {38, 188}, {39, 190}, {43, 215}, {44, 217}};

struct Plan {
  const Access* accesses;
  int accessCount;
  const Drop* drops;
  int dropCount;
};

inline constexpr Plan kPlans[2] = {{kPlan0, 36, kDrop0, 4}, {kPlan1, 12, kDrop1, 12}};

}  // namespace cm64sim::pcm::rcc
