// Plays SoundFont samples instead of the wave ROMs' waveforms. For every
// tone the ROM's preset tables use, the SoundFont preset that plays the same
// bank and program gives its zones; their samples are scaled to the loudness
// of the ROM samples they replace, turned into the engine's differential
// form and packed into 1 MiB wave banks after the three ROM banks, and the
// tone's partials are pointed at new sample groups in a copy of the native
// sound-data image. Envelopes, filters and every other tone parameter stay.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "synth/sc55/preset_tables.h"
#include "synth/sc55/sample_bank.h"
#include "synth/sc55/soundfont.h"

namespace sc55 {

using WaveRoms = std::array<std::span<const uint8_t>, 3>;

struct SoundFontWaves {
  std::vector<uint8_t> image;
  std::vector<std::vector<int32_t>> banks;
  uint32_t tonesReplaced = 0;
  uint32_t tonesWithoutZones = 0;  // no preset, or no zone the engine can pitch
  uint32_t tonesNotPlaced = 0;     // a waveform found no room
  uint32_t regionsPlaced = 0;
};

inline constexpr uint32_t kSoundFontBankLimit = 32;

// Nothing, with the reason in `error`, when the image cannot be read, the
// SoundFont has none of the tones or its samples cannot be read.
std::optional<SoundFontWaves> UseSoundFontWaves(std::span<const uint8_t> image, const MelodicPresetTable& melodic,
                                                const RhythmPresetTable& rhythm, const WaveRoms& waveRoms,
                                                const SoundFont& soundFont, const char*& error,
                                                uint32_t bankLimit = kSoundFontBankLimit);

namespace soundfont_detail {

inline constexpr uint32_t kBankSize = 1048576;
inline constexpr uint32_t kFirstBankAddress = 0x1000000;

struct RomWaveform {
  std::vector<int32_t> values;  // the waveform, start to end inclusive
  uint32_t loopOffset;          // loop start - start
};

// The ROM sample's waveform decoded from the chip-order wave ROMs; nothing
// when its addresses leave the ROMs or are out of order.
std::optional<RomWaveform> RomSampleValues(const SampleBank::Sample& sample, const WaveRoms& roms);

class Banks {
 public:
  struct Placement {
    uint32_t address = 0;
    uint32_t lengthMinus1 = 0;
    uint32_t loopLengthMinus1 = 0;
    bool placed = false;
  };

  explicit Banks(uint32_t limit) : m_limit(limit) {}

  // Stores the waveform as differences in the last bank, or a new one.
  // A one-shot waveform gets a fade to zero and a silent loop; a looping
  // one gets differences that make its first pass arrive at the loop start
  // with the loop end's value.
  Placement place(const std::vector<int32_t>& values, uint32_t loop, bool looped);

  // How many values `place` stores for a waveform of `count` values.
  static uint64_t placedCount(uint64_t count, uint32_t loop, bool looped);

  const std::vector<std::vector<int32_t>>& banks() const { return m_banks; }
  std::vector<std::vector<int32_t>> take() { return std::move(m_banks); }

 private:
  std::vector<std::vector<int32_t>> m_banks;
  uint32_t m_fill = 0;
  uint32_t m_limit;
};

// Root mean square of at most 4096 values: the first ones for a one-shot
// waveform, else from the start and round the loop again and again.
double Loudness(const std::vector<int32_t>& values, uint32_t loop, bool looped);

}  // namespace soundfont_detail
}  // namespace sc55
