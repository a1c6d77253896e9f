// The front functions over the default module (cm64_module.h).
#include "synth/cm64/cm64_module.h"
#include "synth/cm64/cm64.h"

#include "synth/cm64/front_roms.h"
#include "synth/cm64/pcm/cm32p_rom.h"

namespace cm64 {

// The front's ROM collection calls need no module state, so they stay here rather than in Module.
Roms* new_roms() { return new Roms; }

void delete_roms(Roms* roms) { delete roms; }

bool add_rom(Roms* roms, Bytes&& bytes) {
  // The same checks as Module::offer, against the same 1 MiB limit.
  if (!roms || bytes.empty() || bytes.size() > Module::kFileLimit) return false;
  return roms->add(std::move(bytes)) != 0;
}

// Module::is_option() calls this same function.
bool is_card(const Bytes& bytes) {
  cm64sim::RomMatch matches[2];
  if (cm64sim::identifyRom(bytes, matches) != 0) return false;
  return cm64sim::pcm::isKnownCard(bytes);
}

// The remaining calls forward to the default module; note_rom maps to notice and forget_roms to
// forget.
bool create(Roms* roms, const Bytes& card, const char*& error) { return default_module().create(roms, card, error); }
bool note_rom(const Bytes& bytes) { return default_module().notice(bytes); }
void forget_roms() { default_module().forget(); }
bool stale() { return default_module().stale(); }
void destroy() { default_module().destroy(); }
bool set_card(const Bytes& card) { return default_module().set_card(card); }
const char* model_name() { return default_module().name(); }
// has_card_slot maps to takes_option and, below, ready maps to plays.
bool has_card_slot() { return default_module().takes_option(); }
void midi(const uint8_t* bytes, unsigned length) { default_module().midi(bytes, length); }
void render(int16_t* out, int frames) { default_module().render(out, frames); }
bool lcd(synth_lcd::Frame& frame, unsigned long milliseconds) { return default_module().lcd(frame, milliseconds); }
bool ready() { return default_module().plays(); }
int voices_in_use() { return default_module().voices_in_use(); }

}  // namespace cm64
