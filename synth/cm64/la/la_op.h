// The LA ops: every register write the control model makes to the LA32
// chips, the reverb chip and the output level, as one value of a closed set
// of kinds. The variant's index is the kind number.
#pragma once

#include <cstdint>
#include <variant>

namespace cm64sim {

// A ramp segment as the chip latches it: bits 0-7 target, bit 8 down,
// bits 16-22 rate; other bits are ignored.
using RampSeg = uint32_t;

constexpr RampSeg rampSeg(uint8_t target, bool down, uint8_t rate) {
  return RampSeg(target) | RampSeg(down ? 1 : 0) << 8 | RampSeg(rate & 0x7F) << 16;
}

struct SlotMode {
  uint8_t pcm = 0;
  uint8_t interpolate = 0;  // sawtooth on a synthesised slot
  uint8_t ring = 0;
  uint8_t bus = 0;
  uint8_t pan = 0;
};

// The chip's packed form: bit 7 PCM, bit 6 interpolate/sawtooth, bit 5
// ring, bits 3-4 bus, bits 0-2 pan.
constexpr uint8_t packMode(const SlotMode& m) {
  return uint8_t((m.pcm & 1) << 7 | (m.interpolate & 1) << 6 | (m.ring & 1) << 5 |
                 (m.bus & 3) << 3 | (m.pan & 7));
}

struct RampA { uint8_t slot = 0; RampSeg seg = 0; };
struct RampB { uint8_t slot = 0; RampSeg seg = 0; };
struct SynthShape { uint8_t slot = 0, shapeA = 0, shapeB = 0; };
struct PcmPages { uint8_t slot = 0, shapeA = 0, shapeB = 0; };
struct Pitch { uint8_t slot = 0; uint16_t pitch = 0; };
struct SynthMode { uint8_t slot = 0; SlotMode mode; uint8_t resonance = 0, resonanceDecay = 0; };
struct PcmMode { uint8_t slot = 0; SlotMode mode; uint8_t windowA = 0, windowB = 0; };
struct GroupWord { uint8_t group = 0, index = 0; uint16_t value = 0; };
struct ControlByte { uint8_t index = 0, value = 0; };
struct ReverbParams { uint8_t mode = 0, time = 0, level = 0; };
struct PwmDuty { uint8_t duty = 0; };

using LaOp = std::variant<RampA, RampB, SynthShape, PcmPages, Pitch, SynthMode, PcmMode,
                          GroupWord, ControlByte, ReverbParams, PwmDuty>;

}  // namespace cm64sim
