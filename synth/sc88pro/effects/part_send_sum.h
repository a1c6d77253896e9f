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

}  // namespace gs88::fx
