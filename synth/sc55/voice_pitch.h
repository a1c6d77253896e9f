// The pitch of an SC-55 partial voice, in 1/1000 semitone (60000 = key 60,
// sums modulo 2^24): the partial's key follow and scale tuning at note start,
// the pitch envelope, portamento glide and modulation at control rate, and
// the 16-bit pitch word the tone generator plays (16384 = one sample a frame).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "synth/sc55/sound_data.h"

namespace sc55 {

struct PartialPitch {
  uint8_t note = 0;
  uint16_t fine = 0;  // 0..1000 pitch units
  bool valid = false;

  // note in bits 0-7, fine in bits 16-31, valid in bit 32
  uint64_t packed() const { return uint64_t(note) | uint64_t(fine) << 16 | uint64_t(valid) << 32; }
};

// `partial` is the 92-byte partial record; scale tuning is 64 = 0 cents.
PartialPitch PreparePartialPitch(uint8_t key, uint8_t followKey, uint8_t scaleNote, const uint8_t* partial,
                                 const std::array<uint8_t, 12>& scaleTuning);

struct PartPitchInputs {
  uint8_t key = 60;
  uint16_t fine = 0;  // the partial pitch
  uint8_t rootKey = 60;
  uint16_t rootFine = 0;
  uint16_t loopTuning = 0;
  uint8_t pitchTableIndex = 0;  // patch byte 19; 0 = none
  uint8_t fineTune = 64;        // partial byte 11
  uint8_t randomDepth = 0;      // partial byte 12
  uint8_t flags = 0;            // kNewNote, kKeepPortamentoBase
  uint8_t sourceKey = 255;      // portamento source key, 255 = none

  static constexpr uint8_t kNewNote = 1 << 5;
  static constexpr uint8_t kKeepPortamentoBase = 1 << 7;
};

// A voice's pitch before envelope and modulation, kept between the notes of
// a part so that portamento knows where it glides from.
struct PreparedPartPitch {
  uint32_t notePitch = 0;
  uint32_t referencePitch = 0;
  uint32_t loopReference = 0;  // the reference once the sample plays its loop
  uint8_t randomByte = 0;
  uint32_t portamentoBase = 0;
  uint32_t glideOffset = 0;  // 24-bit two's complement

  // `noise` is the tone generator's noise value for the random pitch. False
  // when a per-key table is asked for and missing or out of range.
  bool prepare(const PartPitchInputs& in, const PartPitchTables* tables, uint16_t noise);
};

// Pitch differences to tone-generator steps: one octave of coarse values
// (one per 256 pitch units) refined by 256 fine factors; below the octave
// each further octave halves the step.
class PitchConversion {
 public:
  PitchConversion();
  // x relative to the octave that plays at 32768; negative x go down, x
  // above 11999 keep doubling (at most 16 octaves, then all ones).
  uint32_t convert(int32_t x) const;

