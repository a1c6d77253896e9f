// Synthesised partials: a pulse whose two edges are sine segments, optionally
// shaped by a cosine of the same period (the sawtooth form) and joined by a
// resonance sine that restarts at each edge. All in the log domain: shapes
// are attenuations subtracted from a level, one exponential lookup per term.
#include <algorithm>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/cpu_features.h"
#endif

#include "synth/cm64/la/la32.h"

namespace cm64sim {

#if defined(__x86_64__)
namespace {

// 32-bit gathers of 16-bit table entries: each lane reads the entry before
// its own too and keeps the upper half, so no read passes the table's end
// (the entry before the first is the previous table of the set).
template <size_t Offset>
__attribute__((target("avx2"), always_inline)) inline __m256i gather16(const la32::Tables& t, __m256i index) {
  // The base sits two bytes before the table, so a scale-2 gather at index i loads the 32-bit word
  // whose low half is entry i-1 and high half entry i; callers shift right 16, logically for
  // halfLogSine and arithmetically for expFull so it reads as int16.
  const int* base = reinterpret_cast<const int*>(reinterpret_cast<const char*>(&t) + Offset - 2);
  return _mm256_i32gather_epi32(base, index, 2);
}

// Eight samples per step of the per-sample loop of synthRun, lane for lane
// the same integer arithmetic; returns how many samples it wrote (whole
// groups of eight).
// Moving: the five per-sample constants come from the arrays; otherwise
// they are the job's own, the same for every sample.
template <bool Saw, bool Res, bool Moving>
__attribute__((target("avx2"))) int synthLanesAvx2(const la32::Tables& t, const La32::SynthJob& job, int n,
                                                   const int32_t* T, const int32_t* F, const int32_t* K,
                                                   const int32_t* R, const int32_t* B, int32_t* out) {
  constexpr size_t kHalf = offsetof(la32::Tables, halfLogSine), kExp = offsetof(la32::Tables, expFull);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i mask10 = _mm256_set1_epi32(0x3FF);
  const __m256i full = _mm256_set1_epi32(8191);
  const __m256i invert = _mm256_set1_epi32(job.invert);
  const __m256i phase = _mm256_set1_epi32(int32_t(job.phase));
  const __m256i step = _mm256_set1_epi32(int32_t(job.step));
  int i = 0;
  // Only whole groups of eight run here; synthRun's scalar loop writes the rest from the returned
  // index, e.g. n = 13 leaves samples 8 to 12.
  for (; i + 8 <= n; i += 8) {
    // Lane j is sample i+j with phase i+j+1 steps on, as in the scalar loop; mullo keeps the low
    // 32 bits, the same wrap as the uint32 product there.
    const __m256i ordinal = _mm256_add_epi32(_mm256_set1_epi32(i + 1), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i P = _mm256_add_epi32(phase, _mm256_mullo_epi32(step, ordinal));
    const __m256i Ti = Moving ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(T + i)) : _mm256_set1_epi32(job.threshold);
    const __m256i Fi = Moving ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(F + i)) : _mm256_set1_epi32(job.slopeFine);
    const __m256i Ki = Moving ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(K + i)) : _mm256_set1_epi32(job.slopeCoarse);
    const __m256i u = _mm256_and_si256(_mm256_srli_epi32(P, 3), _mm256_set1_epi32(0xFFFF));
    const __m256i q = _mm256_srai_epi32(_mm256_slli_epi32(P, 13), 19);
    __m256i cs = zero, Lc = zero;
    if constexpr (Saw) {
      const __m256i at = _mm256_xor_si256(_mm256_and_si256(_mm256_srli_epi32(P, 8), mask10), _mm256_set1_epi32(0x200));
      Lc = _mm256_srli_epi32(gather16<kHalf>(t, at), 16);
      cs = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi32(P, 17), _mm256_srli_epi32(P, 18)), one);
    }
    const __m256i rise = _mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(q, Ki), 1),
                                          _mm256_srai_epi32(_mm256_mullo_epi32(q, Fi), 8));
    const __m256i d = _mm256_srai_epi32(_mm256_sub_epi32(Ti, u), 3);
    const __m256i fall = _mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(d, Fi), 8),
                                          _mm256_srai_epi32(_mm256_mullo_epi32(d, Ki), 1));
    const __m256i Lr = _mm256_srli_epi32(gather16<kHalf>(t, _mm256_and_si256(_mm256_srai_epi32(rise, 1), mask10)), 16);
    const __m256i Lf = _mm256_srli_epi32(gather16<kHalf>(t, _mm256_and_si256(_mm256_srai_epi32(fall, 1), mask10)), 16);
    const __m256i secondM = _mm256_cmpgt_epi32(u, Ti);
    const __m256i second = _mm256_and_si256(secondM, one);
    const __m256i o = _mm256_and_si256(secondM, _mm256_set1_epi32(1024));
    const __m256i inRise = _mm256_cmpeq_epi32(_mm256_srli_epi32(_mm256_add_epi32(rise, o), 10), zero);
    const __m256i inFall = _mm256_cmpeq_epi32(_mm256_srli_epi32(_mm256_add_epi32(fall, o), 10), zero);
    __m256i lvl =
        _mm256_max_epi32(_mm256_add_epi32(Moving ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(B + i))
                                                 : _mm256_set1_epi32(job.baseLevel),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(job.ampLevel + i))),
                         zero);
    if constexpr (Saw) lvl = _mm256_max_epi32(_mm256_sub_epi32(lvl, Lc), zero);
    // Each blend gives the edge's attenuation or 8191, the tables' largest value, which the AND
    // passes through unchanged; the last AND with the edge masks zeroes lanes inside neither edge.
    const __m256i atten =
        _mm256_and_si256(_mm256_and_si256(_mm256_blendv_epi8(full, Lr, inRise), _mm256_blendv_epi8(full, Lf, inFall)),
                         _mm256_or_si256(inRise, inFall));
    const __m256i main = _mm256_max_epi32(_mm256_sub_epi32(lvl, atten), zero);
    const __m256i mainSign = _mm256_xor_si256(_mm256_xor_si256(invert, second), cs);
    const __m256i e = _mm256_srai_epi32(gather16<kExp>(t, main), 16);
    __m256i value = _mm256_srai_epi32(_mm256_add_epi32(_mm256_xor_si256(e, _mm256_sub_epi32(zero, mainSign)), one), 1);
    if constexpr (Res) {
      const __m256i f5 = _mm256_srai_epi32(fall, 5);
      // cmpgt(-8192, f5) is f5 < -8192; blendv takes its second operand wherever the mask is set.
      const __m256i m = _mm256_blendv_epi8(_mm256_set1_epi32(0x1FFF), _mm256_set1_epi32(0x1FF),
                                           _mm256_cmpgt_epi32(_mm256_set1_epi32(-8192), f5));
      const __m256i xs = _mm256_and_si256(_mm256_sub_epi32(zero, _mm256_slli_epi32(_mm256_and_si256(f5, m), 1)),
                                          _mm256_set1_epi32(0x3FFE));
      const __m256i xr = _mm256_and_si256(_mm256_srai_epi32(rise, 4), _mm256_set1_epi32(~1));
      const __m256i x = _mm256_blendv_epi8(xr, xs, secondM);
      const __m256i v = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_set1_epi32(job.resDecay), second), x);
      const __m256i v2 = _mm256_srai_epi32(v, 2);
      const __m256i decay = _mm256_blendv_epi8(_mm256_andnot_si256(v2, _mm256_set1_epi32(0x3FF)),
                                               _mm256_sub_epi32(_mm256_set1_epi32(16383), v2),
                                               _mm256_cmpgt_epi32(_mm256_set1_epi32(65536), v));
      const __m256i top = _mm256_set1_epi32(16383);
      const __m256i risePart =
          _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_sub_epi32(top, Lr), top, secondM),
                             _mm256_sub_epi32(_mm256_set1_epi32(16382), _mm256_slli_epi32(Lr, 1)), inRise);
      const __m256i fallPart =
          _mm256_blendv_epi8(_mm256_blendv_epi8(top, _mm256_sub_epi32(top, Lf), secondM),
                             _mm256_sub_epi32(_mm256_set1_epi32(16382), _mm256_slli_epi32(Lf, 1)), inFall);
      __m256i res = _mm256_add_epi32(_mm256_add_epi32(risePart, fallPart),
                                     Moving ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(R + i))
                                            : _mm256_set1_epi32(job.resAmp));
      res = _mm256_add_epi32(_mm256_add_epi32(res, lvl), decay);
      res = _mm256_max_epi32(_mm256_sub_epi32(res, _mm256_set1_epi32(65532)), zero);
      const __m256i edge = _mm256_blendv_epi8(rise, fall, secondM);
      const __m256i bit =
          _mm256_xor_si256(_mm256_xor_si256(_mm256_and_si256(_mm256_srai_epi32(edge, 11), one), invert), cs);
      const __m256i resSign = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(2048), res), bit);
      const __m256i er = _mm256_srai_epi32(gather16<kExp>(t, res), 16);
      value = _mm256_add_epi32(value, _mm256_xor_si256(er, _mm256_sub_epi32(zero, resSign)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), value);
  }
  return i;
}

}  // namespace
#endif

