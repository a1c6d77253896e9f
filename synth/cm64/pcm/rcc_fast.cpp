// The fast route of the effect DSP for programs of shapes 0 and 1, and the
// choice between it and the staged route for a block. Under a
// shape, what is left of the 256 steps is a small delay network and five
// live registers (4, 5, 6, 16, 18); the voices arrive folded per frame into
// slots, each the stretch of an accumulation register between two rewrites,
// and a whole stretch of saturating additions is applied to a register value
// as one clamp. The result equals the reference interpreter bit for bit.
#include <algorithm>
#include <type_traits>
#include <utility>

#include "synth/cm64/pcm/rcc.h"

#if defined(__x86_64__)
#include "platform/cpu_features.h"
#endif
#include "synth/cm64/pcm/rcc_arith.h"
#include "synth/cm64/pcm/rcc_legs.h"
#include "synth/cm64/pcm/rcc_tables.h"

namespace cm64sim::pcm {

namespace {

using rcc::clampTo;
using rcc::kMax;
using rcc::kMin;
using rcc::legProduct;
using rcc::sat;

// The frame body is large; its small helpers must still be inlined for the
// loop to run on registers.
#define RCC_INLINE __attribute__((always_inline))

constexpr int kLegsPerSlotLimit = 0x4000000;  // keeps a shift-0 total inside 32 bits

// Slots read on the network side (bit 3) and on the output side (bit 4).
template <int V>
constexpr uint32_t kNetworkSlots = V == 0   ? (1u << 2 | 1u << 3 | 1u << 6 | 1u << 7 | 1u << 8 | 1u << 9)
                                   : V == 1 ? (1u << 2 | 1u << 3 | 1u << 8 | 1u << 9)
                                            : (1u << 2 | 1u << 3 | 1u << 6 | 1u << 7);

}  // namespace

template <int V>
void Rcc::prepass(int n, const int* in, unsigned c, unsigned active, bool sideLive, bool lateLive) {
  const rcc::SlotTable& table = rcc::kTables[size_t(V)];
  // A slot's first leg of the block starts it from rest; only the slots
  // the last block touched and this one does not are reset.
  uint32_t touched = 0;
  // Always 32 frames (zeros past n add nothing): a fixed count vectorises.
  alignas(32) int32_t samples[32][32];
  rcc::convertVoices(in, n, c, samples);
  for (int v = 0; v < 32; ++v) {
    if (!((active >> v) & 1) || !rcc::hasLegs(v)) continue;
    if (legSlot[size_t(v)][0] < 0 && legSlot[size_t(v)][1] < 0) continue;
    const int32_t* sample = samples[v];
    for (int l = 0; l < 2; ++l) {
      const int k = legSlot[size_t(v)][size_t(l)];
      if (k < 0) continue;
      const bool first = !((touched >> k) & 1);
      touched |= 1u << k;
      const int step = rcc::kLegs[size_t(v)][size_t(l)].coef;
      const int32_t cf = coef[size_t(step)];
      FastSlot& s = fastSlot[size_t(k)];
      if (table.fromZero[size_t(k)]) {
        rcc::addLegFromZero(s.sum.data(), sample, cf, shift[size_t(step)], first);
      } else {
        const int32_t limit = shift[size_t(step)] == 4 ? 0x7FFFFFFF : kLegsPerSlotLimit;
        rcc::addLegClamped(s.sum.data(), s.lo.data(), s.hi.data(), sample, cf, shift[size_t(step)], limit, first);
      }
    }
  }
  for (int k = 0; k < 12; ++k) {
    if (!((fastSlotDirty & ~touched) >> k & 1)) continue;
    // All 32 frames, whatever the last block's length: a fixed count is a
    // few wide stores, a variable one a word at a time.
    FastSlot& s = fastSlot[size_t(k)];
    s.sum.fill(0);
    s.lo.fill(kMin);
    s.hi.fill(kMax);
  }
  fastSlotDirty = touched;
  if (sideLive) {
    const bool voice28 = (active >> 28) & 1;
    for (int t = 0; t < n; ++t) feed4[size_t(t)] = voice28 ? samples[28][t] * 64 : 0;
  }
  if (lateLive) {
    for (int t = 0; t < n; ++t) {
      const int32_t s = samples[31][t];
      late254[size_t(t)] = legProduct(coef[254], shift[254], s);
      late255[size_t(t)] = legProduct(coef[255], shift[255], s);
    }
  }
}

namespace {

// One lane of a vector register: the wide clone runs the network there,
// which leaves the integer units (the body's bottleneck) to the addressing.
// Integer arithmetic is exact either way.
using Lane = int32_t __attribute__((vector_size(16)));
template <bool Wide>
using LaneOr = std::conditional_t<Wide, Lane, int32_t>;

template <bool Wide>
RCC_INLINE inline LaneOr<Wide> lift(int32_t v) {
  if constexpr (Wide) return Lane{v, 0, 0, 0};
  else return v;
}

template <bool Wide>
RCC_INLINE inline int32_t low(LaneOr<Wide> v) {
  if constexpr (Wide) return int32_t(v[0]);
  else return v;
}

template <bool Wide>
RCC_INLINE inline LaneOr<Wide> clampVal(LaneOr<Wide> v, int32_t lo, int32_t hi) {
  if constexpr (Wide) {
    const Lane l = lift<true>(lo), h = lift<true>(hi);
    v = v < l ? l : v;
    return v > h ? h : v;
  } else {
    return std::min(hi, std::max(lo, v));
  }
}

template <bool Wide>
RCC_INLINE inline LaneOr<Wide> satVal(LaneOr<Wide> v) {
  return clampVal<Wide>(v, kMin, kMax);
}

}  // namespace

template <int V, int M, bool Wide>
RCC_INLINE inline void Rcc::fastBody(int count, short* out) {
  using Val = LaneOr<Wide>;
  constexpr bool sideChain = M & 1, late = M & 2, memoryLive = M & 4, network = M & 8, outputs = M & 16;
  constexpr uint32_t networkSlots = kNetworkSlots<V>;
  auto slotOn = [](int k) RCC_INLINE { return ((networkSlots >> k) & 1) ? network : outputs; };
  // Local copies: the delay-memory stores cannot touch them, so the
  // compiler keeps them in registers or reloads them freely.
  int32_t cf[kSteps], sh[kSteps];
  std::copy(coef.begin(), coef.end(), cf);
  std::copy(shift.begin(), shift.end(), sh);
  // Where the shape fixes a step's shift it is a constant (a zero
  // coefficient gives zero with either shift).
  auto t = [&cf, &sh](int k, Val x) RCC_INLINE {
    const int fixed = rcc::kShapes[size_t(V)].steps[size_t(k)].shift;
    const Val p = (lift<Wide>(cf[k]) * x) >> (fixed >= 0 ? fixed : sh[k]);
    return (p + (p >> 31) + 4) >> 3;
  };
  auto chain = [](Val a, Val b) RCC_INLINE { return satVal<Wide>(a + b); };

  regs[pendingReg & 31] = pendingA;
  regs[sel[1]] = pendingB;
  Val r4 = lift<Wide>(regs[4]), r5 = lift<Wide>(regs[5]), r6 = lift<Wide>(regs[6]), r16 = lift<Wide>(regs[16]), r18 = lift<Wide>(regs[18]);
  const int e = sel[254], f = sel[255];
  Val lastE = lift<Wide>(0), lastF = lift<Wide>(0), lastA = lift<Wide>(0), lastB = lift<Wide>(0);
  const bool enabled = (mode & 0x40) != 0;
  uint32_t quiet = quietFrames;
  uint16_t wp = writePointer;
  int32_t* mem = memory.data();
  // Tap offsets masked once per block.
  uint16_t offset[64];
  for (int j = 0; j < 64; ++j) offset[j] = taps[size_t(j)] & 0x3FFF;

  for (int n = 0; n < count; ++n) {
    auto I = [this, n, &slotOn](int k, Val x) RCC_INLINE {
      if (!slotOn(k)) return x;
      const FastSlot& s = fastSlot[size_t(k)];
      return clampVal<Wide>(x + lift<Wide>(s.sum[size_t(n)]), s.lo[size_t(n)], s.hi[size_t(n)]);
    };
    auto S = [this, n, &slotOn](int k) RCC_INLINE {
      return lift<Wide>(slotOn(k) ? fastSlot[size_t(k)].sum[size_t(n)] : 0);
    };

    const uint16_t P = --wp;
    // The mirrored upper copy lets an access run past the end unwrapped.
    const size_t base = P & (kMemoryWords - 1);
    auto at = [base, &offset](int j) RCC_INLINE { return base + offset[j]; };
    auto m = [mem, &at](int j) RCC_INLINE { return lift<Wide>(mem[at(j)]); };
    auto put = [mem, &at](int j, Val v) RCC_INLINE {
      // Both copies: the write's own index and its mirror in the other half.
      const size_t i = at(j) & (kMemoryWords - 1);
      mem[i] = low<Wide>(v);
      mem[i + kMemoryWords] = low<Wide>(v);
    };

    const Val a = I(2, r6), b = I(3, r5);
    Val h = S(1), b2 = b;
    if constexpr (memoryLive) {
      const uint16_t tap0 = n == 0 ? uint16_t((tap0Latch | (taps[0] & 0x0FFF)) & 0x3FFF) : offset[0];
      const Val x0 = lift<Wide>(mem[base + tap0]);
      const Val x1 = m(1), x2 = m(2), x3 = m(3), x4 = m(4), x5 = m(5), x6 = m(6), x7 = m(7), x8 = m(8), x9 = m(9);
      const Val x12 = m(12), x11 = m(11);
      put(13, lift<Wide>(0));
      const Val p15 = chain(satVal<Wide>(t(50, a)), t(57, b));
      put(15, p15);
      const Val x16 = m(16);
      const Val p17 = chain(chain(satVal<Wide>(t(63, x12)), t(65, x11)), t(67, p15));
      put(17, p17);
      const Val x19 = m(19), x18 = m(18);
      const Val p20 = chain(x16, t(79, x18));
      put(20, p20);
      const Val p21 = chain(chain(x18, t(82, p20)), t(84, x19));
      put(21, p21);
      const Val x22 = m(22);
      const Val p24 = chain(chain(x19, t(93, p21)), t(95, x22));
      put(24, p24);
      const Val x25 = m(25), x27 = m(27), x26 = m(26);
      const Val p28 = satVal<Wide>(t(112, x26));
      put(28, p28);
      const Val p29 = chain(satVal<Wide>(t(107, x25)), t(115, p28));
      put(29, p29);
      const Val y = chain(x22, t(98, p24));
      const Val p30 = chain(chain(p29, t(117, y)), t(120, x27));
      put(30, p30);
      const Val p31 = chain(x27, t(123, p30));
      put(31, p31);
      const Val x34 = m(34), x35 = m(35), x32 = m(32), x33 = m(33);
      const Val p39 = chain(x33, t(138, x32));
      const Val p36 = chain(x32, t(141, p39));
      put(36, p36);
      const Val p37 = chain(x35, t(148, x34));
      put(37, p37);
      const Val p38 = chain(x34, t(152, p37));
      put(38, p38);
      put(39, p39);
      put(43, lift<Wide>(0));
      put(44, lift<Wide>(0));
      put(53, lift<Wide>(0));

      const Val u1 = chain(chain(satVal<Wide>(t(27, x5)), t(31, x6)), t(35, x7));
      const Val u2 = chain(chain(satVal<Wide>(t(38, u1)), t(40, x8)), t(44, x9));
      b2 = chain(b, satVal<Wide>(t(56, u2)));
      const Val g1 = chain(chain(satVal<Wide>(t(7, x0)), t(11, x1)), t(15, x2));
      const Val g2 = chain(chain(satVal<Wide>(t(18, g1)), t(20, x3)), t(26, x4));
      h = chain(S(1), t(46, g2));
    }

    const int32_t o0 = low<Wide>(I(0, r16));
    const int32_t o2 = low<Wide>(I(5, chain(I(4, r18), b2)));
    // Word by word: the compiler merges the zero stores into wide ones.
    short* frameOut = out + 8 * n;
    frameOut[0] = enabled ? short(o0 >> 8) : short(0);
    frameOut[1] = 0;
    frameOut[2] = enabled ? short(o2 >> 8) : short(0);
    frameOut[3] = 0;
    frameOut[4] = 0;
    frameOut[5] = 0;
    frameOut[6] = 0;
    frameOut[7] = 0;
    const bool loud = activity[size_t(n)] != 0 || o0 < -256 || o0 > 511 || o2 < -256 || o2 > 511;
    quiet = loud ? 0 : quiet + 1;

    Val n5, n6, n16, n18;
    if constexpr (V == 0) {
      n5 = I(8, sideChain ? chain(S(7), t(212, r4)) : S(7));
      n6 = I(9, sideChain ? chain(S(6), satVal<Wide>(t(200, r4))) : S(6));
      n16 = I(10, chain(a, h));
      n18 = S(11);
    } else if constexpr (V == 2) {
      // The side chain never runs under shape 2 (bit 0 is never set).
      n5 = S(6);
      n6 = S(7);
      n16 = I(8, chain(a, h));
      n18 = S(9);
    } else {
      n5 = S(8);
      n6 = S(9);
      const Val inner = I(6, chain(a, h));
      n16 = I(10, sideChain ? chain(inner, satVal<Wide>(t(200, r4))) : inner);
      n18 = I(11, sideChain ? chain(S(7), t(212, r4)) : S(7));
    }
    if constexpr (!memoryLive) {
      n5 = r5;
      n6 = r6;
    }
    r5 = n5;
    r6 = n6;
    r16 = n16;
    r18 = n18;
    if constexpr (late) {
      auto value = [&](int x) RCC_INLINE { return x == 5 ? n5 : x == 6 ? n6 : x == 16 ? n16 : n18; };
      lastE = value(e);
      lastF = value(f);
      lastA = satVal<Wide>(lift<Wide>(late254[size_t(n)]) + lastE);
      lastB = satVal<Wide>(lift<Wide>(late255[size_t(n)]) + lastF);
      auto set = [&](int x, Val v) RCC_INLINE {
        if (x == 5) r5 = v;
        else if (x == 6) r6 = v;
        else if (x == 16) r16 = v;
        else r18 = v;
      };
      set(f, lastB);
      set(e, lastA);
    }
    if constexpr (sideChain) r4 = satVal<Wide>(lift<Wide>(feed4[size_t(n)]));
  }

  regs[4] = low<Wide>(r4);
  regs[5] = low<Wide>(r5);
  regs[6] = low<Wide>(r6);
  regs[16] = low<Wide>(r16);
  regs[18] = low<Wide>(r18);
  if constexpr (late) {
    regs[size_t(e)] = low<Wide>(lastE);
    regs[size_t(f)] = low<Wide>(lastF);
    pendingA = low<Wide>(lastA);
    pendingB = low<Wide>(lastB);
    step2Input = low<Wide>(lastF);
  } else {
    pendingA = regs[sel[254]];
    pendingB = regs[sel[255]];
    step2Input = pendingB;
  }
  writePointer = wp;
  pendingReg = sel[0];
  tap0Latch = taps[0] & 0xF000;
  readLatch = uint16_t(wp + taps[63]);
  started = 1;
  step2Latch = 0;
  modTapA = modTapB = 0;
  quietFrames = quiet;
  if constexpr (memoryLive) memoryZero = 0;
}

namespace {

template <int V, int M>
void fastPortable(Rcc& dsp, int count, short* out) {
  dsp.fastBody<V, M, false>(count, out);
}

#if defined(__x86_64__)
// The frame body is scalar; what these machines add for it are the
// shifts that leave their source intact, which saves a copy before most
// of the body's many shifts.
template <int V, int M>
__attribute__((target("avx2,bmi2"))) void fastAvx2(Rcc& dsp, int count, short* out) {
  dsp.fastBody<V, M, true>(count, out);
}
#endif

}  // namespace

template <int V, int M>
void Rcc::fast(int count, short* out) {
#if defined(__x86_64__)
  static const bool wide = cpu_features::avx2() && cpu_features::bmi2();
  if (wide) {
    fastAvx2<V, M>(*this, count, out);
    return;
  }
#endif
  fastPortable<V, M>(*this, count, out);
}

template <int V>
void Rcc::dispatch(int n, const int* in, short* out, unsigned active) {
  using Member = void (Rcc::*)(int, short*);
  // The fast route always runs the memory part: it is correct whatever the
  // delay memory holds, so every entry is a member with bit 2 set.
  static constexpr auto table = []<int... I>(std::integer_sequence<int, I...>) {
    return std::array<Member, 32>{&Rcc::fast<V, I | 4>...};
  }(std::make_integer_sequence<int, 32>{});
  const bool sideLive = ((active >> 28) & 1) || effectiveRegister(4) != 0 || !proofs[0];
  const bool lateLive = (active >> 31) & 1;
  const unsigned conv = inputOffset();
  const int enough = std::min(n, 8);

  // A zero memory with zero registers 5 and 6 stays zero while no voice
  // feeds them: the chunk runs without the memory part at all.
  const bool quietMemory = proofs[size_t(1 + int(sideLive))] && !(active & reg56Voices) &&
                           effectiveRegister(5) == 0 && effectiveRegister(6) == 0 && memoryIsZero();
  int d = 32, row = 0;
  if (!quietMemory) {
    if (tap0Latch != (taps[0] & 0xF000)) {
      d = 0;
    } else if (sparseProgram) {
      row = 1;
      d = stageLimit(1);
      if (d < enough) {
        row = 0;
        d = stageLimit(0);
      }
    } else {
      d = stageLimit(0);
    }
  }

  if (d < enough) {
    prepass<V>(n, in, conv, active, sideLive, lateLive);
    unsigned kinds = 0;
    for (int v = 0; v < 32; ++v)
      if ((active >> v) & 1) kinds |= voiceKind[size_t(v)];
    const int index = int(sideLive) | int(lateLive) << 1 | 4 | int(kinds & 3) << 3;
    ++routes.fast[V][size_t(index)];
    (this->*table[size_t(index)])(n, out);
    return;
  }
  const int kind = quietMemory ? 0 : 1 + row;
  for (int e = 0; e < n;) {
    const int c = std::min(d, n - e);
    stagePrepass<V>(c, in + 32 * e, conv, active, sideLive, lateLive);
    short* chunkOut = out + 8 * e;
    const int32_t* words = activity.data() + e;
    if (quietMemory) stage<V, 0, false>(c, chunkOut, words, sideLive, lateLive);
    else if (row == 1) stage<V, 1, true>(c, chunkOut, words, sideLive, lateLive);
    else stage<V, 0, true>(c, chunkOut, words, sideLive, lateLive);
    ++routes.staged[V][size_t(kind)];
    e += c;
  }
}

template void Rcc::prepass<0>(int, const int*, unsigned, unsigned, bool, bool);
template void Rcc::prepass<1>(int, const int*, unsigned, unsigned, bool, bool);
template void Rcc::prepass<2>(int, const int*, unsigned, unsigned, bool, bool);
template void Rcc::dispatch<0>(int, const int*, short*, unsigned);
template void Rcc::dispatch<1>(int, const int*, short*, unsigned);
template void Rcc::dispatch<2>(int, const int*, short*, unsigned);

}  // namespace cm64sim::pcm