 private:
  std::array<uint16_t, 47> m_coarse{};
  std::array<uint32_t, 256> m_fine{};
};

struct PitchModulationInputs {
  int16_t pitchControl = 0;  // destination 0
  int16_t lfo1Depth = 0;
  int16_t lfo1DepthControl = 0;  // destination 4
  int16_t lfo1Value = 0;
  int16_t lfo2Depth = 0;
  int16_t lfo2DepthControl = 0;  // destination 8
  int16_t lfo2Value = 0;
  int16_t masterTune = 1024;  // biased by 1024
  int16_t fineTune = 0;
};

uint32_t PrepareModulatedPitch(uint32_t envelopePitch, const PitchModulationInputs& in);

struct PitchEnvelopeKeyScales {
  uint16_t factor1 = 256;  // T1-T4
  uint16_t factor2 = 256;  // T5
};

// The two time key factors from partial bytes 30-33; none when a
// sensitivity is outside 44..84 or the second curve index above 15.
std::optional<PitchEnvelopeKeyScales> PreparePitchEnvelopeKeyScales(const uint8_t* partial, uint8_t key,
                                                                    const PitchEnvelopeKeyCurves& curves,
                                                                    const std::array<uint16_t, 256>& factorTable);

struct PitchEnvelopeTiming {
  PitchEnvelopeKeyScales keyScales;
  uint16_t velocityFactor = 256;
  std::array<uint16_t, 5> rates{};  // progress per tick of T1-T5; 0xFFFF ends a segment at once
};

std::optional<PitchEnvelopeTiming> PreparePitchEnvelopeTiming(const uint8_t* partial, uint8_t key, uint8_t velocity,
                                                              const PitchEnvelopeKeyCurves& curves,
                                                              const std::array<uint16_t, 256>& factorTable,
                                                              const std::array<uint16_t, 128>& timeTable);

struct PitchEnvelopeTargets {
  uint16_t depth = 0;
  std::array<uint32_t, 5> pitches{};  // P0 (initial), P1-P4
  uint8_t firstDirection = 0;         // 2 when the first segment falls
};

// The envelope's pitches around the note pitch, scaled by the depth (and
// velocity), with the note's random byte moving P0.
PitchEnvelopeTargets PreparePitchEnvelopeTargets(uint32_t notePitch, const uint8_t* partial, uint8_t velocity,
                                                 uint8_t randomByte, const PitchEnvelopeDepthTables& depthTables,
                                                 const std::array<uint8_t, 256>& levelTable);

// One segment of the pitch envelope, with leftover ticks carried into the
// next segment.
struct PitchEnvelopeRunner {
  uint16_t stage = 0;  // even 0..22
  uint16_t progress = 0;
  uint16_t carry = 0;
  uint32_t start = 0;
  uint32_t target = 0;
  uint16_t rate = 0;
  uint8_t direction = 0;  // 2 when the target is below the start
  std::array<uint32_t, 3> stageTargets{};  // stages 4, 6, 8: P2, P3, the note pitch
  std::array<uint16_t, 3> stageRates{};
  uint32_t releaseTarget = 0;
  uint16_t releaseRate = 0;
  uint32_t envelopePitch = 0;

  // A new runner at the first segment, P0 to P1.
  static PitchEnvelopeRunner begin(uint32_t notePitch, const PitchEnvelopeTargets& targets,
                                   const std::array<uint16_t, 5>& rates);

  // A legato or mono retrigger keeps the running runner and gives it the
  // new note's targets and rates.
  void installTargets(uint32_t notePitch, const PitchEnvelopeTargets& targets, const std::array<uint16_t, 5>& rates);

  // 0 fail, 1 unchanged, 2 new envelope pitch.
  int advance(uint16_t ticks);
  // Rebuilds the current stage's segment from the installed targets, then
  // steps or holds; no stage change.
  int retarget(uint16_t ticks);
  // The segment step alone: progress by (ticks + carry) x rate.
  void step(uint16_t ticks);
};

// Moves a glide offset (24-bit two's complement) toward 0 by step x ticks,
// never past it.
uint32_t AdvanceGlide(uint32_t glideOffset, uint32_t step, uint16_t ticks);

struct VoicePitch {
  uint32_t currentPitch = 0;
  uint8_t lastOffsetByte = 0;  // 0 = none cached yet
  int16_t cachedOffset = 0;

  // The pitch word for the modulated pitch plus the glide offset against the
  // reference pitch, with the frequency offset (byte 128 = none) that does
  // not follow the pitch; that offset is recomputed only when the byte
  // changes.
  uint16_t advance(uint32_t modulatedPitch, uint32_t glideOffset, uint32_t referencePitch, uint8_t offsetByte,
                   const PitchConversion& conversion);
};

// The whole control-rate pitch of a voice: envelope, glide, modulation and
// the pitch word.
struct VoicePitchRunner {
  PitchEnvelopeRunner envelope;
  VoicePitch pitch;
  uint32_t glideOffset = 0;  // 24-bit two's complement
  uint16_t pitchWord = 0;

  // Portamento time: an index of the step table; bit 7 set means no glide,
  // and a glide still pending then fails the voice. 0 fail, 2 done.
  int initialize(const PitchModulationInputs& in, uint8_t portamentoTime, const std::array<uint16_t, 128>& stepTable,
                 uint32_t referencePitch, uint8_t offsetByte, const PitchConversion& conversion);
  // 0 fail, 1 unchanged (the envelope is idle), 2 new pitch word.
  int advance(uint16_t ticks, bool retarget, const PitchModulationInputs& in, uint8_t portamentoTime,
              const std::array<uint16_t, 128>& stepTable, uint32_t referencePitch, uint8_t offsetByte,
              const PitchConversion& conversion);

 private:
  bool glide(uint16_t ticks, uint8_t portamentoTime, const std::array<uint16_t, 128>& stepTable);
};

}  // namespace sc55
