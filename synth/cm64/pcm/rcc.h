// One effect DSP of the CM-32P. It runs a fixed 256-step program per 32 kHz
// frame over 32 registers of 24 bits and a 4000h-word delay memory; the
// control side only loads each step's coefficient, shift, register field and
// a nibble of a delay offset. The board owns two: DSP 0 takes sample-player
// voices 0-31, DSP 1 voices 32-63.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cm64sim::pcm {

// A step word as the control side sends it: word bits 0-8 at bits 0-8, bits
// 9-13 at bits 16-20 and bits 14-17 at bits 24-27.
using RccParam = uint32_t;

namespace rcc {
// Fills activity[0..n-1] with the OR over the lanes of ((in AND lane mask)
// XOR c) in 18 bits and returns the lanes that are nonzero in some frame.
unsigned scanBlock(const int* in, int n, unsigned c, int* activity, unsigned mask);
}  // namespace rcc

class Rcc {
 public:
  static constexpr int kSteps = 256;
  static constexpr int kMemoryWords = 0x4000;
  static constexpr uint16_t kStartPointer = 0xBBBB;
  static constexpr uint32_t kClearAfter = 0x8000;  // quiet frames in a row

  // Which route `block` may take. Only tests pick GenericOnly, to hold the
  // faster routes against the reference interpreter.
  enum class PathMode : uint8_t { Auto, GenericOnly };

  Rcc();
  Rcc(const Rcc&) = delete;
  Rcc& operator=(const Rcc&) = delete;

  // The power-on state: program, registers, latches and memory zero.
  void reset();
  // Automatic clearing after a long silence: memory, registers and the
  // values carried between frames; the program and the latches stay.
  void clear();
  // Moves the state over d frames that were provably silent.
  void skipFrames(uint32_t d);

  // Step word k (0-255) as the control side sends it.
  void setParameter(int k, RccParam p);
  // A direct register store: 24-bit value, sign-extended.
  void setRegister(int r, uint32_t value);
  void setMode(uint8_t value);

  // The reference frame program: n frames of 32 input words to 8 outputs.
  void generic(int n, const int* in, short* out, unsigned mask);
  // Renders n frames in chunks; 0 when the DSP is off (mode bit 0).
  int render(int n, const int* in, short* out, unsigned mask);
  // One chunk of 1-32 frames.
  // `mayIdle` false: the block continues one that the reference interpreter
  // runs whole, so it may not take the idle skip halfway.
  void block(int n, const int* in, short* out, unsigned mask, bool mayIdle = true);
  // Silent now and silent without input from now on.
  bool quiet() const;
  // The delay memory holds only zeros; a scan resumes after the last
  // nonzero word it found.
  bool memoryIsZero() const;

  // Brings the shape, the voice classes and the safety proofs up to date with
  // the program (only what parameter writes have marked).
  void validate();
  // A one-frame induction over may-be-nonzero flags: with the voices of
  // `silentVoices` silent, zero registers `zeroRegs` and a zero step-2 latch
  // (and with `memoryIsZero` a zero delay memory) at a frame start stay zero
  // at the next frame start.
  bool inductive(uint32_t zeroRegs, uint32_t silentVoices, bool memoryIsZero) const;
  template <int V>
  void validateVoices(uint32_t voices);
  // The longest chunk (0-32 frames) that the staged route may evaluate group
  // by group with every delay access seeing what it would frame by frame.
  int stageLimit(int row);
  // The value register r holds once the next frame's start loads are done.
  int32_t effectiveRegister(int r) const;

  // The conversion constant of the inputs: 0 for two's complement, 20000h
  // for offset binary.
  unsigned inputOffset() const { return 0x20000u ^ (unsigned(mode & 4) << 15); }

  std::array<int32_t, 32> regs{};
  std::array<uint32_t, kSteps> raw{};
  std::array<int32_t, kSteps> coef{};
  std::array<int32_t, kSteps> shift{};
  std::array<uint8_t, kSteps> sel{};
  std::array<uint16_t, 64> taps{};
  std::vector<int32_t> memory;  // two mirrored copies of 4000h words
  uint16_t writePointer = kStartPointer;
  int32_t pendingA = 0;
  int32_t pendingB = 0;
  int32_t step2Latch = 0;
  int32_t step2Input = 0;
  int32_t modTapA = 0;
  int32_t modTapB = 0;
  uint8_t pendingReg = 0;
  uint16_t tap0Latch = 0;
  uint16_t readLatch = 0;
  uint8_t started = 0;
  uint8_t mode = 0;
  uint8_t autoClear = 1;
  uint32_t quietFrames = 0;
  mutable uint8_t memoryZero = 1;
  mutable uint32_t lastNonzeroWord = 0;

