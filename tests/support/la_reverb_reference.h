// Test models of the LA reverb: a per-sample interpreter of compiled plans
// (the reference the block renderer must equal bit for bit) and a random
// program generator on top of the reverb-ROM assembler.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "support/cm64_roms.h"
#include "synth/cm64/la/la_reverb.h"

namespace cm64_roms {

// The reverb's run-time state, kept apart from the plans it runs.
struct ReverbState {
  std::vector<float> delay;
  uint32_t position = 0;
  uint8_t quiet = 1;
  uint32_t quietRun = 0;
  uint64_t selector = 0;
};
ReverbState stateOf(const cm64sim::LaReverb& reverb);

// Runs reverb.plans[state.selector] one sample at a time: every tap read
// from memory at the moving base, each node as its terms' sum (first term
// multiplied, then fused in order, a loop's terms last), the same clamps,
// the writes per sample in plan order.
void referenceBlock(const cm64sim::LaReverb& reverb, ReverbState& state, const cm64sim::LaBusFrame* frames,
                    float* outLeft, float* outRight, int count);

// What a random program is built to show.
enum class ReverbShape {
  Compiles,     // long and short taps, lag-1 single and pair loops, close writes
  LongLoop,     // a one-node loop through a tap 2-31 samples back
  TapPair,      // a two-node loop closed by taps both ways
  ThreeLoop,    // a one-sample loop through three nodes
};

// Fills the program of (mode, level, timeHigh) with random steps of `shape`.
void randomReverbProgram(ReverbRom& rom, int mode, int level, int timeHigh, ReverbShape shape, std::mt19937& rng);

}  // namespace cm64_roms
