// The SC-88Pro engine is not part of this build. The front checks the ROM
// images as the real one does, so the user still learns which file is
// missing, and then refuses to create; without an engine it stays silent.
#include "synth/sc88pro/sc88.h"

#include <cstring>

namespace sc88 {

namespace {

constexpr const char* kNotAvailable = "SC-88Pro engine is not available in this build";

// The message names the first bad slot by its letter.
const char* wave_rom_error(int slot) {
  static const char* const kMessages[3] = {
      "wave ROM A (Sample_ROM_A) is missing or has the wrong size",
      "wave ROM B (Sample_ROM_B) is missing or has the wrong size",
      "wave ROM C (Sample_ROM_C) is missing or has the wrong size",
  };
  return kMessages[slot];
}

}  // namespace

int wave_rom_index(const char* name) {
  if (!name) return -1;
  static constexpr char kMark[] = "Sample_ROM_";
  for (const char* at = std::strstr(name, kMark); at; at = std::strstr(at + 1, kMark)) {
    char letter = at[sizeof kMark - 1];
    if (letter >= 'A' && letter <= 'C') return letter - 'A';
  }
  return -1;
}

bool create(Roms&& roms, const char*& error) {
  if (roms.control.size() != kControlRomSize) {
    error = "sc88pro_valid.bin is missing or has the wrong size";
    return false;
  }
  for (int slot = 0; slot < 3; ++slot) {
    if (roms.waves[slot].size() != WAVE_ROM_SIZES[slot]) {
      error = wave_rom_error(slot);
      return false;
    }
  }
  error = kNotAvailable;
  return false;
}

void midi(const uint8_t*, unsigned) {}

void render(int16_t* out, int frames) {
  if (out && frames > 0) std::memset(out, 0, sizeof(int16_t) * 2 * size_t(frames));
}

bool lcd(synth_lcd::Frame&) { return false; }

}  // namespace sc88
