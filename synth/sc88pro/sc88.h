// The SC-88Pro module front: the Roland SC-88Pro as the synth host drives
// it, over one default module (sc88_module.h). Everything is called on the synth thread, except `lcd`, which the
// user-interface thread calls while the synth host holds its engine lock.
#pragma once

#include <cstdint>
#include <vector>

#include "synth/synth_lcd_frame.h"

namespace gs88 {
struct LcdState;
}

namespace sc88 {

using Bytes = std::vector<uint8_t>;

// The control ROM ("sc88pro_valid.bin") and wave ROMs A, B and C; the synth
// host fills them itself.
struct Roms {
  Bytes control;
  Bytes waves[3];
};

inline constexpr uint32_t kControlRomSize = 1048576;
// Bytes of wave ROMs A, B and C.
inline constexpr uint32_t WAVE_ROM_SIZES[3] = {8388608, 8388608, 4194304};

// 0, 1 or 2 when the name holds "Sample_ROM_" followed by "A", "B" or "C";
// -1 otherwise.
int wave_rom_index(const char* name);

// Builds the engine afresh from the four images, freeing any engine there
// was (one silenced by a fault too); false with a message in `error` when
// one is missing or of the wrong size (the engine there was stays), or the
// build fails.
bool create(Roms&& roms, const char*& error);

// Decodes one complete MIDI message into the engine at once.
void midi(const uint8_t* bytes, unsigned length);

// Interleaved 16-bit stereo frames at 48 kHz; silence without an engine.
void render(int16_t* out, int frames);

// Brings the front panel up to the engine's time and copies its newest
// picture into the frame (the dot area as the meter bitmap; levels and
// colours untouched); false, with the frame untouched, without an engine.
bool lcd(synth_lcd::Frame& frame);
// The copy `lcd` makes, for a picture taken from a panel directly.
void fillFrame(const gs88::LcdState& state, synth_lcd::Frame& frame);

// An engine exists and has met no bad ROM data since it was built.
bool ready();
// The engine's configured voice count; 0 without an engine.
int voice_count();
// Voice slots sounding now; 0 without an engine.
int voices_in_use();

}  // namespace sc88
