// The front functions over the default module (sc88_module.h).
#include "synth/sc88pro/sc88_module.h"
#include "synth/sc88pro/sc88.h"

#include <cstring>

#include "synth/sc88pro/synth.h"

namespace sc88 {

// Every occurrence of the mark is checked, not only the first, so "x_Sample_ROM_Z_Sample_ROM_B"
// still gives 1. A mark followed by any other letter, or by the string's end, is passed over and
// the search resumes one character later.
int wave_rom_index(const char* name) {
  if (!name) return -1;
  static constexpr char kMark[] = "Sample_ROM_";
  for (const char* at = std::strstr(name, kMark); at; at = std::strstr(at + 1, kMark)) {
    char letter = at[sizeof kMark - 1];
    if (letter >= 'A' && letter <= 'C') return letter - 'A';
  }
  return -1;
}

// Each front function forwards to the one static default module; `ready` maps to `plays`, so it is
// false after a fault as well as without an engine.
bool create(Roms&& roms, const char*& error) { return default_module().create(std::move(roms), error); }
void midi(const uint8_t* bytes, unsigned length) { default_module().midi(bytes, length); }
void render(int16_t* out, int frames) { default_module().render(out, frames); }
bool lcd(synth_lcd::Frame& frame) { return default_module().lcd(frame); }
bool ready() { return default_module().plays(); }
int voice_count() { return default_module().voice_count(); }
int voices_in_use() { return default_module().voices_in_use(); }

void fillFrame(const gs88::LcdState& state, synth_lcd::Frame& frame) {
  // The assert makes the whole-array copies below exact; a size change in either struct stops the
  // build instead of truncating or overrunning.
  static_assert(sizeof state.text == sizeof frame.text && sizeof state.userChars == sizeof frame.user_chars);
  frame.lit = state.lit;
  std::memcpy(frame.text, state.text, sizeof frame.text);
  // The panel's fields run CHORUS, REVERB; the host's REVERB, CHORUS.
  std::memcpy(frame.text + gs88::kChorusField, state.text + gs88::kReverbField, 3);
  std::memcpy(frame.text + gs88::kReverbField, state.text + gs88::kChorusField, 3);
  std::memcpy(frame.user_chars, state.userChars, sizeof frame.user_chars);
  frame.meter_bitmap = 1;
}

}  // namespace sc88
