// The insertion procedure interpreter: what each opcode writes or calls,
// stepped writes passing through every value, and the pitch-shift rate.
// Commands run on an engine settled on the tiny "Probe" type, and the
// writes they queue are read back before any is applied.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_types.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using gs88::InsertionEffect;
using gs88::ProcedureCommand;
using Probe = gs88::InsertionEffectProbe;
using namespace sc88pro_insertion;

// Cell indices looked up by name on the Probe type at compile time. a_1.x serves the single-cell
// opcodes, and b_1.hi/b_1.lo serve the high/low pair opcodes.
constexpr int kCellX = kProbe.cell("a_1.x");
constexpr int kCellHi = kProbe.cell("b_1.hi");
constexpr int kCellLo = kProbe.cell("b_1.lo");

// Per-cent factors all unity, per-semitone factors 16384 - 100 q, mode
// scales 10 m + 1: the rate is then (scale * 100 q) >> 3 for whole hundreds.
gs88::RomImage pitchImage() {
  sc88pro_rom::ControlRom rom;
  sc88pro_rom::plantInsertionTables(rom);
  // Planted after the common tables and replacing their entries 225, 227 and 226, so that the
  // pitch rate reduces to the formula above.
  rom.plant(gs88::romdir::insertionTables[225], [](int64_t) { return 16384; });
  rom.plant(gs88::romdir::insertionTables[227], [](int64_t q) { return 16384 - 100 * q; });
  rom.plant(gs88::romdir::insertionTables[226], [](int64_t m) { return 10 * m + 1; });
  return sc88pro_rom::imageOf(rom);
}

// Built on first use and then kept, so every test shares one image and the tables are planted only
// once.
const gs88::RomImage& image() {
  static const gs88::RomImage built = pitchImage();
  return built;
}

class Interpreter : public ::testing::Test {
 protected:
  // Each test starts with the Probe type requested and settled. A failed settle is reported, but
  // the test still runs.
  Interpreter() : effect(image(), kTinyRegistry) {
    effect.partAssigned = true;
    effect.requestType(0x01, 0x7E);
    Driver driver(effect);
    EXPECT_TRUE(driver.settle());
  }

  // Writes the coefficient directly without using the queue, so a test can set the value a stepped
  // command starts from. The value is truncated to a signed byte.
  void setCell(int cell, int value) { Probe::coefficients(effect).cells[size_t(cell)] = int8_t(value); }
  // The cell values the command queues, in order (untimed writes included).
  std::vector<int> run(const ProcedureCommand& command, int cell) {
    // The queue is emptied first so that only this command's writes are read back. Values are
    // reinterpreted as signed bytes, so a queued 0xFF reads as -1.
    Probe::emptyQueue(effect);
    Probe::execute(effect, command);
    std::vector<int> values;
    for (const auto& w : Probe::queued(effect))
      if (w.kind == InsertionEffect::Cell && w.index == cell) values.push_back(int8_t(uint8_t(w.value)));
    return values;
  }
  size_t queuedCount() const { return Probe::queued(effect).size(); }
  // Returns a reference, so tests can both preset an interpreter register and read what an opcode
  // left in it.
  int32_t& reg(int index) { return Probe::reg(effect, index); }

  InsertionEffect effect;
};

TEST_F(Interpreter, StepCellPassesThroughEveryValueInSignedOrder) {
  // From -3 to 4, each value after the start is written once, ending on the target: seven writes.
  setCell(kCellX, -3);
  EXPECT_EQ(run(kProbe.stepCell("a_1.x", K(4)), kCellX), (std::vector<int>{-2, -1, 0, 1, 2, 3, 4}));
  setCell(kCellX, 100);
  // From 100 down to -100 there are 200 writes, and the write at index 99 is 100 - 100 = 0.
  const std::vector<int> down = run(kProbe.stepCell("a_1.x", K(0x9C)), kCellX);  // -100
  ASSERT_EQ(down.size(), 200u);
  EXPECT_EQ(down[99], 0);
  EXPECT_EQ(down.back(), -100);
  setCell(kCellX, 7);
  // Only the low byte of the constant is the target, so 0x107 asks for 7 and a cell already at 7
  // gets no write.
  EXPECT_TRUE(run(kProbe.stepCell("a_1.x", K(0x107)), kCellX).empty()) << "the low byte equals the cell";
}