void La32::movingConsts(const SynthJob& job, int count, int32_t* threshold, int32_t* slopeFine, int32_t* slopeCoarse,
                        int32_t* resAmp, int32_t* baseLevel) const {
  const la32::Tables& t = *tables;
  for (int i = 0; i < count; ++i) {
    int32_t cut = 64 * job.cutoff + job.cutoffLine[i];
    int32_t d = job.cutoffLevel[i] + std::clamp(cut - 8192, 0, 16383);
    int32_t s = d < 8192 ? 0 : std::min(d, 15359) - 8192;
    int32_t pw = 64 * job.pulseWidth + job.pwLine[i];
    int32_t p = pw < 8192 ? 0 : (std::min(pw, 24575) - 8192) >> 2;
    int32_t r = std::min(s >> 1, 511);
    // A negative fixedLevel selects the level line; 32766 = 2 x 16383, so d at or above 8191
    // leaves the level 16384 lower, and each unit of d below that lowers it two more.
    baseLevel[i] = (job.fixedLevel < 0 ? int32_t(job.levelLine[i]) : job.fixedLevel) + 2 * std::min(d, 8191) - 32766;
    // Bits 4-10 of the entry are the fine slope and bits 11-17 the coarse one.
    uint32_t e = t.slopeTable[s];
    slopeFine[i] = int32_t((e >> 4) & 127);
    slopeCoarse[i] = int32_t((e >> 11) & 127);
    threshold[i] = t.thresholdTable[std::min(p, s)];
    resAmp[i] = std::max(job.resLevel - int32_t(t.quarterLogSine[r]), 0);
  }
}