  // Route selection (all of it derived from the program and the state).
  int32_t shape = -1;
  bool structureDirty = true;
  bool proofFailed = false;
  uint32_t dirtyVoices = ~0u;
  uint32_t brokenVoices = 0;
  uint32_t genericVoices = 0;
  uint32_t mutedVoices = 0;
  uint32_t reg56Voices = 0;
  std::array<bool, 3> proofs{};
  std::array<std::array<int8_t, 2>, 32> legSlot{};
  std::array<std::array<int8_t, 2>, 32> legStage{};
  std::array<uint8_t, 32> voiceKind{};
  bool sparseProgram = false;
  bool tapsDirty = true;
  std::array<int32_t, 2> stageLimitCache{-1, -1};

  // Voice contributions of a block folded per frame: a slot stands for one
  // stretch of an accumulation register between two rewrites of it.
  struct FastSlot {
    std::array<int32_t, 32> sum{}, lo{}, hi{};
  };
  std::array<FastSlot, 12> fastSlot{};
  uint32_t fastSlotDirty = ~0u;
  std::array<int32_t, 32> feed4{};
  std::array<int32_t, 32> late254{};
  std::array<int32_t, 32> late255{};

  // Fills the fast slots, feed4 and the late terms for n frames.
  template <int V>
  void prepass(int n, const int* in, unsigned c, unsigned active, bool sideLive, bool lateLive);
  // A block of 1-32 frames of shape V with the parts that M's bits name.
  template <int V, int M>
  void fast(int count, short* out);
  // The block itself, which `fast` runs in the form the processor suits
  // best (`Wide`: the network's values in one lane of a vector register).
  template <int V, int M, bool Wide>
  void fastBody(int count, short* out);

  // The staged route: a chunk's voice contributions by staged slot. A
  // summed slot holds its running sum per frame; a deferred slot lists its
  // legs, to be added once the register value they add to is known.
  struct StagedLeg {
    uint8_t voice;  // kSideMarker: the side chain's step-200 term
    uint8_t shift;
    int32_t coef;
  };
  static constexpr uint8_t kSideMarker = 255;
  std::array<std::array<int32_t, 32>, 10> stagedSum{};
  std::array<std::array<StagedLeg, 64>, 10> stagedList{};
  std::array<int32_t, 10> stagedListCount{};
  uint32_t stagedSlotDirty = 0;
  std::array<std::array<int32_t, 32>, 32> voiceSample{};
  std::array<int32_t, 33> side{};  // register 4 per frame, [0] at the chunk start
  std::array<int32_t, 32> side200{};
  std::array<int32_t, 32> side212{};

  // Fills the staged slots, the voice samples, the side chain and the late
  // terms for a chunk of c frames.
  template <int V>
  void stagePrepass(int c, const int* in, unsigned conv, unsigned active, bool sideLive, bool lateLive);
  // A chunk of 1-32 frames evaluated part by part, each part over every
  // frame of the chunk: S = plan row, Z = the delay memory takes part.
  template <int V, int S, bool Z>
  void stage(int c, short* out, const int32_t* activityWords, bool sideLive, bool lateLive);
  // The evaluation itself, which `stage` runs in the form the processor
  // suits best.
  template <int V, int S, bool Z>
  void stageBody(int c, short* out, const int32_t* activityWords, bool sideLive, bool lateLive);

  // How blocks were rendered; tests read these to see every route taken.
  struct Routes {
    uint64_t genericBlocks = 0;  // whole blocks on the reference interpreter
    uint64_t singleFrames = 0;   // frames run alone until the fixed registers are zero
    uint64_t dispatched = 0;     // blocks handed to the shape's routes
    // By shape: fast blocks by M, and staged chunks (quiet memory, plan
    // row 0, plan row 1).
    std::array<std::array<uint64_t, 32>, 3> fast{};
    std::array<std::array<uint64_t, 3>, 3> staged{};
  };
  Routes routes;

  std::array<int32_t, 32> activity{};
  std::array<int32_t, 32 * 32> stagedInput{};
  PathMode pathMode = PathMode::Auto;

 private:
  void frame(const int* in, short* out, unsigned mask);
  void markParameter(int k, uint32_t oldWord, uint32_t newWord);
  // The route of n frames after `validate`: 0 = the reference interpreter
  // for the block, 1 = one frame on it, then decide again, 2 = the shape's
  // routes.
  int decide(unsigned active) const;
  template <int V>
  void dispatch(int n, const int* in, short* out, unsigned active);
  void writeTap(uint16_t word, uint16_t p, int32_t v);
  int32_t interpolated(int32_t w, uint16_t base) const;
};

}  // namespace cm64sim::pcm
