// The effect DSP's frame program: its rounding, addressing, latches and
// quiet counter on hand-made programs, and the whole program against a
// table-driven interpreter that schedules the listed steps by the two
// traffic rules alone (register reads and stores in step order, delay reads
// and writes in their own order).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/rcc_harness.h"
#include "synth/cm64/pcm/rcc.h"

namespace {

using cm64sim::pcm::Rcc;

// ---- Arithmetic, written again from the rules ------------------------------

int32_t sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, -0x800000, 0x7FFFFF)); }
int32_t rho(int32_t p) { return ((p >> 4) + (p >> 31) + 4) >> 3; }
int32_t topByte(int32_t v) { return int8_t((v >> 16) & 0xFF); }

// ---- The program as tables ------------------------------------------------

enum class Src { None, Reg, Val, In, Mem, MemL, IpA, IpB, IpV, Latch, Step2In };
struct Operand {
  Src src = Src::None;
  int n = 0;
};
Operand Reg(int k) { return {Src::Reg, k}; }
Operand Val(int id) { return {Src::Val, id}; }
Operand In(int j) { return {Src::In, j}; }
Operand Mem(int j) { return {Src::Mem, j}; }
Operand MemL() { return {Src::MemL, 0}; }
Operand IpA() { return {Src::IpA, 0}; }
Operand IpB() { return {Src::IpB, 0}; }
Operand IpV(int id) { return {Src::IpV, id}; }
Operand Latch() { return {Src::Latch, 0}; }
Operand Step2In() { return {Src::Step2In, 0}; }

enum Kind { Add, Sub, AddAbs, SubAbs, Floor, Rho, Select };
// Value `id` = kind over x and q_k(y); Rho: x + rho(y * s(z)); Select:
// (x < q_c(z) ? x : w) + q_k(y). Stored into register sel[storeReg] at that
// step and/or written through tap storeTap.
struct Row {
  int id;
  Kind kind;
  Operand x;
  int k;
  Operand y;
  Operand z;
  int c;
  Operand w;
  int storeReg;
  int storeTap;
};

