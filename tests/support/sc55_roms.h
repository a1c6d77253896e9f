// Synthetic SC-55 v1.21 dumps for the SC-55 tests, made from a seed. The
// program-ROM pair carries everything the native sound data is built from,
// each piece at the place the unit keeps it: 386 patch records with
// printable names and neutral partials, 244 sample groups that cover every
// key, 992 sample descriptors, the 32 KiB ROM's tables and the 256 KiB ROM's
// curve pointers (the rest is seeded noise). The wave ROMs are made in the
// order the tone-generator chip sees and scrambled into dump order.
//
// Several table sources overlap in the ROMs, so the tables the import must
// produce are read back from the planted bytes by `expected_content`, a
// reading written from the ROM layout rather than taken from the import.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "synth/sc55/preset_tables.h"
#include "synth/sc55/rom_identity.h"
#include "synth/sc55/sample_bank.h"
#include "synth/sc55/sc55.h"
#include "synth/sc55/sound_data.h"
#include "synth/sc55/sound_data_import.h"
#include "synth/sc55/tone_generator.h"

namespace sc55_roms {

using Bytes = std::vector<uint8_t>;

inline constexpr int kGroups = 244;
inline constexpr int kSamples = 992;
inline constexpr size_t kImageSize = 184480;

// A 216-byte patch record: the name padded with blanks, common bytes and
// partial bytes 64 (every sensitivity centred), the two partials' group
// numbers (FFFFh: not in use).
Bytes patch_record(const std::string& name, uint16_t first_group, uint16_t second_group);

struct RomPair {
  Bytes rom32;
  Bytes rom256;
  // What was planted, in ascending number order.
  std::vector<sc55::SampleBank::Group> groups;
  std::vector<sc55::SampleBank::Sample> samples;
};

RomPair make_rom_pair(uint32_t seed);
// The same pair made playable: every partial sounds for velocities 1..127
// at full level with an instant attack, a sustain and a short release, key
// follow 1.0, no filter, no pitch envelope and no LFO depth; every sample
// has level 100, root key 60 and a neutral loop tuning, and its start lies
// in the wave ROM its bank bits name. The rate and level tables rise
// evenly, the key-scale factors are neutral, and the pan table runs from 0
// to 127. Keys 125, 126 and 127 of every tone play tone 0 on key 60,
// nothing, and tone 1 on key 72. The effects tables are
// `playable_effects_tables()`. Names, groups and zones are those of
// `make_rom_pair(seed)`.
RomPair make_playable_rom_pair(uint32_t seed);

// The tables the MIDI player copies from the 256 KiB ROM, planted by
// `make_rom_pair` at their ROM places.
//
// System defaults: master tune 0400h, volume 127, key shift and pan 40h,
// voice reserve 6 for part 0 and 2 for parts 1..9, reverb macro 4 and chorus
// macro 2 with their bytes, the GS power-on parts (part 0 the rhythm part on
// channel 10, parts 1..15 on channels 1..9 and 11..16, all switches but
// NRPN) with neutral controller depths except BEND pitch +2 and MOD LFO1
// pitch depth 10. Part 5 is panned to 30 and part 6 starts on program 19;
// every uninterpreted byte holds its own defaults index (mod 128).
sc55::SystemDefaults system_defaults();
// Bank 0: program p plays tone p, but program 127 names none (8001h);
// bank 8: the odd programs play tones 200 + p / 2; bank 16: programs 0..9
// play the extra tones 224 + p; bank 127: tone 300 + p % 80. Every other
// entry is empty (FFFFh).
sc55::MelodicPresetTable melodic_presets();
// Program map: 0, 8, 16, 24, 25, 32, 40, 48, 56, 64, 80, 96, 112 and 127
// select drum sets 0..13 in this order, every other program none. Set s plays
// keys 27..87 with tone 100 + (k + s) % 120, level 100, play note k, pan
// 64, reverb 40, hi-hats 42/44/46 in assign group 1; every key answers note
// on and keys 71 and 72 note off too; named "DRUMSET s".
sc55::RhythmPresetTable rhythm_presets();

// Where the ROM keeps group u and sample descriptor o (256 KiB ROM offsets).
uint32_t group_offset(uint16_t u);
uint32_t sample_offset(uint16_t o);

// Everything the native sound data holds, read from a pair's bytes.
struct SoundContent {
  Bytes primary_records;
  Bytes extra_records;
  sc55::Curves velocity_curves{};
  sc55::SampleBank bank;
  sc55::OptionalTables tables;
};
SoundContent expected_content(const RomPair& pair);
// The version-15 image of that content.
Bytes expected_image(const RomPair& pair);
// That image loaded, with every optional table present.
std::unique_ptr<sc55::SoundData> sound_data(const RomPair& pair);
Bytes encode(const SoundContent& content);

// A 1 MiB wave ROM in chip order: exponent nibbles 0..10 in the first
// 32 KiB, seeded sample cells above.
Bytes chip_wave_rom(uint32_t seed);
// The dump that `sc55::rom::toChipOrder` turns into the given chip-order ROM.
Bytes to_dump_order(const Bytes& chip);

// The five dumps in slot order and the identity that recognises them and
// their imported sound data.
struct DumpSet {
  RomPair pair;
  std::array<Bytes, 3> chip_waves;
  gs55::Roms roms;
  sc55::rom::Identity identity;
};
DumpSet make_dumps(uint32_t seed);
// Dumps of `make_playable_rom_pair(seed)`.
DumpSet make_playable_dumps(uint32_t seed);
// The identity of a pair and three wave dumps.
sc55::rom::Identity identity_of(const RomPair& pair, const std::array<Bytes, 3>& wave_dumps);

// --- The tone generator over the fixture's wave ROMs -----------------------

// Three chip-order wave ROMs made from one seed (as `make_dumps` makes them).
std::array<Bytes, 3> chip_waves(uint32_t seed);
std::unique_ptr<sc55::ToneGenerator> tone_generator(const std::array<Bytes, 3>& chip_waves, uint32_t voice_limit);

// A start record in the voice code's words: which ROM bank and addresses,
// how the loop is walked, the three ramp control words, bus gains and the
// filter.
struct VoiceSetup {
  uint8_t bank = 0;
  uint32_t address = 0;
  uint32_t loop = 0;
  uint32_t end = 0;
  bool ping_pong = false;
  bool reverse = false;
  bool started = false;
  uint16_t pitch = 0x4000;
  uint16_t ramp0 = 0;
  uint16_t ramp1 = 0;
  uint16_t ramp2 = 0;
  std::array<int8_t, 4> gains{};
  uint8_t resonance = 0;
  bool report_loop = false;
  bool highpass = false;
};
sc55::VoiceRenderStart voice_start(const VoiceSetup& setup);
// Installs voice v from the record and marks it active.
void install_voice(sc55::ToneGenerator& generator, uint32_t v, const sc55::VoiceRenderStart& start);

// Effects tables with eight reverb records (taps inside the delay memory,
// moderate level words) and reverb and chorus macro records in range.
sc55::EffectsTables effects_tables(uint32_t seed);

// Effects tables shaped like a unit's own: every reverb record is a chain of
// taps rising through the delay memory below the chorus area (an input
// cascade, then two feedback loops of two allpasses each), so each loop
// passes its damping filter and the decay coefficient once and loses at
// least a quarter of its level per pass at any reverb time; types 6 and 7
// are delays whose echo taps the set-up places. Macros are in range.
// `make_playable_rom_pair` plants them where the import reads them.
sc55::EffectsTables playable_effects_tables();

}  // namespace sc55_roms
