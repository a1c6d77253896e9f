// The MU2000 engine is not part of this build. The front sorts and checks
// the ROM files as the real one does, so the user still learns what is
// missing, and then refuses to create; without an engine it stays silent.
#include "synth/mu2000/mu2000.h"

#include <cstring>
#include <utility>

namespace mu2000 {

namespace {
constexpr const char* kNotAvailable = "MU2000 engine is not available in this build";

bool take_into(Bytes& slot, Bytes&& bytes) {
  if (!slot.empty()) return false;
  slot = std::move(bytes);
  return true;
}
}  // namespace

bool add_rom(Roms& roms, const char* file_name, Bytes&& bytes) {
  switch (bytes.size()) {
    case kFontRomSize:
      return take_into(roms.font, std::move(bytes));
    case kProgramRomSize:
      return take_into(roms.program, std::move(bytes));
    case kWaveRomSize:
      for (int slot = 0; slot < 4; ++slot) {
        if (file_name && std::strstr(file_name, WAVE_ROM_NAMES[slot])) {
          return take_into(roms.waves[slot], std::move(bytes));
        }
      }
      return false;
    default:
      return false;
  }
}

bool create(Roms&& roms, const char*& error) {
  if (roms.program.empty()) {
    error = "no mu2000 program rom (mu2000_flash.bin)";
    return false;
  }
  for (const Bytes& wave : roms.waves) {
    if (wave.empty()) {
      error = "mu2000 wave roms missing (ic49, ic50, ic53, ic54)";
      return false;
    }
  }
  if (roms.font.empty()) {
    error = "no mu2000 lcd font rom (hd44780u_b04.bin)";
    return false;
  }
  error = kNotAvailable;
  return false;
}

void midi(const uint8_t*, unsigned) {}

void render(int16_t* out, int frames) {
  if (out && frames > 0) std::memset(out, 0, sizeof(int16_t) * 2 * size_t(frames));
}

bool lcd(Lcd&) { return false; }

}  // namespace mu2000