// The network, row by row as listed (d13 and d43 are ids 313 and 343).
const std::vector<Row>& network() {
  static const std::vector<Row> rows = {
      {1, Add, Latch(), 1, IpA(), {}, 0, {}, 3, -1},  // a1
      {2, Add, Reg(2), 2, Step2In(), {}, 0, {}, -1, -1},  // a2
      {8, Add, Val(2), 8, Val(2), {}, 0, {}, 10, -1},  // a8
      {9, Sub, Val(2), 9, Reg(8), {}, 0, {}, 11, -1},  // a9
      {16, Add, Val(2), 16, Reg(13), {}, 0, {}, 18, -1},  // a16
      {17, Add, Reg(17), 17, Reg(16), {}, 0, {}, 19, -1},  // a17
      {25, Add, Val(2), 25, Val(2), {}, 0, {}, 27, -1},  // a25
      {3, Add, Latch(), 3, IpB(), {}, 0, {}, -1, -1},  // a3
      {19, Add, Val(3), 19, Reg(17), {}, 0, {}, -1, -1},  // a19
      {24, Sub, Val(2), 24, Val(19), {}, 0, {}, -1, -1},  // a24
      {29, Sub, Reg(29), 29, Val(24), {}, 0, {}, 31, -1},  // a29
      {47, Add, Val(2), 47, Reg(46), {}, 0, {}, 49, -1},  // a47
      {7, Add, Val(2), 7, Mem(0), {}, 0, {}, -1, -1},  // a7
      {11, Add, Val(7), 11, Mem(1), {}, 0, {}, -1, -1},  // a11
      {15, Add, Val(11), 15, Mem(2), {}, 0, {}, -1, -1},  // a15
      {18, Add, Val(2), 18, Val(15), {}, 0, {}, -1, -1},  // a18
      {20, Add, Val(18), 20, Mem(3), {}, 0, {}, -1, -1},  // a20
      {26, Add, Val(20), 26, Mem(4), {}, 0, {}, -1, -1},  // a26
      {46, Add, Reg(46), 46, Val(26), {}, 0, {}, -1, -1},  // a46
      {49, Add, Val(46), 49, Reg(48), {}, 0, {}, 51, -1},  // a49
      {59, Add, Val(2), 59, Reg(58), {}, 0, {}, 61, -1},  // a59
      {313, Rho, Val(2), 0, MemL(), Reg(50), 0, {}, -1, 13},  // d13
      {50, Add, Val(2), 50, Reg(48), {}, 0, {}, -1, -1},  // a50
      {57, Add, Val(50), 57, Reg(56), {}, 0, {}, -1, 15},  // a57
      {27, Add, Val(2), 27, Mem(5), {}, 0, {}, -1, -1},  // a27
      {31, Add, Val(27), 31, Mem(6), {}, 0, {}, -1, -1},  // a31
      {35, Add, Val(31), 35, Mem(7), {}, 0, {}, -1, -1},  // a35
      {38, Add, Val(2), 38, Val(35), {}, 0, {}, -1, -1},  // a38
      {40, Add, Val(38), 40, Mem(8), {}, 0, {}, -1, -1},  // a40
      {44, Add, Val(40), 44, Mem(9), {}, 0, {}, -1, -1},  // a44
      {56, Add, Val(2), 56, Val(44), {}, 0, {}, -1, -1},  // a56
      {58, Add, Val(56), 58, Reg(56), {}, 0, {}, -1, -1},  // a58
      {74, Sub, Val(58), 74, Reg(73), {}, 0, {}, 76, -1},  // a74
      {63, Add, Val(2), 63, Mem(12), {}, 0, {}, -1, -1},  // a63
      {65, Add, Val(63), 65, Mem(11), {}, 0, {}, -1, -1},  // a65
      {67, Add, Val(65), 67, Val(57), {}, 0, {}, -1, 17},  // a67
      {66, Add, Reg(65), 66, Reg(65), {}, 0, {}, -1, -1},  // a66
      {73, Sub, Val(66), 73, Reg(72), {}, 0, {}, -1, -1},  // a73
      {77, Select, Val(73), 77, Reg(75), Reg(74), 75, Reg(77), 79, -1},  // a77
      {89, Add, Val(2), 89, Val(2), {}, 0, {}, 91, -1},  // a89
      {79, Add, Mem(16), 79, Mem(18), {}, 0, {}, -1, 20},  // a79
      {82, Add, Mem(18), 82, Val(79), {}, 0, {}, -1, -1},  // a82
      {84, Add, Val(82), 84, Mem(19), {}, 0, {}, -1, 21},  // a84
      {93, Add, Mem(19), 93, Val(84), {}, 0, {}, -1, -1},  // a93
      {95, Add, Val(93), 95, Mem(22), {}, 0, {}, -1, 24},  // a95
      {104, Add, Val(2), 104, Val(2), {}, 0, {}, 106, -1},  // a104
      {106, Sub, Val(2), 106, Reg(105), {}, 0, {}, 108, -1},  // a106
      {109, Add, Reg(109), 109, Val(106), {}, 0, {}, -1, -1},  // a109
      {111, Add, Val(109), 111, Reg(110), {}, 0, {}, 113, -1},  // a111
      {121, Add, Val(2), 121, Reg(119), {}, 0, {}, 123, -1},  // a121
      {112, Add, Val(2), 112, Mem(26), {}, 0, {}, -1, 28},  // a112
      {105, Add, Val(2), 105, Val(2), {}, 0, {}, -1, -1},  // a105
      {107, Add, Val(105), 107, Mem(25), {}, 0, {}, -1, -1},  // a107
      {115, Add, Val(107), 115, Val(112), {}, 0, {}, -1, 29},  // a115
      {98, Add, Mem(22), 98, Val(95), {}, 0, {}, -1, -1},  // a98
      {117, Add, Val(115), 117, Val(98), {}, 0, {}, -1, -1},  // a117
      {120, Add, Val(117), 120, Mem(27), {}, 0, {}, -1, 30},  // a120
      {123, Add, Mem(27), 123, Val(120), {}, 0, {}, -1, 31},  // a123
      {130, Sub, Reg(130), 130, Reg(129), {}, 0, {}, -1, -1},  // a130
      {134, Select, Val(130), 134, Val(130), Reg(131), 132, Reg(134), 136, -1},  // a134
      {139, Add, Val(2), 139, Reg(138), {}, 0, {}, 141, -1},  // a139
      {146, Add, Reg(146), 146, Reg(144), {}, 0, {}, 148, -1},  // a146
      {153, Add, Val(2), 153, Val(2), {}, 0, {}, 155, -1},  // a153
      {138, Add, Mem(33), 138, Mem(32), {}, 0, {}, -1, -1},  // a138
      {141, Add, Mem(32), 141, Val(138), {}, 0, {}, -1, 36},  // a141
      {148, Add, Mem(35), 148, Mem(34), {}, 0, {}, -1, 37},  // a148
      {152, Add, Mem(34), 152, Val(148), {}, 0, {}, -1, 38},  // a152
      {155, Sub, Val(2), 155, Val(138), {}, 0, {}, -1, 39},  // a155
      {162, AddAbs, Reg(162), 162, Reg(161), {}, 0, {}, 164, -1},  // a162
      {178, Add, Val(2), 178, Reg(177), {}, 0, {}, -1, -1},  // a178
      {184, Floor, Val(178), 184, Reg(183), {}, 0, {}, 186, -1},  // a184
      {187, Add, Val(2), 187, Val(2), {}, 0, {}, 189, -1},  // a187
      {343, Rho, Val(2), 0, Mem(40), Reg(168), 0, {}, -1, 43},  // d43
      {176, Add, Reg(176), 176, Val(2), {}, 0, {}, -1, 44},  // a176
      {186, Sub, Val(184), 186, Reg(185), {}, 0, {}, -1, -1},  // a186
      {198, Add, Val(186), 198, Val(186), {}, 0, {}, 200, -1},  // a198
      {193, Add, Val(2), 193, IpV(162), {}, 0, {}, -1, -1},  // a193
      {200, Add, Val(193), 200, Reg(199), {}, 0, {}, -1, -1},  // a200
      {202, Sub, Val(200), 202, Reg(201), {}, 0, {}, 204, -1},  // a202
      {201, Add, Val(2), 201, Reg(199), {}, 0, {}, -1, -1},  // a201
      {209, Add, Val(201), 209, Val(2), {}, 0, {}, 211, -1},  // a209
      {203, Add, Val(2), 203, IpV(186), {}, 0, {}, -1, -1},  // a203
      {210, Add, Val(203), 210, Reg(209), {}, 0, {}, -1, -1},  // a210
      {212, Add, Val(210), 212, Reg(210), {}, 0, {}, 214, -1},  // a212
      {219, Add, Val(2), 219, Val(2), {}, 0, {}, 221, -1},  // a219
      {229, Add, Reg(229), 229, Reg(228), {}, 0, {}, 231, -1},  // a229
      {227, Add, Reg(227), 227, Reg(224), {}, 0, {}, -1, -1},  // a227
      {230, Add, Val(227), 230, In(28), {}, 0, {}, -1, -1},  // a230
      {232, Add, Val(230), 232, Val(2), {}, 0, {}, 234, -1},  // a232
      {211, Add, Val(201), 211, Reg(210), {}, 0, {}, -1, 53},  // a211
      {228, AddAbs, Reg(228), 228, Reg(227), {}, 0, {}, -1, -1},  // a228
      {233, SubAbs, Reg(233), 233, Reg(232), {}, 0, {}, -1, -1},  // a233
      {236, Sub, Reg(236), 236, Val(233), {}, 0, {}, 238, -1},  // a236
      {235, Sub, Reg(235), 235, Val(228), {}, 0, {}, 237, -1},  // a235
      {249, Add, Val(2), 249, Reg(246), {}, 0, {}, 251, -1},  // a249
  };
  return rows;
}

