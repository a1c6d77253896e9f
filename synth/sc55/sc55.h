// The SC-55 module front: the Roland SC-55 (v1.21) as the synth host drives
// it. Everything is called on the synth thread, except `lcd`, which the
// user-interface thread calls while the synth host holds its engine lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/synth_lcd_frame.h"

namespace gs55 {

using Bytes = std::vector<uint8_t>;

// The five v1.21 dumps: the 32 KiB ROM, the 256 KiB ROM and three 1 MiB wave
// ROMs. The synth host owns a collection for the length of one load.
struct Roms {
  static constexpr int kSlots = 5;
  Bytes slots[kSlots];
};

// A SoundFont 2 file to take the waves from. `read` fills `destination` with
// `length` bytes from byte `offset` of the file and returns true only when
// exactly that many were read.
struct WaveSource {
  void* user;
  bool (*read)(void* user, uint64_t offset, void* destination, size_t length);
};

// Which waves the engine plays, and how the SoundFont's tones were placed.
struct WaveInfo {
  uint8_t soundfont_waves = 0;  // 1 with SoundFont waves
  uint16_t unused16 = 0;
  uint8_t unused8 = 0;
  // Tones given SoundFont samples, tones left on ROM samples for want of a
  // preset or zone, tones left on ROM samples for want of room, SoundFont
  // regions placed; zero with ROM waves.
  uint32_t counts[4] = {0, 0, 0, 0};
};

// Offers one file. A known dump is moved into its slot (replacing an earlier
// one) and true returned; anything else, and anything empty or over 1 MiB,
// stays with the caller.
bool add_rom(Roms& roms, Bytes&& bytes);

// Builds the engine from the ROMs, with the SoundFont's waves or, for a null
// source, the ROM's own. True at once when an engine exists; false with a
// message in `error` when it cannot be built.
bool create(Roms&& roms, const char*& error, const WaveSource* waves);

// Rebuilds the engine with other waves. An unusable SoundFont falls back to
// the ROM's waves and still succeeds; false only when no engine exists
// afterwards or no sound data was ever imported.
bool set_waves(const WaveSource* waves, const char*& error);

// True once `create` has imported the sound data.
bool has_roms();

// One complete MIDI message; it acts at the start of the next `render`.
void midi(const uint8_t* bytes, unsigned length);

// Interleaved 16-bit stereo frames at 48 kHz; silence without an engine.
void render(int16_t* out, int frames);

// Fills the frame from the newest display of the engine (the level meters
// decay by `milliseconds` of the monotonic clock); false without an engine.
bool lcd(synth_lcd::Frame& frame, unsigned long milliseconds);

// True while an engine exists and plays (a fault while playing silences it
// until it is rebuilt).
bool ready();
// Voices the tone generator is playing; 0 without an engine.
int voices_in_use();
// Why the last SoundFont was given up for the ROM's waves, or null.
const char* wave_error();
WaveInfo wave_info();

}  // namespace gs55
