// The MU2000 module front: the Yamaha MU2000 as the synth host drives it,
// over one default module (mu2000_module.h).
// Everything is called on the synth thread, except `lcd`, which the
// user-interface thread calls while the synth host holds its engine lock.
#pragma once

#include <cstdint>
#include <vector>

#include "synth/mu2000/front_lcd.h"

namespace mu2000 {

using Bytes = std::vector<uint8_t>;

// Program ROM (4 MiB), LCD font ROM (4096 bytes) and the wave ROMs ic49,
// ic50, ic53 and ic54 (8 MiB each).
struct Roms {
  Bytes program;
  Bytes font;
  Bytes waves[4];
};

inline constexpr uint32_t kProgramRomSize = 4194304;
inline constexpr uint32_t kFontRomSize = 4096;
inline constexpr uint32_t kWaveRomSize = 8388608;
// The names that sort a wave ROM into its slot.
inline constexpr const char* WAVE_ROM_NAMES[4] = {"ic49", "ic50", "ic53", "ic54"};

// Sorts a file into its slot by size, a wave ROM into the first slot whose
// tag its name holds and which is still empty; the file is moved in and true
// returned. Anything else stays with the caller.
bool add_rom(Roms& roms, const char* file_name, Bytes&& bytes);

// Builds the engine and its panel (true at once when built);
// false with a message in `error` naming the first thing missing or wrong,
// and then nothing is built.
bool create(Roms&& roms, const char*& error);

// True once `create` has built the module.
bool ready();
// Voices sounding; the MU2000 reports none.
int voices_in_use();

// Feeds the bytes of one complete message to the engine.
void midi(const uint8_t* bytes, unsigned length);
// Interleaved 16-bit stereo frames at 48 kHz; silence without an engine.
void render(int16_t* out, int frames);

// Fills the front-panel picture (front_lcd.h) from the newest panel view;
// false, with the record unchanged, while there is no engine or no view yet.
bool lcd(Lcd& lcd);

}  // namespace mu2000