// Voice legs {voice, R1, K1, R2, K2}: a_K = r_R + q_K(in_voice), stored at K + 2.
constexpr int kLegs[30][5] = {
    {0, 4, 4, 5, 5},           {1, 12, 12, 13, 13},       {2, 21, 21, 22, 22},       {3, 32, 32, 33, 33},
    {4, 36, 36, 37, 37},       {5, 42, 42, 43, 43},       {6, 52, 52, 53, 53},       {7, 62, 62, 63, 64},
    {8, 68, 68, 69, 69},       {9, 75, 76, 80, 80},       {10, 85, 85, 86, 86},      {11, 94, 94, 95, 96},
    {12, 100, 100, 101, 101},  {13, 112, 113, 114, 114},  {14, 118, 118, 119, 119},  {15, 125, 125, 126, 126},
    {16, 133, 133, 137, 137},  {17, 140, 140, 143, 143},  {18, 147, 147, 150, 150},  {19, 157, 157, 158, 158},
    {20, 163, 164, 167, 167},  {21, 171, 171, 172, 172},  {22, 179, 179, 180, 180},  {23, 191, 191, 192, 192},
    {24, 195, 195, 196, 196},  {25, 205, 205, 206, 206},  {26, 215, 215, 216, 216},  {27, 223, 223, 224, 224},
    {29, 239, 239, 240, 240},  {30, 245, 245, 246, 246},
};

// Outputs {R, K, S}: out = r_R + q_K(r_S); output 1 adds a2 instead.
constexpr int kOutputs[8][3] = {{28, 28, 25},   {-1, 60, 59},   {92, 92, 90},   {124, 124, 122},
                                {156, 156, 154}, {188, 188, 187}, {220, 220, 219}, {252, 252, 249}};
constexpr int kOutputId = 400;

// Delay traffic in order: reads of taps (0-99), -1 mL, -2 ip(modTapA),
// -3 ip(modTapB), -4 ip(a162), -5 ip(a186); writes are 100 + tap.
constexpr int kMemoryOrder[] = {-2,  -3,  0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   11,  12,
                                -1,  113, 115, 16,  117, 18,  19,  120, 121, 22,  124, 25,  26,  27,
                                128, 129, 130, 131, 32,  33,  34,  35,  136, 137, 138, 139, -4,  40,
                                143, 144, -5,  153};

