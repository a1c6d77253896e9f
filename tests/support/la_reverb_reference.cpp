#include "support/la_reverb_reference.h"

#include <algorithm>
#include <cmath>

namespace cm64_roms {

using cm64sim::LaReverb;

ReverbState stateOf(const LaReverb& reverb) {
  return {reverb.delay, reverb.position, reverb.quiet, reverb.quietRun, reverb.selector};
}

namespace {

float clampSample(float v) { return std::min(std::max(v, -32768.0f), 32767.0f); }

float sum(const std::vector<float>& value, const LaReverb::Term* terms, uint32_t count) {
  if (count == 0) return 0.0f;
  float s = terms[0].coefficient * value[terms[0].source];
  for (uint32_t j = 1; j < count; ++j) s = std::fma(terms[j].coefficient, value[terms[j].source], s);
  return s;
}

}  // namespace

void referenceBlock(const LaReverb& reverb, ReverbState& state, const cm64sim::LaBusFrame* frames, float* outLeft,
                    float* outRight, int count) {
  bool silent = true;
  // Only 0 and 1 are silence: the feed enters at half scale.
  auto still = [](int v) { return v == 0 || v == 1; };
  for (int k = 0; k < count; ++k)
    if (!still(frames[k].lane[0]) || !still(frames[k].lane[1])) silent = false;
  if (state.quiet && silent) {
    std::fill(outLeft, outLeft + count, 0.0f);
    std::fill(outRight, outRight + count, 0.0f);
    state.position = (state.position + uint32_t(count)) % 16384;
    return;
  }
  state.quiet = 0;
  const LaReverb::Plan& plan = reverb.plans[state.selector];
  const uint32_t zero = reverb.zeroSlot();
  std::vector<float> value(reverb.scratch.size(), 0.0f);
  float loudest = 0.0f;
  for (int k = 0; k < count; ++k) {
    auto cell = [&](uint16_t address) -> float& { return state.delay[(state.position + address) % 16384]; };
    // Half scale, rounding toward minus infinity like the chip's shift.
    value[0] = std::floor(frames[k].lane[0] / 2.0f);
    value[32] = std::floor(frames[k].lane[1] / 2.0f);
    for (const LaReverb::RingIo& io : plan.reads) value[io.slot] = cell(io.address);
    for (const LaReverb::Step& step : plan.steps) {
      if (!step.isBatch) {
        const LaReverb::Node& node = plan.nodes[step.index];
        value[node.slot] = clampSample(sum(value, plan.terms.data() + node.firstTerm, node.termCount));
        continue;
      }
      const LaReverb::Batch& batch = plan.batches[step.index];
      for (uint32_t i = 0; i < batch.nodeCount; ++i) {
        const LaReverb::Node& node = plan.nodes[batch.firstNode + i];
        value[node.slot] = sum(value, plan.terms.data() + node.firstTerm, node.termCount);
      }
      for (const LaReverb::Chain& chain : batch.chains) {
        if (chain.nodeA == reverb.dummySlot()) continue;
        // The loop's own terms come last: the tap is what memory holds.
        const float a = clampSample(std::fma(chain.coefA, value[chain.tap], value[chain.nodeA]));
        value[chain.nodeA] = a;
        if (chain.nodeBIn != zero)
          value[chain.nodeBOut] = clampSample(std::fma(chain.coefB, a, value[chain.nodeBIn]));
      }
    }
    outLeft[k] = clampSample(sum(value, plan.terms.data() + plan.leftFirst, plan.leftCount));
    outRight[k] = clampSample(sum(value, plan.terms.data() + plan.rightFirst, plan.rightCount));
    for (const LaReverb::RingIo& io : plan.writes) {
      cell(io.address) = value[io.slot];
      loudest = std::max(loudest, std::fabs(value[io.slot]));
    }
    state.position = (state.position + 1) % 16384;
  }
  state.quietRun = loudest < 2.0f && silent ? state.quietRun + uint32_t(count) : 0;
  if (state.quietRun >= 32768) {
    std::fill(state.delay.begin(), state.delay.end(), 0.0f);
    state.quiet = 1;
  }
}

}  // namespace cm64_roms

namespace cm64_roms {

namespace {

// Builds one program step by step. Node numbers follow the write steps;
// every address is chosen against the full list of write addresses so the
// compiler sees exactly the lags the shape intends.
class ProgramBuilder {
 public:
  explicit ProgramBuilder(std::mt19937& rng) : rng_(rng) {}