// Renders n samples: N when fixed, else count capped at 32, the size of the constant arrays. With
// Moving the arrays are filled first; the AVX2 form writes whole groups of eight and the scalar
// loop the rest from first, so the two must compute bit for bit alike.
template <bool Saw, bool Res, bool Moving, int N>
void La32::synthRun(const SynthJob& job, int count, int32_t* out) const {
  const int n = N > 0 ? N : std::min(count, 32);
  // With N = 0 a count of zero or less writes nothing; with N > 0 count is not read.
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
  }
  const uint16_t* halfLogSine = tables->halfLogSine;
  const uint16_t* expFull = tables->expFull;
  int first = 0;
#if defined(__x86_64__)
  if (wideForms && cpu_features::avx2()) first = synthLanesAvx2<Saw, Res, Moving>(*tables, job, n, T, F, K, R, B, out);
#endif
  // Without moving lines the constants are the job's: nothing to fill.
  auto at = [](const int32_t* line, int i, int32_t fixed) { return Moving ? line[i] : fixed; };
  for (int i = first; i < n; ++i) {
    const int32_t Ti = at(T, i, job.threshold), Fi = at(F, i, job.slopeFine), Ki = at(K, i, job.slopeCoarse);
    const int32_t Ri = at(R, i, job.resAmp), Bi = at(B, i, job.baseLevel);
    uint32_t P = job.phase + job.step * uint32_t(i + 1);
    int32_t u = int32_t((P >> 3) & 0xFFFF);
    // q is bits 6-18 of P as a signed 13-bit value, -4096 to 4095: the left shift puts bit 18 in
    // the sign and the arithmetic right shift brings it back.
    int32_t q = int32_t(P << 13) >> 19;
    int32_t cs = 0, Lc = 0;
    if constexpr (Saw) {
      // Flipping the top index bit reads the log-sine a quarter period (512 entries) on, the
      // cosine's log magnitude; cs is set in the two quadrants where that cosine is negative.
      Lc = halfLogSine[((P >> 8) & 0x3FF) ^ 0x200];
      cs = int32_t(((P >> 17) ^ (P >> 18)) & 1);
    }
    // Slope scales by coarse/2 + fine/256: q = 100, Ki = 4, Fi = 128 gives rise = 200 + 50 = 250.
    int32_t rise = ((q * Ki) >> 1) + ((q * Fi) >> 8);
    int32_t d = (Ti - u) >> 3;
    int32_t fall = ((d * Fi) >> 8) + ((d * Ki) >> 1);
    int32_t Lr = halfLogSine[(rise >> 1) & 0x3FF];
    int32_t Lf = halfLogSine[(fall >> 1) & 0x3FF];
    int32_t second = Ti < u;
    int32_t o = second ? 1024 : 0;
    // Unsigned test that rise + o lies in 0-1023: rise 0 to 1023 in the first half, -1024 to -1 in
    // the second (o = 1024); fall is tested the same way.
    bool inRise = uint32_t(rise + o) < 1024;
    bool inFall = uint32_t(fall + o) < 1024;
    int32_t lvl = std::max(Bi + job.ampLevel[i], 0);
    if constexpr (Saw) lvl = std::max(lvl - Lc, 0);
    // Inside both edges at once the chip ANDs the two attenuations.
    int32_t atten = (!inRise && !inFall) ? 0 : ((inRise ? Lr : 8191) & (inFall ? Lf : 8191));
    int32_t main = std::max(lvl - atten, 0);
    int32_t mainSign = job.invert ^ second ^ cs;
    // Signed halving with symmetric rounding: e = 101 gives (101 + 1) >> 1 = 51 with mainSign 0,
    // and (~101 + 1) >> 1 = -101 >> 1 = -51 with mainSign 1.
    int32_t value = ((int32_t(int16_t(expFull[main])) ^ -mainSign) + 1) >> 1;
    if constexpr (Res) {
      int32_t x;
      if (second) {
        // Below -8192 f5 keeps only its low 9 bits instead of 13; x is even on both branches.
        int32_t f5 = fall >> 5;
        int32_t m = f5 < -8192 ? 0x1FF : 0x1FFF;
        x = (-2 * (f5 & m)) & 0x3FFE;
      } else {
        x = (rise >> 4) & ~1;
      }
      // The second half adds one to resDecay. Example: resDecay 3 and x = 1000 in the first half
      // give v = 3000 and decay = 16383 - 750 = 15633; from 65536 up only the low 10 bits of ~(v
      // >> 2) remain.
      int32_t v = (job.resDecay + second) * x;
      int32_t decay = v < 65536 ? 16383 - (v >> 2) : (~(v >> 2)) & 0x3FF;
      // Outside an edge the half decides: risePart is full in the second half and fallPart in the
      // first; otherwise each loses one Lr or Lf.
      int32_t risePart = inRise ? 16382 - 2 * Lr : (second ? 16383 : 16383 - Lr);
      int32_t fallPart = inFall ? 16382 - 2 * Lf : (second ? 16383 - Lf : 16383);
      // The three parts are each 16383 less an attenuation (2L + 1 inside an edge), so taking away
      // 65532 = 4 x 16383 leaves Ri + lvl - 16383 less the three attenuations, floored at zero.
      int32_t res = std::max(risePart + fallPart + Ri + lvl + decay - 65532, 0);
      // Results under 2048 take sign 0; otherwise bit 11 of the active edge with invert and cs
      // decides. The sign is a one's complement, so er = 100 adds -101, unlike the halved main
      // term.
      int32_t resSign = res <= 2047 ? 0 : ((((second ? fall : rise) >> 11) & 1) ^ job.invert ^ cs);
      value += int32_t(int16_t(expFull[res])) ^ -resSign;
    }
    out[i] = value;
  }
}

// Bit 2 of index selects Saw, bit 1 Res and bit 0 Moving; values outside 0-6 take the default, all
// three on.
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

// N = 0 renders count samples, at most 32; N = 16 and 32 fix the length.
template void La32::synthSel<0>(int, const SynthJob&, int, int32_t*) const;
template void La32::synthSel<16>(int, const SynthJob&, int, int32_t*) const;
template void La32::synthSel<32>(int, const SynthJob&, int, int32_t*) const;

}  // namespace cm64sim