std::vector<Row> allRows() {
  std::vector<Row> rows = network();
  for (const auto& l : kLegs) {
    rows.push_back({l[2], Add, Reg(l[1]), l[2], In(l[0]), {}, 0, {}, l[2] + 2, -1});
    rows.push_back({l[4], Add, Reg(l[3]), l[4], In(l[0]), {}, 0, {}, l[4] + 2, -1});
  }
  rows.push_back({254, Add, Reg(254), 254, In(31), {}, 0, {}, -1, -1});
  rows.push_back({255, Add, Reg(255), 255, In(31), {}, 0, {}, -1, -1});
  for (int n = 0; n < 8; ++n) {
    const auto& o = kOutputs[n];
    rows.push_back({kOutputId + n, Add, o[0] < 0 ? Val(2) : Reg(o[0]), o[1], Reg(o[2]), {}, 0, {}, -1, -1});
  }
  return rows;
}

// ---- The interpreter --------------------------------------------------------

struct Action {
  enum Type { Eval, Read, Store, Memory } type;
  int a;  // row index, step or memory-order index
};

// Orders the rows, register traffic and delay traffic: a register is read or
// stored when the step counter reaches its step, a delay access when the
// memory counter reaches it, and a value is formed once its operands exist.
// Built once; the order depends only on the tables.
struct Schedule {
  std::vector<Row> rows = allRows();
  std::vector<Action> actions;
  std::array<int, 256> storeRow{};
  std::array<bool, 256> reads{};
  std::array<int, 64> tapRow{};

  Schedule() {
    storeRow.fill(-1);
    tapRow.fill(-1);
    std::vector<int> rowOfId(512, -1);
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      EXPECT_EQ(rowOfId[size_t(r.id)], -1) << "value " << r.id << " defined twice";
      rowOfId[size_t(r.id)] = int(i);
      if (r.storeReg >= 0) {
        EXPECT_EQ(storeRow[size_t(r.storeReg)], -1) << "two stores at step " << r.storeReg;
        storeRow[size_t(r.storeReg)] = int(i);
      }
      if (r.storeTap >= 0) tapRow[size_t(r.storeTap)] = int(i);
      for (Operand o : {r.x, r.y, r.z, r.w}) {
        if (o.src == Src::Reg) reads[size_t(o.n)] = true;
      }
    }
    for (int k = 0; k < 256; ++k) EXPECT_FALSE(reads[size_t(k)] && storeRow[size_t(k)] >= 0) << k;

    std::vector<bool> valDone(512), readDone(256), memDone(64), ipDone(512), rowDone(rows.size());
    bool lDone = false, aDone = false, bDone = false;
    auto ready = [&](Operand o) {
      switch (o.src) {
        case Src::Reg: return bool(readDone[size_t(o.n)]);
        case Src::Val: return bool(valDone[size_t(o.n)]);
        case Src::Mem: return bool(memDone[size_t(o.n)]);
        case Src::MemL: return lDone;
        case Src::IpA: return aDone;
        case Src::IpB: return bDone;
        case Src::IpV: return bool(ipDone[size_t(o.n)]);
        default: return true;
      }
    };
    int step = 2;  // steps 0 and 1 are the frame-start loads
    size_t mem = 0;
    const size_t memEnd = std::size(kMemoryOrder);
    for (;;) {
      bool progress = false;
      for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (!rowDone[i] && ready(r.x) && ready(r.y) && ready(r.z) && ready(r.w)) {
          rowDone[i] = true;
          valDone[size_t(r.id)] = true;
          actions.push_back({Action::Eval, int(i)});
          progress = true;
        }
      }
      if (step < 256) {
        const int s = storeRow[size_t(step)];
        if (s < 0 || valDone[size_t(rows[size_t(s)].id)]) {
          if (s >= 0) actions.push_back({Action::Store, step});
          if (reads[size_t(step)]) {
            actions.push_back({Action::Read, step});
            readDone[size_t(step)] = true;
          }
          ++step;
          progress = true;
        }
      }
      if (mem < memEnd) {
        const int op = kMemoryOrder[mem];
        bool go = true;
        if (op >= 100) go = valDone[size_t(rows[size_t(tapRow[size_t(op - 100)])].id)];
        if (op == -4) go = valDone[162];
        if (op == -5) go = valDone[186];
        if (go) {
          actions.push_back({Action::Memory, int(mem)});
          if (op >= 0 && op < 100) memDone[size_t(op)] = true;
          if (op == -1) lDone = true;
          if (op == -2) aDone = true;
          if (op == -3) bDone = true;
          if (op == -4) ipDone[162] = true;
          if (op == -5) ipDone[186] = true;
          ++mem;
          progress = true;
        }
      }
      if (step == 256 && mem == memEnd && std::all_of(rowDone.begin(), rowDone.end(), [](bool b) { return b; })) {
        break;
      }
      if (!progress) {
        ADD_FAILURE() << "the tables deadlock at step " << step << ", memory access " << mem;
        break;
      }
    }
  }
};

