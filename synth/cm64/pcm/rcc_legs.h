// Voice legs folded into accumulation slots over a whole block of 32
// frames: the inner loops of the effect DSP's prepasses. On x86-64 with
// AVX2 they run in the wider form the processor offers; every form gives
// the same sums.
#pragma once

#include <cstdint>

namespace cm64sim::pcm::rcc {

// sum[t] = sat(sum[t] + p[t]) for the leg products p of coefficient `coef`
// and shift `shift` (0 or 4) with the 32 samples: a stretch from zero.
// `first`: the stretch's first leg, which takes the sums at rest (sum 0,
// lo and hi the 24-bit bounds) instead of reading them.
void addLegFromZero(int32_t* sum, const int32_t* sample, int32_t coef, int32_t shift, bool first = false);
// The three running sums of a stretch that adds to a register value: the
// plain total (held within +-`limit`), and the saturating sums from the
// lowest and from the highest 24-bit value.
void addLegClamped(int32_t* sum, int32_t* lo, int32_t* hi, const int32_t* sample, int32_t coef, int32_t shift,
                   int32_t limit, bool first = false);
// Every voice's converted samples of a block, voice by voice:
// sample[v][t] = converted(in, t, v, c) for the n (1-32) frames of `in`, 0
// from frame n on. The inputs come frame by frame, so this is a transposition.
void convertVoices(const int* in, int n, unsigned c, int32_t (*sample)[32]);

}  // namespace cm64sim::pcm::rcc
