// The CM-64 engine is not part of this build: the front recognises no ROM
// and no card, calls for the CM-64 by default, refuses to create and stays
// silent. It keeps no state that another thread could see change.
#include "synth/cm64/cm64.h"

#include <cstring>

namespace cm64 {

struct Roms {
  std::vector<Bytes> kept;
};

namespace {
constexpr const char* kNotAvailable = "CM-64 engine is not available in this build";
}  // namespace

Roms* new_roms() { return new Roms; }

void delete_roms(Roms* roms) { delete roms; }

bool add_rom(Roms*, Bytes&&) { return false; }

bool create(Roms* roms, const Bytes&, const char*& error) {
  delete_roms(roms);
  error = kNotAvailable;
  return false;
}

bool note_rom(const Bytes&) { return false; }
void forget_roms() {}
bool is_card(const Bytes&) { return false; }
bool stale() { return false; }

void destroy() {}
bool set_card(const Bytes&) { return false; }

const char* model_name() { return "CM-64"; }
bool has_card_slot() { return true; }

void midi(const uint8_t*, unsigned) {}

void render(int16_t* out, int frames) {
  if (out && frames > 0) std::memset(out, 0, sizeof(int16_t) * 2 * size_t(frames));
}

bool lcd(synth_lcd::Frame&, unsigned long) { return false; }

}  // namespace cm64
