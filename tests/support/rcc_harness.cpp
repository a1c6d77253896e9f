/*
 * Builds and compares the DSP state the differential tests check. registersOf gathers registers,
 * pending values and latches into a Snapshot, snapshot adds a copy of the delay memory, and the
 * difference overloads report the first field that disagrees, taking a live Rcc's memory by
 * reference. The other functions write whole step words through setParameter, filling in fields
 * from the dsp's coef, shift, sel and raw arrays. All randomness comes from one Random, so a seed
 * replays a whole case.
 */
#include "support/rcc_harness.h"

#include <sstream>

#include "synth/cm64/pcm/rcc_tables.h"

namespace rcc_harness {

using cm64sim::pcm::Rcc;
using cm64sim::pcm::RccParam;

namespace {

Snapshot registersOf(const Rcc& d) {
  Snapshot s;
  s.regs = d.regs;
  s.pendingA = d.pendingA;
  s.pendingB = d.pendingB;
  s.step2Latch = d.step2Latch;
  s.step2Input = d.step2Input;
  s.modTapA = d.modTapA;
  s.modTapB = d.modTapB;
  s.pendingReg = d.pendingReg;
  s.tap0Latch = d.tap0Latch;
  s.readLatch = d.readLatch;
  s.started = d.started;
  s.writePointer = d.writePointer;
  s.quietFrames = d.quietFrames;
  return s;
}

}  // namespace

Snapshot snapshot(const Rcc& d) {
  Snapshot s = registersOf(d);
  s.memory = d.memory;
  return s;
}

namespace {

// The first difference of the snapshots' fields and of the memories given
// beside them (a snapshot's own, or a live DSP's, which is not copied).
std::string difference(const Snapshot& e, const Snapshot& a, const std::vector<int32_t>& eMemory,
                       const std::vector<int32_t>& aMemory, unsigned ignore) {
  std::ostringstream out;
  // Only the first mismatch is written: once the stream holds anything, tellp is nonzero and every
  // later call does nothing, so the order of the calls below decides which difference is reported.
  auto field = [&](const char* name, int64_t x, int64_t y) {
    if (out.tellp() == 0 && x != y) out << name << ": expected " << x << ", got " << y;
  };
  for (size_t r = 0; r < 32; ++r) {
    const std::string name = "regs[" + std::to_string(r) + "]";
    field(name.c_str(), e.regs[r], a.regs[r]);
  }
  field("pendingA", e.pendingA, a.pendingA);
  field("pendingB", e.pendingB, a.pendingB);
  field("step2Latch", e.step2Latch, a.step2Latch);
  field("step2Input", e.step2Input, a.step2Input);
  if (!(ignore & ModTaps)) {
    field("modTapA", e.modTapA, a.modTapA);
    field("modTapB", e.modTapB, a.modTapB);
  }
  field("pendingReg", e.pendingReg, a.pendingReg);
  field("tap0Latch", e.tap0Latch, a.tap0Latch);
  field("readLatch", e.readLatch, a.readLatch);
  field("started", e.started, a.started);
  field("writePointer", e.writePointer, a.writePointer);
  if (!(ignore & QuietFrames)) field("quietFrames", e.quietFrames, a.quietFrames);
  // A size mismatch becomes the reported difference, and the word-by-word scan below is then
  // skipped.
  field("memory size", int64_t(eMemory.size()), int64_t(aMemory.size()));
  if (out.tellp() == 0) {
    for (size_t i = 0; i < eMemory.size() && i < aMemory.size(); ++i) {
      if (eMemory[i] != aMemory[i]) {
        out << "memory[" << std::hex << i << std::dec << "]: expected " << eMemory[i] << ", got " << aMemory[i];
        break;
      }
    }
  }
  return out.str();
}

}  // namespace

std::string difference(const Snapshot& e, const Snapshot& a, unsigned ignore) {
  return difference(e, a, e.memory, a.memory, ignore);
}

std::string difference(const Snapshot& e, const Rcc& a, unsigned ignore) {
  return difference(e, registersOf(a), e.memory, a.memory, ignore);
}

std::string difference(const Rcc& e, const Rcc& a, unsigned ignore) {
  // Registers are compared first with both memories empty, and sizes 0 and 0 agree. Memory is
  // copied into snapshots only when the registers agree and the memories differ, so an equal pair
  // costs one vector comparison.
  std::string registers = difference(registersOf(e), registersOf(a), ignore);
  if (!registers.empty() || e.memory == a.memory) return registers;
  Snapshot se = registersOf(e), sa = registersOf(a);
  se.memory = e.memory;
  sa.memory = a.memory;
  return difference(se, sa, ignore);
}

std::string outputDifference(const std::vector<short>& e, const std::vector<short>& a) {
  if (e.size() != a.size()) return "output sizes differ";
  for (size_t i = 0; i < e.size(); ++i) {
    if (e[i] != a[i]) {
      std::ostringstream out;
      // Words run eight to a frame, so index 19 is reported as frame 2 output 3.
      out << "frame " << i / 8 << " output " << i % 8 << ": expected " << e[i] << ", got " << a[i];
      return out.str();
    }
  }
  return {};
}

void copyDsp(const Rcc& f, Rcc& t) {
  for (int k = 0; k < Rcc::kSteps; ++k) {
    // raw holds the coefficient and shift bit in bits 0-8, the register in bits 9-13 and the tap
    // nibble in bits 14-17, and setParameter takes them at bits 0-8, 16-20 and 24-27. For example,
    // w = 0x4A05 gives 0x005, register 5 and nibble 1, which makes 0x01050005.
    const uint32_t w = f.raw[size_t(k)];
    t.setParameter(k, (w & 0x1FF) | ((w >> 9) & 0x1F) << 16 | ((w >> 14) & 0xF) << 24);
  }
  t.regs = f.regs;
  t.memory = f.memory;
  t.writePointer = f.writePointer;
  t.pendingA = f.pendingA;
  t.pendingB = f.pendingB;
  t.step2Latch = f.step2Latch;
  t.step2Input = f.step2Input;
  t.modTapA = f.modTapA;
  t.modTapB = f.modTapB;
  t.pendingReg = f.pendingReg;
  t.tap0Latch = f.tap0Latch;
  t.readLatch = f.readLatch;
  t.started = f.started;
  t.mode = f.mode;
  t.autoClear = f.autoClear;
  t.quietFrames = f.quietFrames;
  t.memoryZero = f.memoryZero;
  t.lastNonzeroWord = f.lastNonzeroWord;
}

uint64_t Random::next() {
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  return state_ * 2685821657736338717ull;
}

// registers must be at least 1, because below takes a remainder by it; registers = 4 leaves every
// step naming one of registers 0 to 3.
void randomProgram(Rcc& dsp, Random& random, int registers) {
  for (int k = 0; k < Rcc::kSteps; ++k) {
    const uint32_t reg = random.below(uint32_t(registers));
    const uint32_t low = uint32_t(random.next()) & 0x1FF;
    const uint32_t nibble = uint32_t(random.next()) & 0xF;
    // Unused bits of the parameter are set at random: the DSP ignores them.
    const uint32_t noise = uint32_t(random.next()) & 0xF0E0FE00;
    dsp.setParameter(k, low | reg << 16 | nibble << 24 | noise);
  }
}

RccParam stepWord(int coef, int shift, int reg, int nibble) {
  // Only the low eight bits of coef are kept, and bit 8 is set only for shift 4, with any other
  // shift giving 0. For example, stepWord(-128, 4, 5, 3) is 0x80 | 0x100 | 5 << 16 | 3 << 24 =
  // 0x03050180.
  return (uint32_t(coef) & 0xFF) | (shift == 4 ? 0x100u : 0u) | (uint32_t(reg) & 31) << 16 | (uint32_t(nibble) & 0xF) << 24;
}

namespace {

void setFields(Rcc& dsp, int k, int coef, int shift, int reg, int nibble) {
  dsp.setParameter(k, stepWord(coef, shift, reg, nibble));
}

int nibbleOf(const Rcc& dsp, int k) { return int((dsp.raw[size_t(k)] >> 14) & 0xF); }

}  // namespace

void setCoef(Rcc& dsp, int k, int coef) {
  setFields(dsp, k, coef, dsp.shift[size_t(k)], dsp.sel[size_t(k)], nibbleOf(dsp, k));
}
void setShift(Rcc& dsp, int k, int shift) {
  setFields(dsp, k, dsp.coef[size_t(k)], shift, dsp.sel[size_t(k)], nibbleOf(dsp, k));
}
void setReg(Rcc& dsp, int k, int reg) {
  setFields(dsp, k, dsp.coef[size_t(k)], dsp.shift[size_t(k)], reg, nibbleOf(dsp, k));
}
void setTap(Rcc& dsp, int j, uint16_t word) {
  for (int i = 0; i < 4; ++i) {
    const int k = 4 * j + i;
    // Nibbles go high first: word 0x1234 at j = 2 puts 1, 2, 3 and 4 into steps 8, 9, 10 and 11.
    setFields(dsp, k, dsp.coef[size_t(k)], dsp.shift[size_t(k)], dsp.sel[size_t(k)], (word >> (12 - 4 * i)) & 0xF);
  }
}

void shapeProgram(Rcc& dsp, int shape, Random& random) {
  using namespace cm64sim::pcm::rcc;
  const Shape& s = kShapes[size_t(shape)];
  std::array<int, 256> reg{};
  for (int k = 0; k < Rcc::kSteps; ++k) reg[size_t(k)] = s.steps[size_t(k)].reg >= 0 ? s.steps[size_t(k)].reg : int(random.below(32));
  for (int v = 0; v < 32; ++v) {
    if (!hasLegs(v)) continue;
    // Two different registers, so that legs live at the same time never
    // meet; voice 9's first leg keeps off register 18.
    const uint32_t first = random.below(v == 9 ? 3 : 4);
    // Adding 1 to 3 modulo 4 never gives first back, so the two legs differ; for example, first 2
    // and a draw of 2 give (2 + 3) % 4 = 1.
    const uint32_t second = (first + 1 + random.below(3)) % 4;
    const Leg* legs = kLegs[size_t(v)].data();
    reg[legs[0].read] = reg[legs[0].write] = kAccumulators[first];
    reg[legs[1].read] = reg[legs[1].write] = kAccumulators[second];
  }
  const int late = int(random.below(4));
  const int other = int((late + 1 + random.below(3)) % 4);
  // Steps 0 and 254 share one accumulator and steps 1 and 255 share another, and the two differ by
  // the same modulo trick.
  reg[0] = reg[254] = kAccumulators[size_t(late)];
  reg[1] = reg[255] = kAccumulators[size_t(other)];
  for (int k = 0; k < Rcc::kSteps; ++k) {
    const ShapeStep& row = s.steps[size_t(k)];
    int coef = int(int8_t(uint8_t(random.next())));
    if (random.below(8) == 0) coef = 0;
    // The shape's rules below override the random values in order, so a row's explicit shift wins
    // over the shift a fixed gain sets.
    int shift = random.below(2) ? 4 : 0;
    if (row.zeroCoef) coef = 0;
    if (row.gain == Gain::Negate) coef = -128, shift = 4;
    if (row.gain == Gain::Unit) coef = 8, shift = 0;
    if (row.shift >= 0) shift = row.shift;
    setFields(dsp, k, coef, shift, reg[size_t(k)], int(random.below(16)));
  }
}

void makeSparse(Rcc& dsp) {
  for (int k : {11, 15, 20, 26, 31, 35, 40, 44, 79, 82, 84, 93, 95, 98, 107, 123, 138, 141, 148, 152}) setCoef(dsp, k, 0);
}

void stagedTaps(Rcc& dsp, int row, Random& random, bool close) {
  using namespace cm64sim::pcm::rcc;
  for (int j = 0; j < 64; ++j) setTap(dsp, j, uint16_t(random.next()));
  const Plan& plan = kPlans[row];
  // Tap 53's low 14 bits are read after the random fill above. Every dropped tap gets this same
  // cell, with its top two bits drawn at random.
  const uint16_t cell = dsp.taps[53] & 0x3FFF;
  for (int d = 0; d < plan.dropCount; ++d)
    setTap(dsp, plan.drops[d].tap, uint16_t(cell | (random.next() & 0xC000)));
  if (!close) return;
  // Makes one to three tries, each picking two taps from the plan's accesses. A try that touches
  // tap 53 is skipped to keep the shared cell, so fewer moves than tries can happen.
  for (int i = 1 + int(random.below(3)); i > 0; --i) {
    const int from = plan.accesses[random.below(uint32_t(plan.accessCount))].tap;
    const int to = plan.accesses[random.below(uint32_t(plan.accessCount))].tap;
    if (from == 53 || to == 53) continue;
    // below(63) - 31 spans -31 to 31, so the moved tap lands within 31 words of its source,
    // wrapping in 16 bits.
    setTap(dsp, to, uint16_t(dsp.taps[size_t(from)] + random.below(63) - 31));
  }
}

void muteVoice(Rcc& dsp, int v) {
  for (const cm64sim::pcm::rcc::Leg& leg : cm64sim::pcm::rcc::kLegs[size_t(v)]) setCoef(dsp, leg.coef, 0);
}

int breakShapeRule(Rcc& dsp, int shape, Random& random) {
  using namespace cm64sim::pcm::rcc;
  const Shape& s = kShapes[size_t(shape)];
  // Retries until the drawn case fits the drawn step, so the shape needs at least one step with a
  // rule for this to return.
  for (;;) {
    const int k = int(random.below(256));
    const ShapeStep& row = s.steps[size_t(k)];
    switch (random.below(4)) {
      case 0:
        if (row.reg < 0) continue;
        setReg(dsp, k, (row.reg + 1 + int(random.below(31))) & 31);
        return k;
      case 1:
        if (!row.zeroCoef) continue;
        setCoef(dsp, k, 1 + int(random.below(127)));
        return k;
      case 2:
        if (row.gain == Gain::None) continue;
        // The new coefficient differs from both fixed gains, since 8 becomes 9 and anything else
        // becomes -127; otherwise the shift flips between 0 and 4.
        if (random.below(2)) setCoef(dsp, k, dsp.coef[size_t(k)] == 8 ? 9 : -127);
        else setShift(dsp, k, dsp.shift[size_t(k)] ? 0 : 4);
        return k;
      default:
        if (row.shift < 0 || row.gain != Gain::None) continue;
        // Only rows with a required shift and no fixed gain reach this point. A zero coefficient
        // becomes 3, and then the shift is set opposite to the required one.
        if (dsp.coef[size_t(k)] == 0) setCoef(dsp, k, 3);
        setShift(dsp, k, row.shift ? 0 : 4);
        return k;
    }
  }
}

void randomState(Rcc& dsp, Random& random, double fill) {
  for (int32_t& r : dsp.regs) r = random.value24();
  dsp.pendingA = random.value24();
  dsp.pendingB = random.value24();
  dsp.step2Latch = random.value24();
  dsp.step2Input = random.value24();
  dsp.modTapA = random.value24();
  dsp.modTapB = random.value24();
  dsp.pendingReg = uint8_t(random.below(32));
  dsp.tap0Latch = uint16_t(random.next() & 0xF000);
  dsp.readLatch = uint16_t(random.next());
  dsp.writePointer = uint16_t(random.next());
  dsp.started = 1;
  // fill scales the full 32-bit range: with 1.0 every word is random (the test is <=), and with 0
  // only a draw of exactly 0 gives a random word.
  const uint32_t threshold = uint32_t(fill * 4294967295.0);
  for (int i = 0; i < Rcc::kMemoryWords; ++i) {
    const int32_t v = uint32_t(random.next()) <= threshold ? random.value24() : 0;
    dsp.memory[size_t(i)] = dsp.memory[size_t(i + Rcc::kMemoryWords)] = v;
  }
  dsp.memoryZero = 0;
  static constexpr uint8_t kModes[4] = {0x00, 0x04, 0x40, 0x44};
  // 0xBA shares no bit with 0x04 or 0x40, so those two bits come from the table alone and the bits
  // of 0xBA at random.
  dsp.mode = uint8_t(kModes[random.below(4)] | (random.next() & 0xBA));
}

std::vector<int> randomInputs(int frames, Random& random, double zeros) {
  std::vector<int> in(size_t(frames) * 32);
  const uint32_t threshold = uint32_t(zeros * 4294967295.0);
  // A word is zeroed only when its draw is strictly below the threshold, so zeros = 0 zeroes none,
  // though a random word can still be 0. Each nonzero word takes a second draw.
  for (int& w : in) w = uint32_t(random.next()) < threshold ? 0 : int(uint32_t(random.next()));
  return in;
}

}  // namespace rcc_harness