  std::mt19937& rng_;
  std::vector<ReverbStep> steps;
  std::vector<uint16_t> nodeAddr;  // planned write address per node

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  // The nearest write a tap at `a` sees: lag and node (ties to the later).
  std::pair<uint32_t, int> nearest(uint16_t a) const {
    uint32_t lag = 0x4000;
    int src = -1;
    for (size_t n = 0; n < nodeAddr.size(); ++n) {
      uint32_t d = uint32_t(nodeAddr[n] - a) & 0x3FFF;
      if (d == 0) d = 0x4000;
      if (d <= lag) {
        lag = d;
        src = int(n);
      }
    }
    return {lag, src};
  }
  bool isNodeAddress(uint16_t a) const { return std::find(nodeAddr.begin(), nodeAddr.end(), a) != nodeAddr.end(); }
  bool uniqueAddress(int n) const { return std::count(nodeAddr.begin(), nodeAddr.end(), nodeAddr[size_t(n)]) == 1; }

  uint16_t longTap() {
    for (;;) {
      const uint16_t a = uint16_t(pick(0, 0x3FFF));
      if (!isNodeAddress(a) && nearest(a).first >= 32) return a;
    }
  }
  // A tap fed by node s (earlier than `below`) 1-31 samples back, or a long
  // tap when none fits.
  uint16_t shortTap(int below) {
    for (int tries = 0; tries < 20 && below > 0; ++tries) {
      const int s = pick(0, below - 1);
      const uint32_t lag = uint32_t(pick(1, 31));
      const uint16_t a = uint16_t((nodeAddr[size_t(s)] - lag) & 0x3FFF);
      if (!isNodeAddress(a) && nearest(a) == std::make_pair(lag, s)) return a;
    }
    return longTap();
  }
  // The tap `lag` samples behind node n's write, when n alone is that near.
  bool tapBehind(int n, uint32_t lag, uint16_t& a) const {
    a = uint16_t((nodeAddr[size_t(n)] - lag) & 0x3FFF);
    return !isNodeAddress(a) && nearest(a) == std::make_pair(lag, n);
  }

  uint8_t someBits() { return uint8_t(pick(0, 15)); }

