// The front checks the four ROM images, builds the ROM image and reads the
// sound data exactly as the engine's construction will; the engine itself
// (the synth with its voices and effects) is not part of this build yet, so
// creation then stops with a message saying so, and the front stays silent.
#include "synth/sc88pro/sc88.h"

#include <atomic>
#include <cstring>
#include <new>

#include "synth/sc88pro/fail.h"
#include "synth/sc88pro/rom_image.h"
#include "synth/sc88pro/sound_data.h"

namespace gs88 {
class Synth;
}

namespace sc88 {

namespace {

constexpr const char* kNotAvailable = "SC-88Pro engine is not available in this build";

// Written once by a successful creation, before the host marks the module
// ready; never destroyed.
gs88::Synth* synth = nullptr;
// Set when bad ROM data turns up after creation (on the synth thread, or on
// the UI thread inside `lcd`): the engine then stays silent.
std::atomic<bool> engine_fault{false};
// The last creation failure; `create` hands out a pointer into it.
char fail_message[gs88::EngineFailure::kMessageCapacity];

const char* failed(const char* message) {
  std::strncpy(fail_message, message, sizeof fail_message - 1);
  fail_message[sizeof fail_message - 1] = '\0';
  return fail_message;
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
      // Both marks name the slot; the buffer outlives the call.
      static char text[] = "wave ROM ? (Sample_ROM_?) is missing or has the wrong size";
      text[9] = text[23] = char('A' + slot);
      error = text;
      return false;
    }
  }
  try {
    // Whatever is built here is released on the way out of a failure.
    gs88::RomImage image(std::move(roms.control), roms.waves[0], roms.waves[1], roms.waves[2]);
    gs88::SoundData sound(image);
    error = kNotAvailable;
    return false;
  } catch (const gs88::EngineFailure& failure) {
    error = failed(failure.message());
    return false;
  } catch (const std::bad_alloc&) {
    error = "not enough memory for the SC-88Pro engine";
    return false;
  }
}

void midi(const uint8_t*, unsigned) {}

void render(int16_t* out, int frames) {
  if (out && frames > 0) std::memset(out, 0, sizeof(int16_t) * 2 * size_t(frames));
}

bool lcd(synth_lcd::Frame&) { return false; }

bool ready() { return synth != nullptr && !engine_fault.load(std::memory_order_acquire); }

int voice_count() { return 0; }

int voices_in_use() { return 0; }

}  // namespace sc88
