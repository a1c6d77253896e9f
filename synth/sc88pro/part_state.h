// The per-part and per-module records of the SC-88Pro control layer: what
// the synth's MIDI and GS handling writes and the note and voice code reads.
// Every value is the GS parameter's raw byte (centred values on 64) unless
// said otherwise, so the GS map can store what it receives.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "synth/sc88pro/sound_records.h"

namespace gs88 {

// The eleven controller destinations, in the order of a part's control sums
// and of every sensitivity row.
enum class ControlDestination : int {
  Pitch = 0,
  TvfCutoff = 1,
  Amplitude = 2,
  Lfo1Rate = 3,
  Lfo1PitchDepth = 4,
  Lfo1TvfDepth = 5,
  Lfo1TvaDepth = 6,
  Lfo2Rate = 7,
  Lfo2PitchDepth = 8,
  Lfo2TvfDepth = 9,
  Lfo2TvaDepth = 10,
};
inline constexpr int kControlDestinations = 11;

// Signed destinations are centred on 64; the others are depths from 0.
constexpr bool isSignedDestination(int index) { return index <= 3 || index == 7; }

// The six controller sources of the sensitivity rows, in GS block order.
enum class ControlSource : int { Modulation = 0, PitchBend, ChannelPressure, PolyPressure, Cc1, Cc2 };
inline constexpr int kControlSources = 6;

// One module's system parameters (six bytes, as the GS map lays them out).
struct SystemParams {
  uint16_t masterTune = 0x0400;  // 0x0400 = no detune
  uint8_t masterVolume = 0;
  uint8_t masterKeyShift = 64;
  uint8_t masterPan = 64;
  uint8_t spare = 0;
};
static_assert(sizeof(SystemParams) == 6);

// The tone-modify values, one set written by the part parameters and NRPN,
// a second by the part extension parameters; each centred on 64.
enum ToneModify : int {
  kVibratoRate = 0,
  kVibratoDepth,
  kCutoff,
  kResonance,
  kAttackTime,
  kDecayTime,
  kReleaseTime,
  kVibratoDelay,
  kToneModifyCount
};

enum class AssignMode : int { Single = 0, LimitedMulti = 1, FullMulti = 2 };

struct PartParams {
  // Bits 0-1 the assign mode (0 SINGLE, 1 LIMITED-MULTI, 2 and 3
  // FULL-MULTI), bits 4-6 the rhythm bits (30h drum map 1, 50h map 2),
  // bit 7 the poly flag.
  uint8_t modeByte = 0x82;
  uint8_t level = 100;
  uint8_t secondLevel = 127;
  uint8_t pan = 64;  // 0 = random
  uint8_t reverbSend = 40;
  uint8_t chorusSend = 0;
  uint8_t delaySend = 0;
  uint8_t keyShift = 64;
  uint8_t pitchOffsetFine = 128;  // Hz offset, 8..248
  uint8_t velocitySenseDepth = 64;
  uint8_t velocitySenseOffset = 64;
  std::array<std::array<uint8_t, kToneModifyCount>, 2> toneModify = {
      {{64, 64, 64, 64, 64, 64, 64, 64}, {64, 64, 64, 64, 64, 64, 64, 64}}};
  std::array<uint8_t, 2> keyOnDelay = {64, 64};
  // Bits 0-6 the value centred on 64; bit 7 doubles the step.
  std::array<uint8_t, 12> scaleTuning = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};
  // Rows by ControlSource, one byte per destination.
  std::array<std::array<uint8_t, kControlDestinations>, kControlSources> sensitivity = {{
      {64, 64, 64, 64, 0, 0, 0, 64, 0, 0, 0},
      {66, 64, 64, 64, 0, 0, 0, 64, 0, 0, 0},
      {64, 64, 64, 64, 0, 0, 0, 64, 0, 0, 0},
      {64, 64, 64, 64, 0, 0, 0, 64, 0, 0, 0},
      {64, 64, 64, 64, 0, 0, 0, 64, 0, 0, 0},
      {64, 64, 64, 64, 0, 0, 0, 64, 0, 0, 0},
  }};
  // The fine-tune word's halves as the GS map keeps them: (word >> 7) - 64
  // and word & 7Fh; the controller state holds the word itself.
  int8_t fineTuneHigh = 0;
  uint8_t fineTuneLow = 0;
  uint8_t outputAssign = 0;  // 0..3
  bool insertionAssign = false;
  bool eqSwitch = false;

  AssignMode assignMode() const {
    int mode = modeByte & 3;
    return mode == 0 ? AssignMode::Single : mode == 1 ? AssignMode::LimitedMulti : AssignMode::FullMulti;
  }
};

struct PartControllerState {
  uint16_t pitchBend = 8192;
  uint8_t modulation = 0;
  uint8_t channelPressure = 0;
  uint8_t cc1 = 0;
  uint8_t cc2 = 0;
  std::array<uint8_t, 128> polyPressure{};
  uint8_t expression = 127;
  uint8_t portamentoTime = 0;  // 0 = off
  uint8_t hold = 0;
  uint8_t soft = 0;
  uint16_t fineTune = 8192;
  int8_t coarseTune = 0;  // semitones, -24..24
};

struct PartState {
  PartParams params;
  PartControllerState controllers;

  bool drumPart = false;
  std::optional<Tone> tone;
  int32_t toneId = 0;
  // The drum map the part plays: one of the synth's work areas, which drum
  // setup and the drum NRPNs edit in place.
  const DrumSet* drumSet = nullptr;

  bool holdOn = false;
  bool sostenutoOn = false;
  std::bitset<128> sostenutoKeys;
  bool portamentoOn = false;
  bool mono = false;
  std::bitset<128> heldKeys;
  uint8_t lastKey = 255;
  uint8_t lastVelocity = 0;

  // Slot numbers of the part's notes, oldest first.
  std::vector<uint8_t> slots;

  std::array<int16_t, kControlDestinations> controlSums{};
  // Poly pressure may contribute to the destination; a zero sensitivity
  // clears the flag until the synth sets it again.
  std::array<bool, kControlDestinations> polyPressureFlags{};

  uint8_t smoothedChorus = 0;
  uint8_t smoothedDelay = 0;
};

// The part's velocity after its velocity sense depth and offset, 1..127.
int effectiveVelocity(int velocity, const PartParams& params);

}  // namespace gs88