  ReverbStep read(uint16_t a) {
    ReverbStep s;
    s.address = a;
    return s;
  }
  // First step of a node's group: A starts from the value read here with
  // weight one at every time, or carries what came before.
  void first(ReverbStep s, bool carry) {
    s.keep1 = carry;
    s.add1 = carry ? someBits() : 0;
    s.keep2 = carry;
    s.add2 = 0x0F;
    steps.push_back(s);
  }
  void more(ReverbStep s, bool mayNegate) {
    s.keep1 = s.keep2 = true;
    s.add1 = someBits();
    s.add2 = someBits();
    s.negate1 = mayNegate && chance(0.15);
    s.negate2 = mayNegate && chance(0.15);
    steps.push_back(s);
  }
  void idle() {
    ReverbStep s;
    s.noAccess = true;
    more(s, true);
  }
  void write(int n, bool fromInput) {
    ReverbStep s;
    s.read = false;
    s.fromInput = fromInput;
    s.address = nodeAddr[size_t(n)];
    s.noAccess = chance(0.3);
    s.keep1 = s.keep2 = chance(0.5);
    steps.push_back(s);
  }
  // Reads of anything that cannot close a loop through node n: long taps,
  // taps of nodes below `floor`, and nodes already written below it.
  ReverbStep plainRead(int floor) {
    const int r = pick(0, 2);
    if (r == 0 || floor == 0) return read(longTap());
    if (r == 1) return read(shortTap(floor));
    return read(nodeAddr[size_t(pick(0, floor - 1))]);
  }
};

}  // namespace

namespace {

enum class Role { Input, Sum, Single, PairLo, PairHi, LongLoop, TapPairLo, TapPairHi, Three0, Three1, Three2 };

bool inLoop(Role r) { return r != Role::Input && r != Role::Sum; }

// One attempt; false when an address plan did not give the intended lags.
bool tryProgram(ProgramBuilder& b, ReverbShape shape) {
  std::vector<Role> roles;
  const int base = shape == ReverbShape::Compiles ? b.pick(3, 7) : b.pick(1, 3);
  roles.push_back(Role::Input);
  while (int(roles.size()) < base) {
    const int r = b.pick(0, 9);
    if (r < 2) {
      roles.push_back(Role::Input);
    } else if (r < 5 || shape != ReverbShape::Compiles) {
      roles.push_back(Role::Sum);
    } else if (r < 7) {
      roles.push_back(Role::Single);
    } else if (int(roles.size()) + 2 <= base) {
      roles.push_back(Role::PairLo);
      roles.push_back(Role::PairHi);
    }
  }
  switch (shape) {
    case ReverbShape::Compiles: break;
    case ReverbShape::LongLoop: roles.push_back(Role::LongLoop); break;
    case ReverbShape::TapPair: roles.insert(roles.end(), {Role::TapPairLo, Role::TapPairHi}); break;
    case ReverbShape::ThreeLoop: roles.insert(roles.end(), {Role::Three0, Role::Three1, Role::Three2}); break;
  }
  // Write addresses: loop nodes alone at theirs; others sometimes share one
  // or sit 1-31 cells from another's, which the write order must respect.
  const size_t count = roles.size();
  for (size_t n = 0; n < count; ++n) {
    uint16_t a = uint16_t(b.pick(0, 0x3FFF));
    std::vector<size_t> plain;
    for (size_t m = 0; m < n; ++m)
      if (!inLoop(roles[m])) plain.push_back(m);
    if (!inLoop(roles[n]) && !plain.empty() && b.chance(0.4)) {
      const uint16_t near = b.nodeAddr[plain[size_t(b.pick(0, int(plain.size()) - 1))]];
      a = b.chance(0.3) ? near : uint16_t((near + (b.chance(0.5) ? 1 : -1) * b.pick(1, 31)) & 0x3FFF);
    }
    while (inLoop(roles[n]) && b.isNodeAddress(a)) a = uint16_t(b.pick(0, 0x3FFF));
    if (!inLoop(roles[n]) && a != 0 && b.isNodeAddress(a)) {
      for (size_t m = 0; m < n; ++m)
        if (b.nodeAddr[m] == a && inLoop(roles[m])) a = uint16_t(a ^ 0x2000);
    }
    b.nodeAddr.push_back(a);
  }
  for (size_t n = 0; n < count; ++n)
    if (inLoop(roles[n]) && !b.uniqueAddress(int(n))) return false;

  const bool failing = shape != ReverbShape::Compiles;
  for (size_t i = 0; i < count; ++i) {
    const int n = int(i);
    const Role role = roles[i];
    if (role == Role::Input) {
      b.write(n, true);
      continue;
    }
    // Reads that may not close a loop stay below the loop's lowest node.
    int floor = n;
    if (role == Role::PairHi || role == Role::TapPairHi) floor = n - 1;
    if (role == Role::Three1) floor = n - 1;
    if (role == Role::Three2) floor = n - 2;
    const bool carry = (role == Role::Sum || role == Role::Single || role == Role::PairLo) && b.chance(0.3);
    uint16_t a = 0;
    switch (role) {
      case Role::Sum: b.first(b.plainRead(floor), carry); break;
      case Role::Single:
        if (!b.tapBehind(n, 1, a)) return false;
        b.first(b.read(a), carry);
        break;
      case Role::PairLo:
      case Role::TapPairLo:
        if (!b.tapBehind(n + 1, 1, a)) return false;
        b.first(b.read(a), carry);
        break;
      case Role::PairHi:
      case Role::Three1:
      case Role::Three2: b.first(b.read(b.nodeAddr[i - 1]), false); break;
      case Role::TapPairHi:
        if (!b.tapBehind(n - 1, 1, a)) return false;
        b.first(b.read(a), false);
        break;
      case Role::LongLoop:
        if (!b.tapBehind(n, uint32_t(b.pick(2, 31)), a)) return false;
        b.first(b.read(a), false);
        break;
      case Role::Three0:
        if (!b.tapBehind(n + 2, 1, a)) return false;
        b.first(b.read(a), false);
        break;
      default: break;
    }
    // A failing loop's own term must survive: no negation there.
    const bool mayNegate = !(failing && inLoop(role));
    for (int more = b.pick(0, 2); more > 0; --more) {
      if (b.chance(0.3)) b.idle();
      b.more(b.plainRead(floor), mayNegate);
    }
    b.write(n, false);
  }
  // The outputs take what the accumulator holds entering steps 47 and 56.
  while (b.steps.size() < 64) {
    if (b.chance(0.4)) {
      b.idle();
    } else {
      const int r = b.pick(0, 2);
      const uint16_t a = r == 0 ? b.longTap()
                         : r == 1 ? b.nodeAddr[size_t(b.pick(0, int(count) - 1))]
                                  : b.shortTap(int(count));
      b.more(b.read(a), true);
    }
  }
  return b.steps.size() == 64;
}

}  // namespace

void randomReverbProgram(ReverbRom& rom, int mode, int level, int timeHigh, ReverbShape shape, std::mt19937& rng) {
  for (;;) {
    ProgramBuilder b(rng);
    if (!tryProgram(b, shape)) continue;
    for (int p = 0; p < 64; ++p) rom.setStep(mode, level, timeHigh, p, b.steps[size_t(p)]);
    return;
  }
}

}  // namespace cm64_roms
