// What each routine of the CM-32P control CPU costs, in 4 MHz control-clock
// units (125 per 32 kHz frame). The model charges these instead of running
// the firmware, so its board writes land when the real CPU's would, busy
// MIDI included. Some figures appear split (a pass's 2608 + 46) because the
// firmware spends the two parts at different points.
#pragma once

#include <array>
#include <cstdint>

namespace cm64sim::pcm {

inline constexpr std::array<uint64_t, 49> kPcmCosts = {
    4,      // 0  each main-loop step before a byte or a pass
    136,    // 1  a MIDI byte that completes nothing; a program change dropped by the look-ahead
    2654,   // 2  a pass with no timer tick and no pitch work (2608 + 46)
    32,     // 3  each voice waiting to release at the start of a pass
    816,    // 4  starting a release
    2650,   // 5  a pass that finds timer ticks (2604 + 46)
    50,     // 6  each live voice in the cost of a skipped quiet pass
    4825,   // 7  a pass that runs the pitch pass (4779 + 46)
    162,    // 8  each part with voices in the pitch pass
    954,    // 9  writing one voice's pitch, modulation 0
    1043,   // 10 writing one voice's pitch, modulation on
    1787,   // 11 writing a voice pair's pitches, modulation 0
    1999,   // 12 writing a voice pair's pitches, modulation on
    58,     // 13 each voice pitch computed in the pitch pass
    26,     // 14 the part of a pitch write run with board events held back
    50,     // 15 each voice with a phase in the ramp step
    107,    // 16 one ramp step written
    145,    // 17 each effect-parameter write of a pass that writes more than 4
    162,    // 18 each effect-parameter write of a pass that writes 4 or fewer
    46,     // 19 closing part of every pass
    408,    // 20 note-on message
    76,     // 21 start of a part's note-on
    1993,   // 22 note-on with one layer
    2706,   // 23 note-on with two layers
    1398,   // 24 each stolen voice killed
    1164,   // 25 voice assignment, one voice
    1937,   // 26 voice assignment, two voices
    1932,   // 27 each layer's voice setup
    1842,   // 28 end of a layer's setup: the only layer
    786,    // 29 end of a layer's setup: first of two
    2278,   // 30 end of a layer's setup: second of two
    766,    // 31 note-off message
    434,    // 32 pitch bend; control change other than 7, 10, 11, 121
    383,    // 33 control change 7, 10, 11 or 121
    1198,   // 34 part retarget
    180,    // 35 each voice retargeted
    56450,  // 36 program change, per part on the channel
    120,    // 37 each system exclusive data byte collected
    9988,   // 38 system exclusive message
    154,    // 39 receive interrupt per MIDI byte
    109,    // 40 timer interrupt
    61,     // 41 charged by no routine
    397,    // 42 segment end, voice phase 0
    898,    // 43 segment end, phase 1
    1094,   // 44 segment end, phase 2
    699,    // 45 segment end, phase 3
    427,    // 46 segment end, phase 4
    676,    // 47 segment end, phase 5
    706,    // 48 segment end, phase 6
};

// Indices of kPcmCosts by name, for the routines that charge them.
enum PcmCost : uint8_t {
  kCostStep = 0,
  kCostByte = 1,
  kCostReleaseWaiting = 3,
  kCostReleaseStart = 4,
  kCostQuietVoice = 6,
  kCostPitchPart = 8,
  kCostPitchOne = 9,
  kCostPitchOneModulated = 10,
  kCostPitchPair = 11,
  kCostPitchPairModulated = 12,
  kCostPitchVoice = 13,
  kCostPitchHeld = 14,
  kCostRampVoice = 15,
  kCostRampStep = 16,
  kCostPassWriteMany = 17,
  kCostPassWriteFew = 18,
  kCostPassClose = 19,
  kCostNoteOn = 20,
  kCostPartNoteOn = 21,
  kCostOneLayer = 22,
  kCostTwoLayers = 23,
  kCostSteal = 24,
  kCostAssignOne = 25,
  kCostAssignTwo = 26,
  kCostLayerSetup = 27,
  kCostLayerEndOnly = 28,
  kCostLayerEndFirst = 29,
  kCostLayerEndSecond = 30,
  kCostNoteOff = 31,
  kCostController = 32,
  kCostLevelController = 33,
  kCostRetarget = 34,
  kCostRetargetVoice = 35,
  kCostProgramChange = 36,
  kCostSysexByte = 37,
  kCostSysex = 38,
  kCostReceive = 39,
  kCostTimer = 40,
  kCostSegmentEnd = 42,  // + the voice's phase
};

// The pass body's two parts: what the pass costs before its closing 46.
inline constexpr uint64_t kPassBodyIdle = kPcmCosts[2] - kPcmCosts[kCostPassClose];   // 2608
inline constexpr uint64_t kPassBodyTicks = kPcmCosts[5] - kPcmCosts[kCostPassClose];  // 2604
inline constexpr uint64_t kPassBodyPitch = kPcmCosts[7] - kPcmCosts[kCostPassClose];  // 4779

// Interrupt masks a routine runs under: bit 6 MIDI reception, bit 5 the
// timer, bit 7 board events.
inline constexpr uint16_t kMaskAll = 0x1F0;
inline constexpr uint16_t kMaskNoBoard = 0x170;
inline constexpr uint16_t kMaskMidiOnly = 0x140;

}  // namespace cm64sim::pcm
