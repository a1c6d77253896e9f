// Phase generator of the YM2151: key code, key fraction, DT2 and PM shift a
// position on a 768-entry one-octave table; DT1 and MUL then scale the step.
#pragma once

#include <array>
#include <cstdint>

#include "machine/fmcore/fmcore_cpu.h"

namespace fmcore {

// Phase step per sample for each 1/64 semitone of the top octave (block 7).
// Lower blocks shift right by (block ^ 7).
extern const std::array<uint32_t, 768> g_phase_step_table;

// DT1 adjustment in phase-step units, rows key code 0 to 31, columns DT1 & 3;
// DT1 bit 2 negates it.
inline constexpr uint8_t detune_adjustment[32][4] = {
    {0, 0, 1, 2},  {0, 0, 1, 2},  {0, 0, 1, 2},   {0, 0, 1, 2},   // 0-3
    {0, 1, 2, 2},  {0, 1, 2, 3},  {0, 1, 2, 3},   {0, 1, 2, 3},   // 4-7
    {0, 1, 2, 4},  {0, 1, 3, 4},  {0, 1, 3, 4},   {0, 1, 3, 5},   // 8-11
    {0, 2, 4, 5},  {0, 2, 4, 6},  {0, 2, 4, 6},   {0, 2, 5, 7},   // 12-15
    {0, 2, 5, 8},  {0, 3, 6, 8},  {0, 3, 6, 9},   {0, 3, 7, 10},  // 16-19
    {0, 4, 8, 11}, {0, 4, 8, 12}, {0, 4, 9, 13},  {0, 5, 10, 14}, // 20-23
    {0, 5, 11, 16}, {0, 6, 12, 17}, {0, 6, 13, 19}, {0, 7, 14, 20}, // 24-27
    {0, 8, 16, 22}, {0, 8, 16, 22}, {0, 8, 16, 22}, {0, 8, 16, 22}, // 28-31
};

// DT2 offsets in 1/64 semitone units.
inline constexpr int32_t dt2_delta_table[4] = {0, 384, 500, 608};

// Position of a note code and key fraction on the phase table: the note codes
// run 0-2, 4-6, 8-10, 12-14 for the twelve semitones, so codes 3, 7, 11 and 15
// alias the next semitone and code 15 reaches into the next octave.
constexpr int32_t phase_base_code(uint32_t note_code, uint32_t fraction) {
  return static_cast<int32_t>(((note_code - (note_code >> 2)) << 6) | fraction);
}

// The phase-step rule for one operator. delta is the DT2 offset plus the PM
// offset (1/64 semitones), multiple_x8 is 8 x the x.1 multiple (MUL 0 = 0.5).
uint32_t compute_phase_step(int32_t base_code, int32_t block, int32_t delta,
                            int32_t detune, uint32_t multiple_x8);

// Inputs of the per-sample phase-step pass, pointing into the engine's
// 32-entry operator arrays; operator i belongs to channel i & 7.
struct dyn_step_block {
  uint32_t* steps;
  const int32_t* base_codes;
  const int32_t* blocks;
  const int32_t* dt2_deltas;
  const int32_t* detunes;
  const uint32_t* multiples_x8;
  const int32_t* pm_shift;   // per channel: left shift of the raw PM value, negative = right
  const uint32_t* pm_mask;   // per channel: all ones when PMS is not 0
  int32_t pm;                // raw PM value of the LFO, -127 to 126
  uint32_t count;            // operators, a multiple of 8
};

// Recomputes every step under the current PM value.
using dyn_step_form = void (*)(const dyn_step_block& block);
// The form of that pass this host runs, picked once, for a caller that keeps it.
dyn_step_form dyn_step_clock_form();
void dyn_step_clock_scalar(const dyn_step_block& block);

// phases[i] += steps[i], wrapping at 2^32. Inline, in one form: with a
// fixed count the compiler's vectors do it in a few instructions, where a
// call to a vector form costs more than the adds.
inline void phase_clock(uint32_t* phases, const uint32_t* steps, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) phases[i] += steps[i];
}

#if defined(__aarch64__)
void dyn_step_clock_neon(const dyn_step_block& block);
#elif defined(__x86_64__)
// Need cpu_has_avx2().
void dyn_step_clock_avx2(const dyn_step_block& block);
#endif

}  // namespace fmcore
