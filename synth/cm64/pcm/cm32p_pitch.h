// CM-32P voice pitch in 1/256 semitone above the lowest pitch of the
// sample players' frequency table: the note-on pitch of one or two voices
// and the pitch each timer pass recomputes with bend and vibrato.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "synth/cm64/pcm/program_rom.h"

namespace cm64sim::pcm {

inline constexpr int kHighestPitch = 4868;
inline constexpr int kOctave = 3072;

struct LfoVoice {
  uint16_t modFade = 0xFFFF;  // modulation vibrato fade-in countdown; FFFFh not started
  int16_t lfoRise = -1;       // -1 not started; bit 14 set in the delay; else the rise left
};

// Patch bytes 13-17: LFO delay, rise, depth, modulation fade time and depth.
using LfoParams = std::array<uint8_t, 5>;

struct PitchVoice {
  uint8_t rootKey = 0;
  uint8_t sampleTune = 0;  // descriptor byte 9 − 64, as a byte
  uint8_t loopFine = 0;    // descriptor byte 7 − 64, as a byte
  int8_t detune = 0;       // −1, 0 or +1
};

struct NotePitches {
  int count = 0;
  std::array<int16_t, 2> pitch{};
  std::array<int16_t, 2> base{};
  std::array<int, 2> octave{};  // semitones the voice was taken down
};

// Tuning table entry (16-bit at 8768h + 2i).
int16_t tuning(const ProgramRom& rom, uint8_t index);
// LFO rate table entry (16-bit at 919Ch + 2i).
uint16_t lfoRate(const ProgramRom& rom, uint8_t index);
// The sample players' frequency word of a pitch.
uint16_t frequencyWord(const ProgramRom& rom, int pitch);
// A part's bend wheel as a pitch offset: full travel is the range in
// semitones.
int bendTerm(uint16_t bend, uint8_t range);

NotePitches notePitches(const ProgramRom& rom, std::span<const PitchVoice> voices, uint8_t key, uint8_t master,
                        uint8_t fine, int amount, std::optional<uint8_t> shift, int bend);

int16_t tickPitch(const ProgramRom& rom, LfoVoice& voice, int16_t lfoOutput, uint8_t modulation, int bend,
                  int16_t base, bool rhythm, int8_t detune, uint8_t master, uint8_t fine, uint8_t keyShift,
                  uint8_t detuneSelector, const LfoParams& params, uint8_t ticks);

}  // namespace cm64sim::pcm
