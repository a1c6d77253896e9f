// The front functions over the default module (sc55_module.h).
#include "synth/sc55/sc55_module.h"
#include "synth/sc55/sc55.h"

#include "synth/sc55/front_detail.h"

namespace gs55 {

namespace detail {

// Sorts a dump into the slot that `recognise` gives it under this identity. A negative slot means
// the dump is not known, and the caller's bytes are then left untouched. After the move, `clear`
// leaves the caller's vector empty whatever the move left in it.
bool add_rom(Roms& roms, Bytes&& bytes, const sc55::rom::Identity& identity) {
  const int slot = sc55::rom::recognise(bytes, identity);
  if (slot < 0) return false;
  roms.slots[slot] = std::move(bytes);
  bytes.clear();
  return true;
}

// The identity is passed through so that tests can build the default module from dumps of their
// own.
bool create(Roms&& roms, const char*& error, const WaveSource* waves, const sc55::rom::Identity& identity) {
  return default_module().create(std::move(roms), error, waves, identity);
}

// Null until `create` or `set_waves` has built an engine, and null again after
// `forget_everything`.
sc55::NativeSynth* engine() { return default_module().engine(); }

// `destroy` drops the engine, the kept ROMs and the imported sound data, so the next `create`
// imports everything afresh.
void forget_everything() { default_module().destroy(); }

}  // namespace detail

// The public front always recognises and imports dumps under the v1.21 identity.
bool add_rom(Roms& roms, Bytes&& bytes) { return detail::add_rom(roms, std::move(bytes), sc55::rom::v121); }

bool create(Roms&& roms, const char*& error, const WaveSource* waves) {
  return default_module().create(std::move(roms), error, waves, sc55::rom::v121);
}

bool set_waves(const WaveSource* waves, const char*& error) { return default_module().set_waves(waves, error); }
bool has_roms() { return default_module().has_roms(); }
void midi(const uint8_t* bytes, unsigned length) { default_module().midi(bytes, length); }
void render(int16_t* out, int frames) { default_module().render(out, frames); }
bool lcd(synth_lcd::Frame& frame, unsigned long milliseconds) { return default_module().lcd(frame, milliseconds); }
// A halted engine still exists, but `plays` reports false for it, so `ready` is false too.
bool ready() { return default_module().plays(); }
int voices_in_use() { return default_module().voices_in_use(); }
const char* wave_error() { return default_module().wave_error(); }
WaveInfo wave_info() { return default_module().wave_info(); }

}  // namespace gs55