const Schedule& schedule() {
  static const Schedule s;
  return s;
}

// The DSP as the rules describe it, with the program held as raw words.
struct Model {
  std::array<uint32_t, 256> raw{};
  std::array<int32_t, 32> regs{};
  std::vector<int32_t> memory = std::vector<int32_t>(0x4000);
  uint16_t writePointer = 0xBBBB;
  int32_t pendingA = 0, pendingB = 0, step2Latch = 0, step2Input = 0, modTapA = 0, modTapB = 0;
  uint8_t pendingReg = 0;
  uint16_t tap0Latch = 0, readLatch = 0;
  uint8_t started = 0, mode = 0;
  uint32_t quietFrames = 0;

  int32_t coef(int k) const { return int8_t(raw[size_t(k)] & 0xFF); }
  int32_t shift(int k) const { return (raw[size_t(k)] >> 8) & 1 ? 4 : 0; }
  int sel(int k) const { return int((raw[size_t(k)] >> 9) & 31); }
  uint16_t tap(int j) const {
    uint16_t t = 0;
    for (int i = 0; i < 4; ++i) t = uint16_t(t << 4 | ((raw[size_t(4 * j + i)] >> 14) & 15));
    return t;
  }
  int32_t q(int k, int32_t v) const {
    const int32_t p = (coef(k) * v) >> shift(k);
    return (p + (p >> 31) + 4) >> 3;
  }
  int32_t ip(int32_t w, int b) const {
    const int i = (b + (w >> 12)) & 0x3FFF;
    const int next = (i + 1) & 0x3FFF;
    const int32_t f = int8_t(((w >> 23) & 1) << 7 | ((w >> 5) & 0x7F));
    const int32_t here = memory[size_t(i)];
    return sat(int64_t(sat(int64_t(here) - rho(f * here))) + rho(f * memory[size_t(next)]));
  }

  void frame(const int* input, unsigned mask, short* out) {
    const Schedule& s = schedule();
    writePointer = uint16_t(writePointer - 1);
    const int P = writePointer;
    regs[pendingReg & 31] = pendingA;
    regs[size_t(sel(1))] = pendingB;
    std::array<int32_t, 32> in{};
    bool loud = false;
    const uint32_t c = (mode & 4) ? 0 : 0x20000;
    for (int j = 0; j < 32; ++j) {
      const uint32_t w = (mask >> j) & 1 ? uint32_t(input[j]) : 0;
      const uint32_t v = (w & 0x3FFFF) ^ c;
      in[size_t(j)] = (int32_t(v) - (v & 0x20000 ? 0x40000 : 0)) * 64;
      loud |= in[size_t(j)] != 0;
    }
    std::array<int32_t, 512> val{};
    std::array<int32_t, 256> read{};
    std::array<int32_t, 64> m{};
    int32_t mL = 0, ipA = 0, ipB = 0, ip162 = 0, ip186 = 0;
    auto get = [&](Operand o) -> int32_t {
      switch (o.src) {
        case Src::Reg: return read[size_t(o.n)];
        case Src::Val: return val[size_t(o.n)];
        case Src::In: return in[size_t(o.n)];
        case Src::Mem: return m[size_t(o.n)];
        case Src::MemL: return mL;
        case Src::IpA: return ipA;
        case Src::IpB: return ipB;
        case Src::IpV: return o.n == 162 ? ip162 : ip186;
        case Src::Latch: return step2Latch;
        case Src::Step2In: return step2Input;
        default: return 0;
      }
    };
    auto address = [&](int j) {
      const uint16_t t = j == 0 ? uint16_t((tap(0) & 0x0FFF) | tap0Latch) : tap(j);
      return size_t((P + t) & 0x3FFF);
    };
    for (const Action& a : s.actions) {
      switch (a.type) {
        case Action::Eval: {
          const Row& r = s.rows[size_t(a.a)];
          const int32_t x = get(r.x), y = get(r.y);
          int32_t v = 0;
          switch (r.kind) {
            case Add: v = sat(int64_t(x) + q(r.k, y)); break;
            case Sub: v = sat(int64_t(x) - q(r.k, y)); break;
            case AddAbs: v = sat(int64_t(x) + std::abs(q(r.k, y))); break;
            case SubAbs: v = sat(int64_t(x) - std::abs(q(r.k, y))); break;
            case Floor: v = int32_t(std::max<int64_t>(int64_t(x) - std::abs(q(r.k, y)), -0x800000)); break;
            case Rho: v = sat(int64_t(x) + rho(y * topByte(get(r.z)))); break;
            case Select: {
              const int32_t t = x < q(r.c, get(r.z)) ? x : get(r.w);
              v = sat(int64_t(t) + q(r.k, y));
              break;
            }
          }
          val[size_t(r.id)] = v;
          break;
        }
        case Action::Read: read[size_t(a.a)] = regs[size_t(sel(a.a))]; break;
        case Action::Store: regs[size_t(sel(a.a))] = val[size_t(s.rows[size_t(s.storeRow[size_t(a.a)])].id)]; break;
        case Action::Memory: {
          const int op = kMemoryOrder[a.a];
          if (op >= 100) {
            memory[address(op - 100)] = val[size_t(s.rows[size_t(s.tapRow[size_t(op - 100)])].id)];
          } else if (op >= 0) {
            m[size_t(op)] = memory[address(op)];
          } else if (op == -1) {
            mL = memory[readLatch & 0x3FFF];
          } else if (op == -2) {
            ipA = ip(modTapA, P + 1);
          } else if (op == -3) {
            ipB = ip(modTapB, P + 1);
          } else if (op == -4) {
            ip162 = ip(val[162], P);
          } else {
            ip186 = ip(val[186], P);
          }
          break;
        }
      }
    }
    for (int n = 0; n < 8; ++n) {
      const int32_t o = val[size_t(kOutputId + n)];
      out[n] = (mode & 0x40) ? short(o >> 8) : short(0);
      loud |= (o >> 8) < -1 || (o >> 8) > 1;
    }
    step2Latch = val[2];
    modTapA = val[228];
    modTapB = val[236];
    step2Input = read[255];
    pendingA = val[254];
    pendingB = val[255];
    pendingReg = uint8_t(sel(0));
    tap0Latch = tap(0) & 0xF000;
    readLatch = uint16_t(P + tap(63));
    started = 1;
    quietFrames = loud ? 0 : quietFrames + 1;
  }

