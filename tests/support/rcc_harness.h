// Differential testing of the CM-32P effect DSP: a snapshot of everything a
// route of the DSP must leave exactly as the reference frame program does,
// a comparison that names the first difference, and random programs,
// states and inputs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "synth/cm64/pcm/rcc.h"

namespace rcc_harness {

struct Snapshot {
  std::array<int32_t, 32> regs{};
  int32_t pendingA = 0, pendingB = 0;
  int32_t step2Latch = 0, step2Input = 0;
  int32_t modTapA = 0, modTapB = 0;
  uint8_t pendingReg = 0;
  uint16_t tap0Latch = 0, readLatch = 0;
  uint8_t started = 0;
  uint16_t writePointer = 0;
  uint32_t quietFrames = 0;
  std::vector<int32_t> memory;  // both copies
};

Snapshot snapshot(const cm64sim::pcm::Rcc& dsp);

// Fields a comparison may leave out.
enum Ignore : unsigned { None = 0, QuietFrames = 1, ModTaps = 2 };

// Empty when equal, else the first field that differs with both values.
std::string difference(const Snapshot& expected, const Snapshot& actual, unsigned ignore = None);
// The same against a live DSP, without copying its memory.
std::string difference(const Snapshot& expected, const cm64sim::pcm::Rcc& actual, unsigned ignore = None);
// The same between two live DSPs, without copying their memory.
std::string difference(const cm64sim::pcm::Rcc& expected, const cm64sim::pcm::Rcc& actual, unsigned ignore = None);
// Empty when equal, else the first output word that differs.
std::string outputDifference(const std::vector<short>& expected, const std::vector<short>& actual);

// Copies program, mode and state (everything but the path mode) from one
// DSP to another, so that two routes can start from the same point.
void copyDsp(const cm64sim::pcm::Rcc& from, cm64sim::pcm::Rcc& to);

// A small deterministic generator (xorshift64*).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed ? seed : 1) {}
  uint64_t next();
  uint32_t below(uint32_t n) { return uint32_t(next() % n); }
  int32_t value24() { return int32_t(uint32_t(next()) << 8) >> 8; }

 private:
  uint64_t state_;
};

// Every step word random; `registers` limits the register fields to
// 0 .. registers - 1, so that steps share registers often.
void randomProgram(cm64sim::pcm::Rcc& dsp, Random& random, int registers = 32);
// A program of the given shape (0, 1 or 2): every rule of the shape met, the
// free coefficients, shifts and tap nibbles random, each voice leg reading
// and writing one of the accumulation registers 5, 6, 16, 18 (a voice's two
// legs different ones, never one a leg may not use); steps 254 and
// 255 feed two different accumulation registers and steps 0 and 1 name the
// same ones.
void shapeProgram(cm64sim::pcm::Rcc& dsp, int shape, Random& random);
// Breaks exactly one rule of the shape at a random step that has one (a
// required register, a zero coefficient, a fixed gain or a required shift);
// returns the step.
int breakShapeRule(cm64sim::pcm::Rcc& dsp, int shape, Random& random);
// Zeroes the twenty coefficients whose terms a sparse program leaves out,
// which lets the staged route use the short plan.
void makeSparse(cm64sim::pcm::Rcc& dsp);
// Taps the staged route can take: the writes that plan row `row` leaves out
// all on tap 53's cell (top bits random), the other taps random; with
// `close`, a few taps moved within 32 words of another, so that chunks are
// limited to that distance.
void stagedTaps(cm64sim::pcm::Rcc& dsp, int row, Random& random, bool close);
// Both legs of voice v (0-27, 29, 30) to coefficient zero.
void muteVoice(cm64sim::pcm::Rcc& dsp, int v);
// Step word k as setParameter takes it, from fields.
cm64sim::pcm::RccParam stepWord(int coef, int shift, int reg, int nibble = 0);
// Sets one field of step k, keeping the others.
void setCoef(cm64sim::pcm::Rcc& dsp, int k, int coef);
void setShift(cm64sim::pcm::Rcc& dsp, int k, int shift);
void setReg(cm64sim::pcm::Rcc& dsp, int k, int reg);
// Sets the 16-bit tap word j (its four nibbles in steps 4j .. 4j + 3).
void setTap(cm64sim::pcm::Rcc& dsp, int j, uint16_t word);

// Registers, pending values, latches and `fill` of the delay words random
// (both copies kept equal); mode random among the four input and output
// settings with the DSP on.
void randomState(cm64sim::pcm::Rcc& dsp, Random& random, double fill = 1.0);
// n frames of 32 input words; each word is zero with probability `zeros`.
std::vector<int> randomInputs(int frames, Random& random, double zeros = 0.0);

}  // namespace rcc_harness
