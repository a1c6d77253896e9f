// The staged route of the effect DSP for programs of shapes 0 and 1. Under a
// shape, registers 5, 6 and 18 are rewritten from zero every frame, so
// their values over a whole chunk are known from the voices alone; the
// delay network then runs part by part, each part over all frames of the
// chunk, moving each tap as one run of consecutive words. The stage limit
// has established, per chunk length, that this order gives every delay
// access the value the frame-by-frame order gives it, and that the writes
// left out land where tap 53 writes zero before anything reads them.
#include <algorithm>

#include "synth/cm64/pcm/rcc.h"
#include "synth/cm64/pcm/rcc_arith.h"
#include "synth/cm64/pcm/rcc_legs.h"
#include "synth/cm64/pcm/rcc_tables.h"

#if defined(__x86_64__)
#include "platform/cpu_features.h"
#endif

namespace cm64sim::pcm {

namespace {

using rcc::kMax;
using rcc::kMin;
using rcc::legProduct;
using rcc::sat;

// The rounded product of a shift-4 step with the side chain's value.
inline int32_t sideTerm(int32_t coef, int32_t x) {
  const int32_t p = coef * x;
  return ((p >> 4) + (p < 0 ? -1 : 0) + 4) >> 3;
}

inline int32_t chain(int32_t a, int32_t b) { return sat(a + b); }

}  // namespace

#define RCC_INLINE __attribute__((always_inline))

template <int V>
void Rcc::stagePrepass(int c, const int* in, unsigned conv, unsigned active, bool sideLive, bool lateLive) {
  for (int k = 0; k < rcc::kStageSlots; ++k)
    if ((stagedSlotDirty >> k) & 1) stagedSum[size_t(k)].fill(0);
  stagedSlotDirty = 0;
  stagedListCount.fill(0);

  // The inputs come frame by frame; the legs read voice by voice. One
  // transposition of the whole chunk (zeros past c) costs less than a
  // strided read of each voice, and the loops below run on contiguous rows.
  rcc::convertVoices(in, c, conv, reinterpret_cast<int32_t(*)[32]>(voiceSample.data()));

  if (V != 2 && sideLive) {
    side[0] = effectiveRegister(4);
    const bool voice28 = (active >> 28) & 1;
    const int32_t* s28 = voiceSample[28].data();
    for (int t = 0; t < c; ++t) side[size_t(t + 1)] = voice28 ? s28[t] * 64 : 0;
  }

  auto addVoiceGroup = [&](int first, int last) {
    for (int v = first; v <= last; ++v) {
      if (!((active >> v) & 1) || !rcc::hasLegs(v)) continue;
      if (legStage[size_t(v)][0] < 0 && legStage[size_t(v)][1] < 0) continue;
      const int32_t* sample = voiceSample[size_t(v)].data();
      for (int l = 0; l < 2; ++l) {
        const int k = legStage[size_t(v)][size_t(l)];
        if (k < 0) continue;
        const int step = rcc::kLegs[size_t(v)][size_t(l)].coef;
        const int32_t cf = coef[size_t(step)];
        const int32_t sh = shift[size_t(step)];
        if ((rcc::kSummedStageSlots >> k) & 1) {
          stagedSlotDirty |= 1u << k;
          rcc::addLegFromZero(stagedSum[size_t(k)].data(), sample, cf, sh);
        } else {
          stagedList[size_t(k)][size_t(stagedListCount[size_t(k)]++)] = {uint8_t(v), uint8_t(sh), cf};
        }
      }
    }
  };

  addVoiceGroup(0, 24);
  if (V != 2 && sideLive) {
    // Step 200 reads register 4 after voices 0-24 and before voice 25.
    for (int t = 0; t < c; ++t) side200[size_t(t)] = std::min(sideTerm(coef[200], side[size_t(t)]), kMax);
    if constexpr (V == 0) {
      int32_t* sum = stagedSum[4].data();
      for (int t = 0; t < c; ++t) sum[t] = sat(sum[t] + side200[size_t(t)]);
      stagedSlotDirty |= 1u << 4;
    } else {
      stagedList[2][size_t(stagedListCount[2]++)] = {kSideMarker, 0, 0};
    }
  }
  addVoiceGroup(25, 25);
  if (V != 2 && sideLive) {
    // Step 212: after voice 25, before voices 26-30.
    for (int t = 0; t < c; ++t) side212[size_t(t)] = sideTerm(coef[212], side[size_t(t)]);
    constexpr int k = V == 0 ? 6 : 9;
    int32_t* sum = stagedSum[size_t(k)].data();
    for (int t = 0; t < c; ++t) sum[t] = sat(sum[t] + side212[size_t(t)]);
    stagedSlotDirty |= 1u << k;
  }
  addVoiceGroup(26, 31);

  if (lateLive) {
    const int32_t* s31 = voiceSample[31].data();
    for (int t = 0; t < c; ++t) {
      const int32_t s = s31[t];
      late254[size_t(t)] = legProduct(coef[254], shift[254], s);
      late255[size_t(t)] = legProduct(coef[255], shift[255], s);
    }
  }
}

// The chunk's loops run over its frames and vectorise. The body is compiled
// into two forms: the baseline one, and on x86-64 one for AVX2 (32-bit
// multiplies and minima in one instruction), picked where the processor has
// it. Both compute the same values.
template <int V, int S, bool Z>
RCC_INLINE inline void Rcc::stageBody(int c, short* out, const int32_t* activityWords, bool sideLive, bool lateLive) {
  const int32_t* cf = coef.data();
  const int32_t* sh = shift.data();
  auto t = [cf, sh](int k, int32_t x) RCC_INLINE { return rcc::scaled(cf[k], sh[k], x); };

  regs[pendingReg & 31] = pendingA;
  regs[sel[1]] = pendingB;
  const int e = sel[254], f = sel[255];

  // y = the register after slot k's stretch, given x before it.
  auto applyStagedSlot = [this, c](int k, const int32_t* x, int32_t* y) RCC_INLINE {
    if ((rcc::kSummedStageSlots >> k) & 1) {
      std::copy_n(stagedSum[size_t(k)].data(), c, y);
      return;
    }
    std::copy_n(x, c, y);
    for (int i = 0; i < stagedListCount[size_t(k)]; ++i) {
      const StagedLeg& leg = stagedList[size_t(k)][size_t(i)];
      if (leg.voice == kSideMarker) {
        for (int n = 0; n < c; ++n) y[n] = sat(y[n] + side200[size_t(n)]);
      } else {
        const int32_t* sample = voiceSample[leg.voice].data();
        for (int n = 0; n < c; ++n) y[n] = sat(y[n] + legProduct(leg.coef, leg.shift, sample[n]));
      }
    }
  };
  // Frame-start values of register r from its end-of-frame values N, with
  // the late steps folded in where voice 31 feeds the register.
  auto registerChain = [&](int r, const int32_t* N, int32_t* R) RCC_INLINE {
    R[0] = regs[size_t(r)];
    const int32_t* late = !lateLive ? nullptr : r == e ? late254.data() : r == f ? late255.data() : nullptr;
    if (late) {
      for (int n = 0; n < c; ++n) R[n + 1] = sat(N[n] + late[n]);
    } else {
      std::copy_n(N, c, R + 1);
    }
  };

  int32_t R5[33], R6[33], R16[33], R18[33];
  registerChain(5, stagedSum[6].data(), R5);
  registerChain(6, stagedSum[4].data(), R6);
  registerChain(18, stagedSum[9].data(), R18);
  int32_t a[32], b[32], first18[32];
  applyStagedSlot(3, R6, a);
  applyStagedSlot(5, R5, b);
  applyStagedSlot(7, R18, first18);

  int32_t h[32], b2[32];
  if constexpr (Z) {
    int32_t* mem = memory.data();
    // Frame n's cell of tap j is base + (c - 1 - n): the chunk's cells of a
    // tap form one rising run, read unwrapped through the mirrored copy.
    const uint16_t last = uint16_t(writePointer - c);
    auto base = [this, last](int j) RCC_INLINE { return size_t((last + taps[size_t(j)]) & (kMemoryWords - 1)); };
    auto readRun = [&](int j, int32_t* x) RCC_INLINE {
      const int32_t* run = mem + base(j) + (c - 1);
      for (int n = 0; n < c; ++n) x[n] = run[-n];
    };
    auto put = [mem](size_t index, int32_t v) RCC_INLINE {
      const size_t i = index & (kMemoryWords - 1);
      mem[i] = v;
      mem[i + kMemoryWords] = v;
    };
    auto writeRun = [&](int j, const int32_t* v) RCC_INLINE {
      const size_t first = base(j);
      if (first + size_t(c) <= size_t(kMemoryWords)) {
        // No wrap: the run and its mirror are two plain reversed stores.
        int32_t* __restrict low = mem + first + (c - 1);
        int32_t* __restrict high = low + kMemoryWords;
        for (int n = 0; n < c; ++n) low[-n] = v[n];
        for (int n = 0; n < c; ++n) high[-n] = v[n];
        return;
      }
      const size_t from = first + size_t(c - 1);
      for (int n = 0; n < c; ++n) put(from - size_t(n), v[n]);
    };
    const int32_t* s1 = stagedSum[1].data();
    int32_t x0[32], x5[32], x26[32], p15[32], p28[32], p29[32];

    if constexpr (S == 0) {
      // Group 0: taps 0-4 into h.
      int32_t x1[32], x2[32], x3[32], x4[32];
      readRun(0, x0);
      readRun(1, x1);
      readRun(2, x2);
      readRun(3, x3);
      readRun(4, x4);
      for (int n = 0; n < c; ++n) {
        const int32_t g1 = chain(chain(sat(t(7, x0[n])), t(11, x1[n])), t(15, x2[n]));
        const int32_t g2 = chain(chain(sat(t(18, g1)), t(20, x3[n])), t(26, x4[n]));
        h[n] = chain(s1[n], t(46, g2));
      }
      // Group 1: taps 5-9 into b2.
      int32_t x6[32], x7[32], x8[32], x9[32];
      readRun(5, x5);
      readRun(6, x6);
      readRun(7, x7);
      readRun(8, x8);
      readRun(9, x9);
      for (int n = 0; n < c; ++n) {
        const int32_t u1 = chain(chain(sat(t(27, x5[n])), t(31, x6[n])), t(35, x7[n]));
        const int32_t u2 = chain(chain(sat(t(38, u1)), t(40, x8[n])), t(44, x9[n]));
        b2[n] = chain(b[n], sat(t(56, u2)));
      }
      // Group 2: tap 26.
      readRun(26, x26);
      for (int n = 0; n < c; ++n) {
        p15[n] = chain(sat(t(50, a[n])), t(57, b[n]));
        p28[n] = sat(t(112, x26[n]));
      }
      // Group 3, frame by frame: taps 12, 11, 15, 17, 25, 29, 53.
      {
        const size_t b12 = base(12) + size_t(c - 1), b11 = base(11) + size_t(c - 1);
        const size_t b15 = base(15) + size_t(c - 1), b17 = base(17) + size_t(c - 1);
        const size_t b25 = base(25) + size_t(c - 1), b29 = base(29) + size_t(c - 1);
        const size_t b53 = base(53) + size_t(c - 1);
        for (int n = 0; n < c; ++n) {
          const size_t d = size_t(n);
          const int32_t x12 = mem[b12 - d], x11 = mem[b11 - d];
          put(b15 - d, p15[n]);
          put(b17 - d, chain(chain(sat(t(63, x12)), t(65, x11)), t(67, p15[n])));
          const int32_t x25 = mem[b25 - d];
          p29[n] = chain(sat(t(107, x25)), t(115, p28[n]));
          put(b29 - d, p29[n]);
          put(b53 - d, 0);
        }
      }
      // Group 4: taps 16, 18, 19, 20, 21, 22, 24.
      int32_t x16[32], x18[32], x19[32], x22[32], p20[32], p21[32], p24[32], y[32];
      readRun(16, x16);
      readRun(18, x18);
      readRun(19, x19);
      for (int n = 0; n < c; ++n) p20[n] = chain(x16[n], t(79, x18[n]));
      writeRun(20, p20);
      for (int n = 0; n < c; ++n) p21[n] = chain(chain(x18[n], t(82, p20[n])), t(84, x19[n]));
      writeRun(21, p21);
      readRun(22, x22);
      for (int n = 0; n < c; ++n) {
        p24[n] = chain(chain(x19[n], t(93, p21[n])), t(95, x22[n]));
        y[n] = chain(x22[n], t(98, p24[n]));
      }
      writeRun(24, p24);
      // Group 5: taps 27, 30, 31.
      int32_t x27[32], p30[32], p31[32];
      readRun(27, x27);
      for (int n = 0; n < c; ++n) p30[n] = chain(chain(p29[n], t(117, y[n])), t(120, x27[n]));
      writeRun(30, p30);
      for (int n = 0; n < c; ++n) p31[n] = chain(x27[n], t(123, p30[n]));
      writeRun(31, p31);
      // Group 6: taps 32-39.
      int32_t x32[32], x33[32], x34[32], x35[32], p36[32], p37[32], p38[32], p39[32];
      readRun(32, x32);
      readRun(33, x33);
      readRun(34, x34);
      readRun(35, x35);
      for (int n = 0; n < c; ++n) {
        p39[n] = chain(x33[n], t(138, x32[n]));
        p36[n] = chain(x32[n], t(141, p39[n]));
        p37[n] = chain(x35[n], t(148, x34[n]));
        p38[n] = chain(x34[n], t(152, p37[n]));
      }
      writeRun(36, p36);
      writeRun(37, p37);
      writeRun(38, p38);
      writeRun(39, p39);
    } else {
      // A sparse program: the terms of taps 1-4, 6-9, 16-21, 24 and 31-39
      // have zero coefficients and their writes are left out.
      readRun(0, x0);
      for (int n = 0; n < c; ++n) {
        const int32_t g1 = sat(t(7, x0[n]));
        const int32_t g2 = sat(t(18, g1));
        h[n] = chain(s1[n], t(46, g2));
      }
      readRun(5, x5);
      for (int n = 0; n < c; ++n) {
        const int32_t u1 = sat(t(27, x5[n]));
        const int32_t u2 = sat(t(38, u1));
        b2[n] = chain(b[n], sat(t(56, u2)));
      }
      readRun(26, x26);
      for (int n = 0; n < c; ++n) {
        p15[n] = chain(sat(t(50, a[n])), t(57, b[n]));
        p28[n] = sat(t(112, x26[n]));
        p29[n] = sat(t(115, p28[n]));
      }
      const size_t b12 = base(12) + size_t(c - 1), b11 = base(11) + size_t(c - 1);
      const size_t b15 = base(15) + size_t(c - 1), b17 = base(17) + size_t(c - 1);
      const size_t b22 = base(22) + size_t(c - 1), b27 = base(27) + size_t(c - 1);
      const size_t b29 = base(29) + size_t(c - 1), b30 = base(30) + size_t(c - 1);
      const size_t b53 = base(53) + size_t(c - 1);
      for (int n = 0; n < c; ++n) {
        const size_t d = size_t(n);
        const int32_t x12 = mem[b12 - d], x11 = mem[b11 - d];
        put(b15 - d, p15[n]);
        put(b17 - d, chain(chain(sat(t(63, x12)), t(65, x11)), t(67, p15[n])));
        const int32_t x22 = mem[b22 - d], x27 = mem[b27 - d];
        const int32_t y = sat(x22);
        put(b29 - d, p29[n]);
        put(b30 - d, chain(chain(p29[n], t(117, y)), t(120, x27)));
        put(b53 - d, 0);
      }
    }
  } else {
    // Nothing in the memory and nothing to put there: every memory value of
    // the network is zero.
    std::copy_n(stagedSum[1].data(), c, h);
    std::copy_n(b, c, b2);
  }

  int32_t o0[32], o2[32], N16[32], before16[32], before2[32];
  for (int n = 0; n < c; ++n) {
    before2[n] = chain(first18[n], b2[n]);
    before16[n] = chain(a[n], h[n]);
  }
  applyStagedSlot(8, before2, o2);
  applyStagedSlot(2, before16, N16);
  registerChain(16, N16, R16);
  applyStagedSlot(0, R16, o0);

  const bool enabled = (mode & 0x40) != 0;
  uint32_t quiet = quietFrames;
  for (int n = 0; n < c; ++n) {
    short* o = out + 8 * n;
    std::fill_n(o, 8, short(0));
    if (enabled) {
      o[0] = short(o0[n] >> 8);
      o[2] = short(o2[n] >> 8);
    }
    const bool loud = activityWords[n] != 0 || o0[n] < -256 || o0[n] > 511 || o2[n] < -256 || o2[n] > 511;
    quiet = loud ? 0 : quiet + 1;
  }

  // The registers hold what the last frame's steps left in them; the late
  // steps' sums wait in the pending values for the next frame start.
  auto lastValue = [&](int r) RCC_INLINE {
    return r == 5 ? stagedSum[6][size_t(c - 1)]
           : r == 6 ? stagedSum[4][size_t(c - 1)]
           : r == 16 ? N16[c - 1]
                     : stagedSum[9][size_t(c - 1)];
  };
  regs[5] = lastValue(5);
  regs[6] = lastValue(6);
  regs[16] = lastValue(16);
  regs[18] = lastValue(18);
  if (sideLive) regs[4] = side[size_t(c)];
  if (lateLive) {
    pendingA = sat(lastValue(e) + late254[size_t(c - 1)]);
    pendingB = sat(lastValue(f) + late255[size_t(c - 1)]);
    step2Input = lastValue(f);
  } else {
    pendingA = regs[size_t(e)];
    pendingB = regs[size_t(f)];
    step2Input = pendingB;
  }
  modTapA = modTapB = 0;
  step2Latch = 0;
  pendingReg = sel[0];
  tap0Latch = taps[0] & 0xF000;
  writePointer = uint16_t(writePointer - c);
  readLatch = uint16_t(writePointer + taps[63]);
  started = 1;
  quietFrames = quiet;
  if constexpr (Z) memoryZero = 0;
}

namespace {

template <int V, int S, bool Z>
void stagePortable(Rcc& dsp, int c, short* out, const int32_t* words, bool sideLive, bool lateLive) {
  dsp.stageBody<V, S, Z>(c, out, words, sideLive, lateLive);
}

#if defined(__x86_64__)
template <int V, int S, bool Z>
__attribute__((target("avx2"))) void stageAvx2(Rcc& dsp, int c, short* out, const int32_t* words, bool sideLive,
                                               bool lateLive) {
  dsp.stageBody<V, S, Z>(c, out, words, sideLive, lateLive);
}
#endif

}  // namespace

template <int V, int S, bool Z>
void Rcc::stage(int c, short* out, const int32_t* activityWords, bool sideLive, bool lateLive) {
#if defined(__x86_64__)
  if (cpu_features::avx2()) {
    stageAvx2<V, S, Z>(*this, c, out, activityWords, sideLive, lateLive);
    return;
  }
#endif
  stagePortable<V, S, Z>(*this, c, out, activityWords, sideLive, lateLive);
}

template void Rcc::stagePrepass<0>(int, const int*, unsigned, unsigned, bool, bool);
template void Rcc::stagePrepass<1>(int, const int*, unsigned, unsigned, bool, bool);
template void Rcc::stagePrepass<2>(int, const int*, unsigned, unsigned, bool, bool);
template void Rcc::stage<0, 0, false>(int, short*, const int32_t*, bool, bool);
template void Rcc::stage<0, 0, true>(int, short*, const int32_t*, bool, bool);
template void Rcc::stage<0, 1, true>(int, short*, const int32_t*, bool, bool);
template void Rcc::stage<1, 0, false>(int, short*, const int32_t*, bool, bool);
template void Rcc::stage<1, 0, true>(int, short*, const int32_t*, bool, bool);
template void Rcc::stage<1, 1, true>(int, short*, const int32_t*, bool, bool);
template void Rcc::stage<2, 0, false>(int, short*, const int32_t*, bool, bool);
template void Rcc::stage<2, 0, true>(int, short*, const int32_t*, bool, bool);
template void Rcc::stage<2, 1, true>(int, short*, const int32_t*, bool, bool);

}  // namespace cm64sim::pcm