  void take(const Rcc& d) {
    raw = d.raw;
    regs = d.regs;
    std::copy(d.memory.begin(), d.memory.begin() + 0x4000, memory.begin());
    writePointer = d.writePointer;
    pendingA = d.pendingA;
    pendingB = d.pendingB;
    step2Latch = d.step2Latch;
    step2Input = d.step2Input;
    modTapA = d.modTapA;
    modTapB = d.modTapB;
    pendingReg = d.pendingReg;
    tap0Latch = d.tap0Latch;
    readLatch = d.readLatch;
    started = d.started;
    mode = d.mode;
    quietFrames = d.quietFrames;
  }

  rcc_harness::Snapshot snapshot() const {
    rcc_harness::Snapshot s;
    s.regs = regs;
    s.pendingA = pendingA;
    s.pendingB = pendingB;
    s.step2Latch = step2Latch;
    s.step2Input = step2Input;
    s.modTapA = modTapA;
    s.modTapB = modTapB;
    s.pendingReg = pendingReg;
    s.tap0Latch = tap0Latch;
    s.readLatch = readLatch;
    s.started = started;
    s.writePointer = writePointer;
    s.quietFrames = quietFrames;
    s.memory.reserve(2 * memory.size());
    s.memory.insert(s.memory.end(), memory.begin(), memory.end());
    s.memory.insert(s.memory.end(), memory.begin(), memory.end());
    return s;
  }
};

TEST(RccFrame, EqualsTheTableDrivenInterpreter) {
  rcc_harness::Random random(46);
  int64_t frames = 0;
  for (int program = 0; frames < 1000000; ++program) {
    Rcc dsp;
    // Few registers make steps share them, so the order of reads and stores
    // decides the results.
    rcc_harness::randomProgram(dsp, random, program % 3 == 0 ? 4 : 32);
    rcc_harness::randomState(dsp, random, program % 2 ? 1.0 : 0.01);
    Model model;
    model.take(dsp);
    for (int blocks = 0; blocks < 100; ++blocks) {
      const int n = 1 + int(random.below(32));
      const unsigned mask = random.below(4) == 0 ? ~0u : uint32_t(random.next());
      const std::vector<int> in = rcc_harness::randomInputs(n, random, 0.5);
      std::vector<short> expected(size_t(8 * n)), actual(size_t(8 * n));
      for (int f = 0; f < n; ++f) model.frame(in.data() + 32 * f, mask, expected.data() + 8 * f);
      dsp.generic(n, in.data(), actual.data(), mask);
      ASSERT_EQ(rcc_harness::outputDifference(expected, actual), "") << "program " << program << " block " << blocks;
      if (blocks % 25 == 24) {
        ASSERT_EQ(rcc_harness::difference(model.snapshot(), dsp), "")
            << "program " << program << " block " << blocks;
      }
      frames += n;
    }
  }
}

// ---- Hand-made programs -----------------------------------------------------

// A step parameter from its fields.
uint32_t param(int coefficient, int shift4, int reg, int nibble = 0) {
  return uint32_t(coefficient & 0xFF) | uint32_t(shift4 ? 0x100 : 0) | uint32_t(reg & 31) << 16 |
         uint32_t(nibble & 15) << 24;
}

