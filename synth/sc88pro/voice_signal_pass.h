// The signal pass of the batch path: filter and amplifier of four voices
// over a whole block, from the inputs their wave pass recorded. NEON on
// AArch64, a plain loop elsewhere; both equal `VoiceSignal::step` lane by
// lane.
#pragma once

#include <cstdint>

namespace gs88 {

struct SignalLanes {
  alignas(16) int32_t low[4];
  alignas(16) int32_t band[4];
  alignas(16) int32_t output[4];
  alignas(16) int32_t filterType[4];
  alignas(16) int32_t voiceOutput[4];
};

// `inputs` points at frame 0's wave outputs of the first lane; the cutoff,
// resonance and gain rows follow `kindStride` values apart and frames
// `frameStride` apart. Frame t's voice output goes to blocks[lane][t + 1].
void runSignalLanes(SignalLanes& lanes, const int32_t* inputs, int frameStride, int kindStride, int frames,
                    int32_t* const blocks[4]);
// The plain loop, always built, so tests can set the NEON pass against it.
void runSignalLanesPortable(SignalLanes& lanes, const int32_t* inputs, int frameStride, int kindStride,
                            int frames, int32_t* const blocks[4]);
// Whole bundles, one to four: in each, half 1 starts four values after half
// 0 in its `inputs`; `blocks` holds eight per bundle. On x86-64 processors
// with AVX2 all their recursions run side by side (the filter is bound by
// its chain of products, so independent groups fill the core); elsewhere
// `runSignalLanes` per half.
void runSignalBundles(SignalLanes (*halves)[2], int count, const int32_t* const inputs[], int frameStride,
                      int kindStride, int frames, int32_t* const* blocks);

// How many whole bundles `runSignalBundles` best takes at once: four where
// the AVX-512 form runs them side by side, else two (their inputs then stay
// in the nearest cache).
int signalBundlesAtOnce();

#if defined(__x86_64__)
// The vector forms behind `runSignalBundles`, named so tests can hold each
// one to the plain loop on a processor that has it. The AVX-512 form runs
// two bundles to a register, four at once where there are four.
bool signalPassHasAvx2();
bool signalPassHasAvx512();
void runSignalBundlesAvx2(SignalLanes (*halves)[2], int count, const int32_t* const inputs[], int frameStride,
                          int kindStride, int frames, int32_t* const* blocks);
void runSignalBundlesAvx512(SignalLanes (*halves)[2], int count, const int32_t* const inputs[], int frameStride,
                            int kindStride, int frames, int32_t* const* blocks);
#endif

}  // namespace gs88
