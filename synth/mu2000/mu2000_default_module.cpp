// The front functions over the default module (mu2000_module.h).
#include "synth/mu2000/mu2000_module.h"
#include "synth/mu2000/mu2000.h"

#include <cstring>
#include <utility>

namespace mu2000 {

namespace {

// A filled slot refuses a second image, and the bytes then stay with the caller.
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
      // A name may carry several tags: the first tag whose slot is free wins.
      for (int slot = 0; slot < 4; ++slot) {
        // A null name matches no tag, so no wave ROM is accepted without a name.
        if (file_name && std::strstr(file_name, WAVE_ROM_NAMES[slot]) && roms.waves[slot].empty()) {
          return take_into(roms.waves[slot], std::move(bytes));
        }
      }
      // No tag in the name had a free slot, so the caller keeps the image.
      return false;
    default:
      return false;
  }
}

// Each front function forwards to the object that default_module returns, which is built on its
// first use.
bool create(Roms&& roms, const char*& error) { return default_module().create(std::move(roms), error); }
// True from a successful create until that object's destroy.
bool ready() { return default_module().plays(); }
int voices_in_use() { return default_module().voices_in_use(); }
void midi(const uint8_t* bytes, unsigned length) { default_module().midi(bytes, length); }
void render(int16_t* out, int frames) { default_module().render(out, frames); }
bool lcd(Lcd& lcd) { return default_module().lcd(lcd); }

}  // namespace mu2000
