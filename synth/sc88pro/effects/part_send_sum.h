// The chorus and delay sends gather 32 part cells, each at its own level.
// That gather is a fifth of an active frame, so x86-64 hosts with AVX2 form
// four products at once; every term is still truncated before the sum, and
// the result equals the scalar rule for every input.
#pragma once

#include <cstdint>

namespace gs88::fx {

// Sum over p of scale(cells[p], levels[p]) for the 32 parts.
int64_t partSendSum(const int32_t* cells, const int32_t* levels);

// The rule itself, one part at a time (also the fallback without AVX2).
int64_t partSendSumScalar(const int32_t* cells, const int32_t* levels);

// The chorus and delay sums of one frame at once: sums[0] at `levelsA`,
// sums[1] at `levelsB`, each equal to `partSendSum` of its levels. The
// cells are read once for both.
void partSendSumPair(const int32_t* cells, const int32_t* levelsA, const int32_t* levelsB,
                     int64_t sums[2]);

// True when all 32 part cells are 0.
bool partCellsSilent(const int32_t* cells);

}  // namespace gs88::fx