TEST_F(Interpreter, StepCellPairWalksTheHighByteModularlyThenWritesTheLow) {
  // Stepping 0x70 up to 0x90 takes 32 steps and crosses 0x7F to 0x80 without a jump. One low-byte
  // write then makes 33 entries.
  setCell(kCellHi, 0x70);
  const std::vector<int> high = run(kProbe.stepPair("b_1.hi", "b_1.lo", K(0x90AB)), kCellHi);
  ASSERT_EQ(high.size(), 32u);
  EXPECT_EQ(uint8_t(high[14]), 0x7F);
  EXPECT_EQ(uint8_t(high[15]), 0x80);
  EXPECT_EQ(uint8_t(high.back()), 0x90);
  EXPECT_EQ(queuedCount(), 33u);
  EXPECT_EQ(Probe::queued(effect).back().index, kCellLo);
  EXPECT_EQ(Probe::queued(effect).back().value, 0xAB);
  setCell(kCellHi, 0x90);
  EXPECT_TRUE(run(kProbe.stepPair("b_1.hi", "b_1.lo", K(0x90AB)), kCellHi).empty());
  EXPECT_EQ(queuedCount(), 1u) << "an unchanged high byte still writes the low byte";
  // Stepping 0x10 to 0xF0 also takes 32 steps, this time downward through 0 and 0xFF.
  setCell(kCellHi, 0x10);
  EXPECT_EQ(run(kProbe.stepPair("b_1.hi", "b_1.lo", K(0xF000)), kCellHi).size(), 32u) << "down through 0";
}

TEST_F(Interpreter, ValueExpressionsWrapShiftAndAddARegister) {
  reg(gs88::kCurrentRegister) = 3;
  // T217[3] = 3 ^ 0x55 = 0x56.
  EXPECT_EQ(run(kProbe.setCell("a_1.x", T(217)), kCellX), (std::vector<int>{0x56}));
  // 0xFFF0 + 0x20 - 0x8 = 0x10008, and only its low byte 0x08 is written.
  EXPECT_EQ(run(kProbe.setCell("a_1.x", K(0xFFF0).plus(0x20).minus(0x8)), kCellX), (std::vector<int>{0x08}));
  // 0x1234 >> 4 = 0x123, then << 1 gives 0x246, whose low byte is 0x46.
  EXPECT_EQ(run(kProbe.setCell("a_1.x", K(0x1234).shiftRight(4).shiftLeft(1)), kCellX),
            (std::vector<int>{int8_t(0x46)}));
  reg(25) = 7;
  // With register 25 at 7 and an argument of 3, the expression comes to 22.
  EXPECT_EQ(run(kProbe.setCell("a_1.x", K(1).plusRegister(25, 3)), kCellX), (std::vector<int>{22}));
  reg(gs88::kCurrentRegister) = 128;  // outside T217
  // An index beyond the table reads as 0, which leaves only the added 5.
  EXPECT_EQ(run(kProbe.setCell("a_1.x", T(217).plus(5)), kCellX), (std::vector<int>{5}));
  setCell(kCellX, 9);
  EXPECT_EQ(run(kProbe.setCell("a_1.x", K(9)), kCellX), (std::vector<int>{9})) << "SetCell writes even unchanged";
}

TEST_F(Interpreter, NudgeMovesCurrentWithinTheParameterRange) {
  // Register 21 is a signed step: 120 + 20 goes past the top of the range and stops at 127.
  reg(21) = 20;
  reg(gs88::kCurrentRegister) = 120;
  run(kProbe.nudgePair("b_1.hi", "b_1.lo", 64, 21, 1), kCellHi);
  EXPECT_EQ(reg(gs88::kCurrentRegister), 127);
  // T64[127] = 64 << 8 | (127 ^ 0x55) = 0x402A, shifted right by 4: 0x402.
  EXPECT_EQ(Probe::queued(effect).back().value, 0x02);
  // 0x85 read as a signed byte is -123, so 3 - 123 stops at the bottom of the range, 0.
  reg(21) = 0x85;
  reg(gs88::kCurrentRegister) = 3;
  run(kProbe.nudgePair("b_1.hi", "b_1.lo", 64, 21, 1), kCellHi);
  EXPECT_EQ(reg(gs88::kCurrentRegister), 0);
}

TEST_F(Interpreter, StepCellAndScalerLeavesAnUnchangedCellAndItsFlagAlone) {
  // Registers 21 and 22 give 10 + 5 = 15, the base to which the offsets 2 and 4 are added.
  reg(21) = 10;
  reg(22) = 5;
  // T224[15 + 2] = 17 ^ 0x55 = 0x44; T224[15 + 4] = 19 ^ 0x55 = 0x46 (bit 1 set, bit 0 clear).
  setCell(kCellX, 0x44);
  // A cell already on its target queues nothing at all, not even the flag.
  EXPECT_TRUE(run(kProbe.stepCellAndScaler("a_1.x", 21, 22, 2, 4, 1), kCellX).empty());
  EXPECT_EQ(queuedCount(), 0u);
  setCell(kCellX, 0x42);
  // Starting from 0x42, the cell steps through 0x43 to 0x44, and the flag write follows as the
  // last entry.
  EXPECT_EQ(run(kProbe.stepCellAndScaler("a_1.x", 21, 22, 2, 4, 1), kCellX), (std::vector<int>{0x43, 0x44}));
  const auto& last = Probe::queued(effect).back();
  EXPECT_EQ(last.kind, InsertionEffect::Scaler);
  EXPECT_EQ(last.value, 1);
  EXPECT_FALSE(last.timed) << "the flag rides with the next write";
  // An index this large is past the end of the table, so the target reads as 0 and the last
  // stepped value is 0.
  reg(21) = 10677;  // both indices past the table: target 0
  EXPECT_EQ(run(kProbe.stepCellAndScaler("a_1.x", 21, 22, 2, 4, 1), kCellX).back(), 0);
}

