// PCM partials: two wave-memory streams at one phase, or one stream blended
// with its next word. Everything stays in the log domain until one lookup
// of the exponential table per word.
#include <algorithm>

#include "synth/cm64/la/la32.h"

namespace cm64sim {
namespace {

// Table index of a level plus a word's log magnitude; levels of 0 and 1 are
// the same.
inline int32_t logIndex(int32_t level, int32_t log) {
  return std::max(std::max(level, 1) - 1 + log, 0x3FFF) - 0x3FFF;
}

inline int32_t signedEntry(const uint16_t* table, int32_t index, int32_t sign) {
  return int32_t(int16_t(table[index])) ^ -sign;
}

}  // namespace

template <bool Interp, int N>
void La32::pcmRun(const PcmJob& job, int count, int32_t* out) const {
  const int n = N > 0 ? N : std::min(count, 32);
  const uint16_t* expFull = tables->expFull;
  const uint16_t* expHalf = tables->expHalf;
  const int32_t invert = int32_t(job.invert);
  for (int k = 0; k < n; ++k) {
    uint32_t p = job.phase + job.step * uint32_t(k + 1);
    uint32_t a = (p >> 8) & 0x3FFFF;
    if constexpr (!Interp) {
      uint16_t wA = pcm[((a & job.maskA) | job.baseA) & pcmMask];
      uint16_t wB = pcm[((a & job.maskB) | job.baseB) & pcmMask];
      int32_t iA = logIndex(job.levelA[k], k < job.lenA ? wA & 0x3FFF : 0);
      int32_t iB = logIndex(job.levelB[k], k < job.lenB ? wB & 0x3FFF : 0);
      int32_t sgA = ((wA >> 14) & 1) ^ invert;
      int32_t sgB = iB > 2047 ? ((wB >> 14) & 1) ^ invert : 0;
      // Stream A enters at half weight, rounded away from zero.
      out[k] = signedEntry(expFull, iB, sgB) + ((signedEntry(expFull, iA, sgA) + 1) >> 1);
    } else {
      uint16_t wC = pcm[((a & job.maskA) | job.baseA) & pcmMask];
      uint16_t wN = pcm[(((a + 1) & job.maskA) | job.baseA) & pcmMask];
      int32_t iC = logIndex(job.levelA[k], k < job.lenA ? wC & 0x3FFF : 0);
      int32_t iN = logIndex(job.levelA[k], k < job.lenB ? wN & 0x3FFF : 0);
      int32_t sgC = iC > 2047 ? ((wC >> 14) & 1) ^ invert : 0;
      int32_t sgN = iN > 2047 ? ((wN >> 14) & 1) ^ invert : 0;
      int32_t f = int32_t((p >> 1) & 0x7F);
      // The weights sum to 127: at fraction 0 the word comes out at 127/128.
      out[k] = ((signedEntry(expHalf, iN, sgN) * f) >> 7) +
               ((signedEntry(expHalf, iC, sgC) * (127 - f)) >> 7);
    }
  }
}

template void La32::pcmRun<false, 0>(const PcmJob&, int, int32_t*) const;
template void La32::pcmRun<true, 0>(const PcmJob&, int, int32_t*) const;
template void La32::pcmRun<false, 16>(const PcmJob&, int, int32_t*) const;
template void La32::pcmRun<true, 16>(const PcmJob&, int, int32_t*) const;
template void La32::pcmRun<false, 32>(const PcmJob&, int, int32_t*) const;
template void La32::pcmRun<true, 32>(const PcmJob&, int, int32_t*) const;

}  // namespace cm64sim
