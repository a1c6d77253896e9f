// Synthesised partials: a pulse whose two edges are sine segments, optionally
// shaped by a cosine of the same period (the sawtooth form) and joined by a
// resonance sine that restarts at each edge. All in the log domain: shapes
// are attenuations subtracted from a level, one exponential lookup per term.
#include <algorithm>

#include "synth/cm64/la/la32.h"

namespace cm64sim {

void La32::movingConsts(const SynthJob& job, int count, int32_t* threshold, int32_t* slopeFine,
                        int32_t* slopeCoarse, int32_t* resAmp, int32_t* baseLevel) const {
  const la32::Tables& t = *tables;
  for (int i = 0; i < count; ++i) {
    int32_t cut = 64 * job.cutoff + job.cutoffLine[i];
    int32_t d = job.cutoffLevel[i] + std::clamp(cut - 8192, 0, 16383);
    int32_t s = d < 8192 ? 0 : std::min(d, 15359) - 8192;
    int32_t pw = 64 * job.pulseWidth + job.pwLine[i];
    int32_t p = pw < 8192 ? 0 : (std::min(pw, 24575) - 8192) >> 2;
    int32_t r = std::min(s >> 1, 511);
    baseLevel[i] = (job.fixedLevel < 0 ? int32_t(job.levelLine[i]) : job.fixedLevel) +
                   2 * std::min(d, 8191) - 32766;
    uint32_t e = t.slopeTable[s];
    slopeFine[i] = int32_t((e >> 4) & 127);
    slopeCoarse[i] = int32_t((e >> 11) & 127);
    threshold[i] = t.thresholdTable[std::min(p, s)];
    resAmp[i] = std::max(job.resLevel - int32_t(t.quarterLogSine[r]), 0);
  }
}

template <bool Saw, bool Res, bool Moving, int N>
void La32::synthRun(const SynthJob& job, int count, int32_t* out) const {
  const int n = N > 0 ? N : std::min(count, 32);
  if (n <= 0) return;
  int32_t T[32], F[32], K[32], R[32], B[32];
  if constexpr (Moving) {
    if (job.perRun) {
      // The lines are constant over the block: equal cutoff levels give
      // equal values, so each run is worked out once from its first sample.
      for (int start = 0; start < n;) {
        int end = start + 1;
        while (end < n && job.cutoffLevel[end] == job.cutoffLevel[start]) ++end;
        // Sample 0 of each line stands for the whole block.
        SynthJob one = job;
        one.cutoffLevel = job.cutoffLevel + start;
        movingConsts(one, 1, &T[start], &F[start], &K[start], &R[start], &B[start]);
        for (int i = start + 1; i < end; ++i) {
          T[i] = T[start];
          F[i] = F[start];
          K[i] = K[start];
          R[i] = R[start];
          B[i] = B[start];
        }
        start = end;
      }
    } else {
      movingConsts(job, n, T, F, K, R, B);
    }
  } else {
    std::fill(T, T + n, job.threshold);
    std::fill(F, F + n, job.slopeFine);
    std::fill(K, K + n, job.slopeCoarse);
    std::fill(R, R + n, job.resAmp);
    std::fill(B, B + n, job.baseLevel);
  }
  const uint16_t* halfLogSine = tables->halfLogSine;
  const uint16_t* expFull = tables->expFull;
  for (int i = 0; i < n; ++i) {
    uint32_t P = job.phase + job.step * uint32_t(i + 1);
    int32_t u = int32_t((P >> 3) & 0xFFFF);
    int32_t q = int32_t(P << 13) >> 19;
    int32_t cs = 0, Lc = 0;
    if constexpr (Saw) {
      Lc = halfLogSine[((P >> 8) & 0x3FF) ^ 0x200];
      cs = int32_t(((P >> 17) ^ (P >> 18)) & 1);
    }
    int32_t rise = ((q * K[i]) >> 1) + ((q * F[i]) >> 8);
    int32_t d = (T[i] - u) >> 3;
    int32_t fall = ((d * F[i]) >> 8) + ((d * K[i]) >> 1);
    int32_t Lr = halfLogSine[(rise >> 1) & 0x3FF];
    int32_t Lf = halfLogSine[(fall >> 1) & 0x3FF];
    int32_t second = T[i] < u;
    int32_t o = second ? 1024 : 0;
    bool inRise = uint32_t(rise + o) < 1024;
    bool inFall = uint32_t(fall + o) < 1024;
    int32_t lvl = std::max(B[i] + job.ampLevel[i], 0);
    if constexpr (Saw) lvl = std::max(lvl - Lc, 0);
    // Inside both edges at once the chip ANDs the two attenuations.
    int32_t atten = (!inRise && !inFall) ? 0 : ((inRise ? Lr : 8191) & (inFall ? Lf : 8191));
    int32_t main = std::max(lvl - atten, 0);
    int32_t mainSign = job.invert ^ second ^ cs;
    int32_t value = ((int32_t(int16_t(expFull[main])) ^ -mainSign) + 1) >> 1;
    if constexpr (Res) {
      int32_t x;
      if (second) {
        int32_t f5 = fall >> 5;
        int32_t m = f5 < -8192 ? 0x1FF : 0x1FFF;
        x = (-2 * (f5 & m)) & 0x3FFE;
      } else {
        x = (rise >> 4) & ~1;
      }
      int32_t v = (job.resDecay + second) * x;
      int32_t decay = v < 65536 ? 16383 - (v >> 2) : (~(v >> 2)) & 0x3FF;
      int32_t risePart = inRise ? 16382 - 2 * Lr : (second ? 16383 : 16383 - Lr);
      int32_t fallPart = inFall ? 16382 - 2 * Lf : (second ? 16383 - Lf : 16383);
      int32_t res = std::max(risePart + fallPart + R[i] + lvl + decay - 65532, 0);
      int32_t resSign = res <= 2047 ? 0 : ((((second ? fall : rise) >> 11) & 1) ^ job.invert ^ cs);
      value += int32_t(int16_t(expFull[res])) ^ -resSign;
    }
    out[i] = value;
  }
}

template <int N>
void La32::synthSel(int index, const SynthJob& job, int count, int32_t* out) const {
  switch (index) {
    case 0: return synthRun<false, false, false, N>(job, count, out);
    case 1: return synthRun<false, false, true, N>(job, count, out);
    case 2: return synthRun<false, true, false, N>(job, count, out);
    case 3: return synthRun<false, true, true, N>(job, count, out);
    case 4: return synthRun<true, false, false, N>(job, count, out);
    case 5: return synthRun<true, false, true, N>(job, count, out);
    case 6: return synthRun<true, true, false, N>(job, count, out);
    default: return synthRun<true, true, true, N>(job, count, out);
  }
}

template void La32::synthSel<0>(int, const SynthJob&, int, int32_t*) const;
template void La32::synthSel<16>(int, const SynthJob&, int, int32_t*) const;
template void La32::synthSel<32>(int, const SynthJob&, int, int32_t*) const;

}  // namespace cm64sim
