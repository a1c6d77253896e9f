// The LA32's lookup tables: exponentials and log-sines that replace every
// exp2, log and sine at run time. One set per process, built on first use
// and shared read-only by every chip.
#pragma once

#include <cstdint>

namespace cm64sim::la32 {

struct Tables {
  uint16_t exp2Steps[513];       // 4096 x 2^(i/512), rounded
  uint16_t quarterLogSine[512];  // -1024 x log2(sin) over a quarter period
  uint16_t halfLogSine[1024];    // the quarter mirrored into a half period
  uint16_t expFull[16384];       // log level to magnitude, read as int16
  uint16_t expHalf[16384];       // the same at half scale
  uint32_t slopeTable[7168];     // edge slope by cutoff index
  uint16_t thresholdTable[4096]; // pulse point by pulse-width index
};

const Tables& tables();

// 4096 + fraction units per octave: the mantissa of a pitch, interpolated
// between steps of exp2Steps by its low three bits.
uint32_t pitchMantissa(const Tables& t, uint16_t pitch);
// Phase increment per sample of a pitch (4096 units per octave).
uint32_t pitchToStep(const Tables& t, uint16_t pitch);
// Ramp increment per sample of a 7-bit rate.
uint32_t rateToStep(const Tables& t, uint8_t rate);

}  // namespace cm64sim::la32
