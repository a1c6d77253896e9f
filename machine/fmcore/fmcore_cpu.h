// What the host CPU offers the batch passes beyond the baseline.
#pragma once

namespace fmcore {

#if defined(__x86_64__)
// AVX2 (eight 32-bit lanes, gathers, per-lane shifts), asked once.
bool cpu_has_avx2();
// AVX-512 F, BW and VL (in-register word tables), asked once.
bool cpu_has_avx512bw();
#endif

}  // namespace fmcore
