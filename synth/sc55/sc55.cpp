// The SC-55 engine is not part of this build: the front recognises no dump,
// fails to create and stays silent, so the synth host, its loading path and
// its error reporting work end to end without it.
#include "synth/sc55/sc55.h"

#include <cstring>

namespace gs55 {

namespace {
constexpr const char* kNotAvailable = "SC-55 engine is not available in this build";
}  // namespace

bool add_rom(Roms&, Bytes&&) { return false; }

bool create(Roms&&, const char*& error, const WaveSource*) {
  error = kNotAvailable;
  return false;
}

bool set_waves(const WaveSource*, const char*& error) {
  error = kNotAvailable;
  return false;
}

bool has_roms() { return false; }

void midi(const uint8_t*, unsigned) {}

void render(int16_t* out, int frames) {
  if (out && frames > 0) std::memset(out, 0, sizeof(int16_t) * 2 * size_t(frames));
}

bool lcd(synth_lcd::Frame&, unsigned long) { return false; }

}  // namespace gs55
