// The SC-55's second envelope, which moves a partial's filter cutoff: an
// attack to E0, segments to E1-E3, a sustain and a release to E4, each
// update handing the filter control its value and how many ticks the
// filter ramp has to reach it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "synth/sc55/filter_control.h"
#include "synth/sc55/sound_data.h"

namespace sc55 {

// Filter types 0 and 1 give the low-pass and high-pass outputs; 2 or more
// prepares no envelope at all, and the high-pass output of a filter left at
// cutoff 0 passes the signal unchanged. The mode word's high byte is the
// voice's update flags in the tone generator.
struct FilterMode {
  uint16_t modeWord = 0x0301;
  bool hasEnvelope = false;
  uint8_t resonance = 64;  // only meaningful without an envelope
};
FilterMode PrepareFilterMode(uint8_t filterType);

enum class SecondEnvelopeInterval : uint8_t { kAttack = 0, kDecay = 1, kRelease = 2 };

struct SecondEnvelopeTiming {
  uint16_t keyFactor1 = 256, keyFactor2 = 256;
  uint16_t velocityFactor1 = 256, velocityFactor2 = 256;
  std::array<uint8_t, 3> offsets = {64, 64, 64};  // the part's attack, decay and release time offsets
  uint8_t attackOffsetEnabled = 0;                 // partial byte 8 bit 4

  // The scaled duration of a time byte; none when it or its offset is out
  // of range.
  std::optional<uint16_t> duration(uint8_t timeByte, SecondEnvelopeInterval interval,
                                   const std::array<uint16_t, 128>& timeTable) const;
};

// Key and velocity factors from the partial record; none when a
// sensitivity or curve index is out of range. The offsets are the caller's.
std::optional<SecondEnvelopeTiming> PrepareSecondEnvelopeTiming(const uint8_t* partial, uint8_t key, uint8_t velocity,
                                                                const SecondEnvelopeTimingKeyCurves& curves,
                                                                const std::array<uint16_t, 256>& factorTable);

struct SecondEnvelopeReleaseState {
  uint16_t stage = 0;  // even 0..22
  uint16_t progress = 0;
  uint16_t carry = 0;
  uint8_t timeByte = 0;
  uint8_t releaseTimeByte = 0;
  int16_t value = 0;
  int16_t startValue = 0;
  int16_t targetValue = 0;
  int16_t releaseTarget = 0;
  uint8_t ticksToTarget = 0;  // 0..8
  std::array<uint8_t, 3> stageTimes{};    // T2, T3, T4
  std::array<int16_t, 3> stageTargets{};  // E1, E2, E3

  // 0 fail, 1 unchanged, 2 new value. Stage 0 resets the filter's current
  // cutoff.
  int advance(bool hold, uint16_t ticks, const SecondEnvelopeTiming& timing,
              const std::array<uint16_t, 128>& timeTable, uint16_t& currentCutoff);

  // Note-off once the amplitude envelope has started.
  void release();
};

// The key-follow base of the envelope: where the key puts the cutoff before
// any envelope level, saturated to 16 signed bits.
int16_t SecondEnvelopeKeyFollowBase(const uint8_t* partial, uint8_t key,
                                    const SecondEnvelopePreparationTables& tables);
// How the velocity scales the envelope depth, signed (0x7FFF = full).
int16_t SecondEnvelopeDepthFactor(const uint8_t* partial, uint8_t velocity, const SecondEnvelopeTargetTables& tables);
// Fills the levels E0-E4 around the base and the five time bytes.
void InstallSecondEnvelopeTargets(SecondEnvelopeReleaseState& state, const uint8_t* partial, int16_t base,
                                  int16_t depthFactor, const SecondEnvelopeTargetTables& tables,
                                  const std::array<uint8_t, 256>& levelTable);

struct FilterVoiceInputs {
  SecondEnvelopeOutputInputs output;
  uint8_t resonance = 0;
  uint8_t resonanceOffset = 64;
  uint8_t resonanceLimit = 127;
};

// One control-rate step of envelope and filter; both states change only
// when every part succeeded. 0 fail, 1 unchanged, 2 advanced.
int AdvanceSecondEnvelope(SecondEnvelopeReleaseState& release, SecondEnvelopePcmState& pcm, bool hold, uint16_t ticks,
                          const SecondEnvelopeTiming& timing, const std::array<uint16_t, 128>& timeTable,
                          const FilterVoiceInputs& inputs, const SecondEnvelopePcmTables& tables);

struct FirstFilterRamp {
  uint16_t controlWord = 0;
  uint16_t cutoff = 0;  // after the immediate jump to the start value
};

// Jumps the filter to the start value at once, takes the first attack step
// and returns the note's first filter ramp; none (states untouched) when a
// step fails.
std::optional<FirstFilterRamp> InitializeSecondEnvelope(SecondEnvelopeReleaseState& release,
                                                        SecondEnvelopePcmState& pcm, const SecondEnvelopeTiming& timing,
                                                        const std::array<uint16_t, 128>& timeTable,
                                                        const FilterVoiceInputs& inputs,
                                                        const SecondEnvelopePcmTables& tables);

}  // namespace sc55