// An all-zero program, two's-complement inputs (zero input converts to 0)
// and outputs on; every register field 0 unless set.
void zeroProgram(Rcc& dsp) {
  dsp.reset();
  dsp.setMode(0x44);
}

// Tap word j, keeping the low fields of its four steps.
void setTap(Rcc& dsp, int j, uint16_t word) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t w = dsp.raw[size_t(4 * j + i)];
    dsp.setParameter(4 * j + i,
                     (w & 0x1FF) | ((w >> 9) & 31) << 16 | uint32_t((word >> (12 - 4 * i)) & 15) << 24);
  }
}

void runFrames(Rcc& dsp, int n) {
  std::vector<int> in(size_t(32 * n), 0);
  std::vector<short> out(size_t(8 * n));
  dsp.generic(n, in.data(), out.data(), ~0u);
}

TEST(RccFrame, ScaledProductRounding) {
  // a17 = r17 + q17(r16), stored at step 19: register 1 holds the operand,
  // register 2 (zero) the other side of the sum, register 3 the result.
  struct Case {
    int coefficient, shift4;
    int32_t v, expected;
  };
  const Case cases[] = {
      {1, 0, 4, 1},
      {1, 0, -4, -1},
      {1, 0, 3, 0},
      {1, 0, -3, 0},
      {8, 0, 0x123456, 0x123456},
      {8, 0, -0x800000, -0x800000},
      {-128, 1, 0x123456, -0x123456},
      {-128, 1, -0x800000, 0x7FFFFF},  // 800000h before the saturation
  };
  for (const Case& c : cases) {
    Rcc dsp;
    zeroProgram(dsp);
    dsp.setParameter(16, param(0, 0, 1));
    dsp.setParameter(17, param(c.coefficient, c.shift4, 2));
    dsp.setParameter(19, param(0, 0, 3));
    dsp.setRegister(1, uint32_t(c.v));
    runFrames(dsp, 1);
    EXPECT_EQ(dsp.regs[3], c.expected) << "coefficient " << c.coefficient << " shift " << c.shift4 * 4 << " on "
                                       << c.v;
  }
}

// Copies the delay word read through tap 0 (`throughTap0`) or tap 1 into
// register 5: a7 or a11 starts the chain a15, a18, a20, a26, a46, and a49
// stores it at step 51.
void routeTapToRegister5(Rcc& dsp, bool throughTap0) {
  dsp.setParameter(throughTap0 ? 7 : 11, param(8, 0, 0));
  dsp.setParameter(18, param(8, 0, 0));
  dsp.setParameter(46, param(8, 0, 7));  // r46: register 7, which stays zero
  dsp.setParameter(51, param(0, 0, 5));
}

TEST(RccFrame, FirstFramePositionAndTapAddressing) {
  struct Case {
    uint16_t tap;
    size_t cell;
  };
  // The first frame runs at P = BBBAh; tap words wrap modulo 4000h.
  for (Case c : {Case{0x0000, 0x3BBA}, Case{0x0010, 0x3BCA}, Case{0x4010, 0x3BCA}, Case{0xC010, 0x3BCA}}) {
    Rcc dsp;
    zeroProgram(dsp);
    routeTapToRegister5(dsp, false);
    setTap(dsp, 1, c.tap);
    dsp.memory[c.cell] = dsp.memory[c.cell + 0x4000] = 4321;
    runFrames(dsp, 1);
    EXPECT_EQ(dsp.writePointer, 0xBBBA);
    EXPECT_EQ(dsp.regs[5], 4321) << "tap " << std::hex << c.tap;
  }
}

TEST(RccFrame, WritesReachBothCopies) {
  // a57 = a50 + q57(r56) is written through tap 15.
  Rcc dsp;
  zeroProgram(dsp);
  dsp.setParameter(56, param(0, 0, 1));
  dsp.setParameter(57, param(8, 0, 0));
  setTap(dsp, 15, 0x0100);
  dsp.setRegister(1, 777);
  runFrames(dsp, 1);
  EXPECT_EQ(dsp.memory[0x3CBA], 777);
  EXPECT_EQ(dsp.memory[0x7CBA], 777);
}

TEST(RccFrame, TapZeroTopNibbleIsLatchedAtFrameEnd) {
  // Before any frame a step write sets the latch too: the first frame reads
  // through 1000h.
  {
    Rcc dsp;
    zeroProgram(dsp);
    routeTapToRegister5(dsp, true);
    setTap(dsp, 0, 0x1000);
    dsp.memory[(0xBBBA + 0x1000) & 0x3FFF] = 11;
    dsp.memory[0x3BBA] = 22;
    runFrames(dsp, 1);
    EXPECT_EQ(dsp.regs[5], 11);
  }
  // After a frame, a new top nibble waits for the next frame end.
  {
    Rcc dsp;
    zeroProgram(dsp);
    routeTapToRegister5(dsp, true);
    runFrames(dsp, 1);  // P = BBBAh, latch 0
    setTap(dsp, 0, 0x1000);
    dsp.memory[(0xBBB9 + 0x1000) & 0x3FFF] = 11;
    dsp.memory[0x3BB9] = 22;
    runFrames(dsp, 1);
    EXPECT_EQ(dsp.regs[5], 22) << "the second frame still reads with the old nibble";
    EXPECT_EQ(dsp.tap0Latch, 0x1000);
    dsp.memory[(0xBBB8 + 0x1000) & 0x3FFF] = 33;
    runFrames(dsp, 1);
    EXPECT_EQ(dsp.regs[5], 33);
  }
}

