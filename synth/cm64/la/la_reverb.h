// The LA part's reverb chip. Its behaviour is a 64-step microprogram per
// sample held in the reverb ROM; rather than interpret those steps at run
// time, each program is executed once symbolically at load (every value a
// linear form over the inputs, the delay cells read and the values written
// earlier in the same sample), compiled into a plan of whole-block buffer
// operations, and the plan of the selected program runs 32 samples at a
// time. Without a reverb ROM there are no plans: the reverb stays quiet and
// adds nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace cm64sim {

// One sample of buses 2 and 3 after the DAC wiring, both chips summed:
// left bus 2, right bus 2, left bus 3, right bus 3.
struct LaBusFrame {
  int16_t lane[4];
};

// A term of a value the program computes: kind 0 = left input, 1 = right
// input, 2 = tap (a delay cell read before any write to it in the sample),
// 3 = node (a value written earlier in the same sample).
struct LaReverbTerm {
  uint8_t kind;
  uint16_t index;
  float coefficient;
};

// What one program does in one sample.
struct LaReverbProgram {
  struct Node {  // one delay-memory write
    uint16_t address;
    uint32_t firstTerm;
    uint32_t termCount;
  };
  std::vector<uint16_t> taps;  // delay addresses, in order of first read
  std::vector<Node> nodes;     // in program order
  std::vector<LaReverbTerm> terms;
  uint32_t leftFirst = 0, leftCount = 0;    // the accumulator entering step 56
  uint32_t rightFirst = 0, rightCount = 0;  // the accumulator entering step 47
};

namespace lareverb {

inline constexpr uint32_t kLeftInput = 0, kRightInput = 1, kTap = 2, kNode = 3;
inline constexpr uint32_t termId(uint32_t kind, uint32_t index) { return kind << 16 | index; }

// A linear combination: at most one pair per term id; empty is zero.
struct Form {
  std::vector<std::pair<uint32_t, double>> pairs;

  // this += x * other
  void add(const Form& other, double x);
  void halve();
  void negate();
};

// Symbolic execution of the program of one mode, level and time.
LaReverbProgram walk(std::span<const uint8_t> rom, int mode, int level, int time);
// Appends the form's nonzero terms in ascending id order; returns how many.
uint32_t emit(const Form& form, std::vector<LaReverbTerm>& terms);

}  // namespace lareverb

// The 256 programs by selector (mode << 6 | level << 3 | time), or none when
// the ROM is not 32 KiB or some program writes nothing.
std::optional<std::array<LaReverbProgram, 256>> deriveReverbPrograms(std::span<const uint8_t> rom);

class LaReverb {
 public:
  static constexpr uint32_t kDelayCells = 16384;
  static constexpr int kBlock = 32;

  // A plan names its sample buffers by their offset ("slot") in `scratch`:
  // inputs at 0 and 32, then the taps, the nodes and three spares.
  struct RingIo {  // one 32-sample delay transfer
    uint32_t slot;
    uint16_t address;
  };
  struct Node {
    uint32_t slot;
    uint32_t firstTerm, termCount;
    uint32_t firstCopy, copyCount;
  };
  struct Term {
    uint32_t source;
    float coefficient;
  };
  struct Copy {  // forwards a node's samples to a tap it feeds lag samples later
    uint32_t dest;
    uint32_t lag;  // 1-31
  };
  // A one-sample feedback loop: A = nodeA + coefA x previous B, B = nodeBIn +
  // coefB x A; the previous B of the first sample is the tap read from memory.
  struct Chain {
    uint32_t nodeA, nodeBIn, nodeBOut, tap;
    float coefA, coefB;
  };
  struct Batch {
    std::array<Chain, 4> chains;
    bool hasPairs;
    uint32_t firstNode, nodeCount;
  };
  struct Step {
    uint32_t isBatch;
    uint32_t index;
  };
  struct Plan {
    std::vector<RingIo> reads;
    std::vector<RingIo> writes;
    std::vector<Node> nodes;
    std::vector<Step> steps;
    std::vector<Batch> batches;
    std::vector<Term> terms;
    std::vector<Copy> copies;
    uint32_t leftFirst = 0, leftCount = 0;
    uint32_t rightFirst = 0, rightCount = 0;
  };

  // Derives and compiles the 256 programs of a reverb ROM; false leaves the
  // reverb unchanged.
  bool load(std::span<const uint8_t> rom);
  bool compile(const LaReverbProgram& program, Plan& plan) const;
  // count (at most 32) samples of the bus-2 feed in, both outputs out.
  void block(const LaBusFrame* frames, float* outLeft, float* outRight, int count);
  template <bool Pairs>
  void chains(const Batch& batch, int count);

  // True once programs were loaded; without them the reverb is silent.
  bool hasPrograms() const { return !plans.empty(); }
  // Run-time state as after a load or a power-on.
  void restart();

  // The spare buffers behind the taps and nodes.
  uint32_t zeroSlot() const { return uint32_t(64 + 32 * (maxTaps + maxNodes)); }
  uint32_t sinkSlot() const { return zeroSlot() + 32; }
  uint32_t dummySlot() const { return zeroSlot() + 64; }
  uint32_t tapSlot(uint64_t t) const { return uint32_t(64 + 32 * t); }
  uint32_t nodeSlot(uint64_t n) const { return uint32_t(64 + 32 * (maxTaps + n)); }

  std::vector<Plan> plans;
  std::vector<float> scratch;
  uint64_t maxTaps = 0, maxNodes = 0;
  uint64_t selector = 0;  // mode << 6 | level << 3 | time
  std::vector<float> delay = std::vector<float>(kDelayCells);
  uint32_t position = 0;
  uint8_t quiet = 1;
  uint32_t quietRun = 0;
};

}  // namespace cm64sim
