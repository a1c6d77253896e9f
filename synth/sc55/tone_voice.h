// One voice of the SC-55's tone-generator chip: it walks a bank of
// differential PCM, integrates the differences it passes, interpolates
// between them, runs the result through a resonant state-variable filter and
// two amplitude ramps, and contributes to four buses. Every value is a 20-bit
// two's-complement integer and the wraps are the chip's; the arithmetic is
// done in unsigned or wider types and truncated, so the bits are exact and
// no signed overflow happens.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/sc55/ramp_control.h"

namespace sc55::tone {

inline constexpr uint32_t kBankSamples = 1u << 20;
inline constexpr uint32_t kAddressMask = kBankSamples - 1;

// Banks 0-2 are the three wave ROMs, banks 3 and up SoundFont banks; each
// holds exactly kBankSamples differences.
using DecodedWaves = std::vector<std::vector<int32_t>>;

// A voice without a bank reads this one sample with address mask 0.
inline constexpr int32_t kSilentSample = 0;

// One sample of a chip-order wave ROM: the byte scaled by its 4-bit
// exponent (10 is full scale; 11-15 wrap round to the smallest scales).
int32_t DecodeWaveSample(int8_t byte, uint8_t exponent);
// A whole ROM as a bank; the first 32 KiB double as the exponent table
// (two nibbles per 32-sample run), and samples past the ROM's end are 0.
std::vector<int32_t> DecodeWaveRom(std::span<const uint8_t> rom);

// The 4-point interpolator's weights for the phase's top 7 bits: a blend of
// a cubic B-spline (0.8) and a normalised Gaussian (0.2), in 1/4096.
struct InterpolationWeights {
  int32_t w0, w1, w2;
};
using Interpolation = std::array<InterpolationWeights, 128>;
// Built once, on first use; read-only afterwards.
const Interpolation& interpolation();

inline int32_t wrap20(int64_t x) { return int32_t(uint32_t(uint64_t(x)) << 12) >> 12; }

struct Voice {
  const int32_t* samples = &kSilentSample;
  uint64_t addressMask = 0;
  uint32_t address = 0;
  uint32_t loopAddress = 0;
  uint32_t endAddress = 0;
  uint8_t pingPong = 0;
  uint8_t reverse = 0;
  uint8_t backward = 0;  // ping-pong walk currently against the play direction
  uint16_t phase = 0;    // 14 fractional bits
  uint8_t pitchSlot = 0;
  int32_t accumulator = 0;
  int32_t lowpass = 0;
  int32_t bandpass = 0;
  int32_t resonance = 0;
  uint8_t highpassOut = 0;
  std::array<Ramp, 3> ramps{};
  std::array<int32_t, 4> gains{};
  uint8_t started = 0;
  uint8_t reportLoop = 0;
  uint8_t loopReported = 0;
  uint64_t installFrame = 0;

  bool operator==(const Voice&) const = default;
};

struct VoiceFrameOutput {
  std::array<int32_t, 4> buses;
  bool loop;  // the address has reached the loop address and a report is wanted
};

// One frame of a started voice: the reference every faster path must equal.
VoiceFrameOutput renderVoiceFrame(Voice& voice, uint16_t pitch, uint16_t clock);

// Frames first..n-1 of a block, each added to the buses (32-bit wrapping)
// at its frame; returns the first frame with a loop report, or -1.
using Buses = std::array<std::array<int32_t, 128>, 4>;
int32_t renderVoiceFrames(Voice& voice, uint16_t pitch, const uint16_t* clocks, uint32_t first, uint32_t n,
                          Buses& buses);

}  // namespace sc55::tone
