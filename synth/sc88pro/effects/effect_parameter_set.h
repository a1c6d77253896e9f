// The register set of the system effects: every coefficient, tap position
// and level target the effect processor reads. The processor owns none of
// these; the effect parameters are their only writer and change them only
// through timed steps, so a value here is always one the signal path may use.
#pragma once

#include <array>
#include <cstdint>

#include "synth/sc88pro/stereo_word.h"

namespace gs88 {

// Number of one of the 15 lines of a module's delay memory.
using WritePoint = uint8_t;

// Reads the word written `length` frames ago on `line`.
struct LineTap {
  WritePoint line = 0;
  int32_t length = 0;
  friend bool operator==(const LineTap&, const LineTap&) = default;
};

// What one processFrame call hands back: the four output words (24-bit) and
// the word the insertion effect receives next.
struct EffectOutput {
  int32_t mainLeft = 0;
  int32_t mainRight = 0;
  int32_t out2Left = 0;
  int32_t out2Right = 0;
  StereoWord insertionSend;
  friend bool operator==(const EffectOutput&, const EffectOutput&) = default;
};

// A DC-blocking high-pass followed by a one-pole low-pass.
struct InputFilterParameters {
  int32_t dcBlockGain = 8176;
  int32_t dcBlockFeedback = -32;
  int32_t lowpassGain = 8192;
  int32_t lowpassFeedback = 0;
  friend bool operator==(const InputFilterParameters&, const InputFilterParameters&) = default;
};

struct AllpassParameters {
  int32_t feedbackGain = 0;
  int32_t feedforwardGain = 0;
  LineTap tap;
  friend bool operator==(const AllpassParameters&, const AllpassParameters&) = default;
};

struct ReverbLoopParameters {
  int32_t dampingInputGain = 0;
  int32_t dampingFeedback = 0;
  LineTap inputTap;
  int32_t firstAllpassFeedback = 0;
  int32_t firstAllpassFeedforward = 0;
  LineTap firstAllpassTap;
  LineTap secondAllpassInputTap;
  int32_t secondAllpassFeedback = 0;
  int32_t secondAllpassFeedforward = 0;
  LineTap secondAllpassTap;
  int32_t secondAllpassDelayedGain = 8192;
  friend bool operator==(const ReverbLoopParameters&, const ReverbLoopParameters&) = default;
};

struct ReverbParameters {
  int32_t sendGain = -131072;
  int32_t chorusGain = 8192;
  int32_t insertionGain = 0;
  int32_t delayGain = 8192;
  InputFilterParameters inputFilter;
  LineTap preDelayTap;
  std::array<AllpassParameters, 4> allpasses{};
  ReverbLoopParameters firstLoop;
  ReverbLoopParameters secondLoop;
  std::array<LineTap, 4> leftTaps{};
  std::array<LineTap, 4> rightTaps{};
  std::array<int32_t, 4> leftTapGains{8192, 8192, 8192, 8192};
  std::array<int32_t, 4> rightTapGains{8192, 8192, 8192, 8192};
  friend bool operator==(const ReverbParameters&, const ReverbParameters&) = default;
};

// The first depth and centre drive the tap heard on the right; the left
// tap also feeds back.
struct ChorusParameters {
  int32_t sendGain = -131072;
  int32_t voiceSendLevel = 8192;
  int32_t insertionGain = 0;
  std::array<int32_t, 32> partLevels{};
  InputFilterParameters inputFilter;
  int32_t feedback = 0;
  int32_t rightDepth = 0;
  int32_t leftDepth = 0;
  int32_t rightCenter = 0;  // samples x 4096
  int32_t leftCenter = 0;   // samples x 4096
  int32_t lfoRate = 0;      // per-frame increment of a 24-bit phase
  int32_t leftPhaseOffset = 0x800000;
  friend bool operator==(const ChorusParameters&, const ChorusParameters&) = default;
};

struct DelayParameters {
  int32_t sendGain = -131072;
  int32_t voiceSendLevel = 8192;
  int32_t insertionGain = 0;
  std::array<int32_t, 32> partLevels{};
  InputFilterParameters inputFilter;
  int32_t feedback = 0;
  LineTap leftTap{14, 0};
  LineTap centerTap{14, 0};
  LineTap rightTap{14, 0};
  int32_t leftTapToLeft = 0;
  int32_t centerTapToLeft = 0;
  int32_t centerTapToRight = 0;
  int32_t rightTapToRight = 0;
  bool clearing = false;
  friend bool operator==(const DelayParameters&, const DelayParameters&) = default;
};

// One output side: the two equaliser sections and the final mix.
struct MainSideParameters {
  int32_t insertionToEqGain = 0;
  int32_t dryGain = -131072;
  int32_t eqLowGain = 8192;
  int32_t eqLowPreviousGain = 0;
  int32_t eqLowFeedback = 0;
  int32_t eqHighGain = 8192;
  int32_t eqHighPreviousGain = 0;
  int32_t eqHighFeedback = 0;
  int32_t directGain = -131072;
  int32_t reverbReturn = 8192;
  int32_t insertionDirectGain = 0;
  int32_t outputOffset = 32;
  friend bool operator==(const MainSideParameters&, const MainSideParameters&) = default;
};

struct Out2Parameters {
  int32_t leftGain = -131072;
  int32_t rightGain = -131072;
  int32_t leftOffset = 32;
  int32_t rightOffset = 32;
  friend bool operator==(const Out2Parameters&, const Out2Parameters&) = default;
};

struct InsertionParameters {
  int32_t sendLeftGain = -131072;
  int32_t sendRightGain = -131072;
  int32_t sendLeftLevel = 32768;
  int32_t sendRightLevel = 32768;
  int32_t sendOffset = 32;
  int32_t returnLeftGain = -131072;
  int32_t returnRightGain = -131072;
  int32_t returnLeftToEffects = 16384;
  int32_t returnRightToEffects = 16384;
  friend bool operator==(const InsertionParameters&, const InsertionParameters&) = default;
};

// Level target codes: the slot's level ramps toward code x 64; -512 holds.
inline constexpr int16_t kHoldLevelCode = -512;
inline constexpr std::array<int16_t, 12> kPowerOnLevelTargetCodes{
    256, 32, 256, 225, 256, 256, 256, 0, 0, 256, 256, 0};

struct EffectParameterSet {
  InsertionParameters insertion;
  ReverbParameters reverb;
  ChorusParameters chorus;
  DelayParameters delay;
  MainSideParameters mainLeft;
  MainSideParameters mainRight;
  Out2Parameters out2;
  std::array<int16_t, 12> levelTargets = kPowerOnLevelTargetCodes;
  bool doubleModule = false;
  // Read only in the double-module layout.
  ReverbParameters moduleBReverb;
  ChorusParameters moduleBChorus;
  int32_t moduleBDryLeftGain = -131072;
  int32_t moduleBDryRightGain = -131072;
  std::array<int16_t, 12> moduleBLevelTargets = kPowerOnLevelTargetCodes;
  int32_t moduleBToMainLeft = 8192;
  int32_t moduleBToMainRight = 8192;
  int32_t moduleBToOut2Left = 0;
  int32_t moduleBToOut2Right = 0;
  int32_t insertionToMainLeft = 32768;
  int32_t insertionToMainRight = 32768;
  int16_t moduleBMasterLevelTarget = 256;
};

}  // namespace gs88