TEST(RccFrame, InterpolatedReads) {
  // a1 = step2Latch + q1(ip(modTapA, P + 1)) is stored at step 3. Around the
  // first frame's base b = P + 1 = BBBBh (cell 3BBBh): word b - 1 holds
  // 1280, b holds 2560, b + 1 holds 5000.
  struct Case {
    int32_t w;
    int32_t expected;
  };
  const Case cases[] = {
      {0x1000, 5000},                                      // one word on, fraction 0
      {0x0FE0, 2560 - rho(127 * 2560) + rho(127 * 5000)},  // fraction 127/128
      {0x0000, 2560},
      {-1, 1280 + 10 - 20},  // word b - 1 + (b - 1)/128 - b/128
  };
  for (const Case& c : cases) {
    Rcc dsp;
    zeroProgram(dsp);
    dsp.setParameter(1, param(8, 0, 0));
    dsp.setParameter(3, param(0, 0, 5));
    const int32_t words[4] = {1280, 2560, 5000, -7000};
    for (size_t i = 0; i < 4; ++i) dsp.memory[0x3BBA + i] = dsp.memory[0x7BBA + i] = words[i];
    dsp.modTapA = c.w;
    runFrames(dsp, 1);
    EXPECT_EQ(dsp.regs[5], c.expected) << "W " << c.w;
  }
}

TEST(RccFrame, QuietCounterJudgesComputedOutputs) {
  // out1 = a2 + q60(r59), register 6 holding the value.
  struct Case {
    int32_t value;
    uint8_t mode;
    bool quiet;
    short word;
  };
  const Case cases[] = {
      {511, 0x44, true, 1},    {512, 0x44, false, 2}, {-256, 0x44, true, -1},
      {-257, 0x44, false, -2}, {512, 0x04, false, 0}, {0, 0x04, true, 0},
  };
  for (const Case& c : cases) {
    Rcc dsp;
    zeroProgram(dsp);
    dsp.setMode(c.mode);
    dsp.setParameter(59, param(0, 0, 6));
    dsp.setParameter(60, param(8, 0, 0));
    dsp.setRegister(6, uint32_t(c.value));
    dsp.quietFrames = 5;
    std::vector<int> in(32, 0);
    std::vector<short> out(8);
    dsp.generic(1, in.data(), out.data(), ~0u);
    EXPECT_EQ(dsp.quietFrames, c.quiet ? 6u : 0u) << c.value << " mode " << int(c.mode);
    EXPECT_EQ(out[1], c.word) << c.value << " mode " << int(c.mode);
  }
}

TEST(RccFrame, ResetDspWithZeroInputs) {
  // Offset-binary word 0 converts to -800000h and keeps the counter at zero;
  // two's-complement zeros count as quiet.
  for (uint8_t mode : {uint8_t(0x00), uint8_t(0x04)}) {
    Rcc dsp;
    dsp.reset();
    dsp.setMode(mode);
    runFrames(dsp, 3);
    EXPECT_EQ(dsp.quietFrames, mode ? 3u : 0u);
    for (int32_t r : dsp.regs) EXPECT_EQ(r, 0);
  }
}

TEST(RccFrame, StepWordLayout) {
  Rcc dsp;
  dsp.setParameter(9, 0x0F1F01FFu | 0xF0E0FE00u);
  EXPECT_EQ(dsp.raw[9], 0x3FFFFu);
  EXPECT_EQ(dsp.coef[9], -1);
  EXPECT_EQ(dsp.shift[9], 4);
  EXPECT_EQ(dsp.sel[9], 31);
  EXPECT_EQ(dsp.taps[2], 0x0F00);
  dsp.setParameter(0, param(0, 0, 9, 0xA));
  EXPECT_EQ(dsp.pendingReg, 9) << "latched while no frame has run";
  EXPECT_EQ(dsp.tap0Latch, 0xA000);
  dsp.quietFrames = 7;
  dsp.setParameter(5, 0);
  EXPECT_EQ(dsp.quietFrames, 0u);
  dsp.setRegister(33, 0xFFFFFF);
  EXPECT_EQ(dsp.regs[1], -1) << "register 33 is register 1; 24 bits sign-extended";
}

}  // namespace