TEST_F(Interpreter, PositionWritesWaitFiveSlots) {
  // T64 is indexed by the current register, 2 here, which gives the 64 << 8 | (2 ^ 0x55) carried
  // by the position write.
  reg(gs88::kCurrentRegister) = 2;
  Probe::emptyQueue(effect);
  Probe::execute(effect, kProbe.setPosition("p_1.pos", T(64)));
  const auto queued = Probe::queued(effect);
  ASSERT_EQ(queued.size(), 6u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(queued[i].kind, InsertionEffect::TimeOnly);
  EXPECT_EQ(queued[5].kind, InsertionEffect::Position);
  EXPECT_EQ(queued[5].value, 64 << 8 | (2 ^ 0x55));
}

TEST_F(Interpreter, CallsNestEightDeepAndSkipsMoveTheRunningFrame) {
  // Ten calls stop at the maximum depth, and eight returns then empty the stack, so the maximum is
  // eight frames.
  for (int i = 0; i < 10; ++i) Probe::callProcedure(effect, 0);
  EXPECT_EQ(Probe::callDepth(effect), gs88::kMaxCallDepth);
  // returnIfEqual against the current register compares that register with itself, so every one of
  // these returns.
  for (int i = 0; i < 8; ++i) Probe::execute(effect, kProbe.returnIfEqual(gs88::kCurrentRegister));
  EXPECT_EQ(Probe::callDepth(effect), 0);

  Probe::callProcedure(effect, 0);  // commands 0..2
  reg(23) = 63;
  // 63 is not high, so nothing is skipped. Below, 128 is not high and skips one command, while 64
  // is high and does not.
  Probe::execute(effect, kProbe.skipIfHigh(23));
  EXPECT_EQ(Probe::top(effect).next, 0);
  reg(23) = 128;
  Probe::execute(effect, kProbe.skipUnlessHigh(23));
  EXPECT_EQ(Probe::top(effect).next, 1);
  reg(23) = 64;
  Probe::execute(effect, kProbe.skipUnlessHigh(23));
  EXPECT_EQ(Probe::top(effect).next, 1);

  reg(24) = 6;
  // Selector 6 is past the listed procedures, so the depth stays at the one running frame.
  Probe::execute(effect, kProbe.callListedBySelector(24, 21, 0, 8));
  EXPECT_EQ(Probe::callDepth(effect), 1) << "a selector above 5 calls nothing";

  reg(25) = 4;
  // toggleAndJump bumps 4 to 5, and the odd value picks procedure 1, which replaces the running
  // frame. The depth stays 1, and the frame now runs from command 3 to end 4.
  Probe::execute(effect, kProbe.toggleAndJump(25, 1, 2));  // 5: odd -> procedure 1
  EXPECT_EQ(Probe::callDepth(effect), 1);
  EXPECT_EQ(Probe::top(effect).next, 3);
  EXPECT_EQ(Probe::top(effect).end, 4);

  Probe::callProcedure(effect, 2);
  reg(26) = reg(gs88::kCurrentRegister);
  // Register 26 holds the current register's value, so the return fires and pops back to procedure
  // 1, whose next command is still 3.
  Probe::execute(effect, kProbe.returnIfEqual(26));
  EXPECT_EQ(Probe::callDepth(effect), 1) << "back in the caller";
  EXPECT_EQ(Probe::top(effect).next, 3);

  reg(gs88::kCurrentRegister) = 70;
  // The current value 70 is copied into register 27, and the upper half picks procedure 3, so the
  // running frame's next command becomes 5.
  Probe::execute(effect, kProbe.storeAndCallByHalf(27, 1, 3));
  EXPECT_EQ(reg(27), 70);
  EXPECT_EQ(Probe::top(effect).next, 5) << "70 is in the upper half: procedure 3";
}

TEST_F(Interpreter, RegisterOpcodes) {
  // Each row presets source register 21 and destination register 22, runs one opcode and checks
  // 22. A row whose after value equals its before value shows an input the opcode ignores.
  struct Case {
    const char* name;
    ProcedureCommand command;
    int32_t source, before, after;
  } cases[] = {
      {"ClampOffset52 40", kProbe.clampOffset52(21, 22), 40, 99, 0},
      {"ClampOffset52 52", kProbe.clampOffset52(21, 22), 52, 99, 0},
      {"ClampOffset52 64", kProbe.clampOffset52(21, 22), 64, 99, 12},
      {"ClampOffset52 76", kProbe.clampOffset52(21, 22), 76, 99, 24},
      {"ClampOffset52 100", kProbe.clampOffset52(21, 22), 100, 99, 24},
      {"Centred 44", kProbe.centredToSignMagnitude(21, 22), 44, 99, 148},
      {"Centred 63", kProbe.centredToSignMagnitude(21, 22), 63, 99, 129},
      {"Centred 64", kProbe.centredToSignMagnitude(21, 22), 64, 99, 0},
      {"Centred 84", kProbe.centredToSignMagnitude(21, 22), 84, 99, 20},
      {"Centred 85", kProbe.centredToSignMagnitude(21, 22), 85, 99, 99},
      {"Copy", kProbe.copy(21, 22), -5, 99, -5},
      {"Load", kProbe.load(1234, 22), 0, 99, 1234},
      {"ShiftRight3", kProbe.shiftRight3(21, 22), -17, 99, -3},
      {"Double", kProbe.doubled(21, 22), 200, 99, 144},
      {"CopyIfAtMost20 20", kProbe.copyIfAtMost20(21, 22), 20, 99, 20},
      {"CopyIfAtMost20 21", kProbe.copyIfAtMost20(21, 22), 21, 99, 99},
      {"LookupList past the count", kProbe.lookupList(21, 22, 0, 0), 3, 99, 0},
  };
  // Worked values: ClampOffset52 keeps source - 52 within 0..24 (64 gives 12, 100 gives 24).
  // Centred maps 44 to 128 + 20 and 84 to 20. Double keeps 400 & 0xFF = 144. ShiftRight3 rounds
  // -17 down to -3.
  for (const Case& c : cases) {
    reg(21) = c.source;
    reg(22) = c.before;
    Probe::execute(effect, c.command);
    EXPECT_EQ(reg(22), c.after) << c.name;
  }
  reg(28) = 3;
  reg(29) = 4;
  // 3 * 25 + 4 * 5 = 95.
  Probe::execute(effect, kProbe.combine25And5(28, 29, 22));
  EXPECT_EQ(reg(22), 95);
  ProcedureCommand unknown{};
  unknown.opcode = gs88::ProcedureOpcode(29);
  // Opcode 29 queues no write.
  Probe::execute(effect, unknown);
  EXPECT_EQ(queuedCount(), 0u);
}

TEST_F(Interpreter, PitchRate) {
  struct Case {
    const char* name;
    int coarse, fine, mode;
    uint16_t rate;
  } cases[] = {
      // c = 2400: q 24, scale 21: 21 * 2400 >> 3.
      {"unison", 64, 64, 2, 6300},
      // c = 3700 capped to 3600 for the tables, above 2400: bit 15.
      {"octave up and more", 76, 114, 2, uint16_t(0x8000 | 9450)},
      // c = 2 * 49 - 100 < 0 with the fine value below 64: 0.
      {"below the bottom", 40, 63, 2, 0},
      {"mode 5 still scales", 64, 64, 5, 51 * 2400 >> 3},
      {"mode 6 scales by 0", 76, 114, 6, 0x8000},
  };
  for (const Case& c : cases) {
    reg(30) = c.coarse;
    reg(31) = c.fine;
    reg(32) = c.mode;
    // pitchRate returns the 16-bit value the command computes, so each case checks the number
    // alone.
    EXPECT_EQ(Probe::pitchRate(effect, kProbe.setPitchRate("b_1.hi", "b_1.lo", 31, 30, 32, 40)), c.rate) << c.name;
  }
  Probe::emptyQueue(effect);
  reg(30) = 64;
  reg(31) = 64;
  reg(32) = 2;
  // Executing the same command queues the rate 6300 as two byte writes: 6300 >> 8 = 24 for the
  // high cell, then 6300 & 0xFF = 156 for the low cell.
  Probe::execute(effect, kProbe.setPitchRate("b_1.hi", "b_1.lo", 31, 30, 32, 40));
  ASSERT_EQ(queuedCount(), 2u) << "high and low byte, one write each";
  EXPECT_EQ(Probe::queued(effect)[0].value, 6300 >> 8);
  EXPECT_EQ(Probe::queued(effect)[1].value, 6300 & 0xFF);
}

}  // namespace
