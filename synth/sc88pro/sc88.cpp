// The front checks the four ROM images, builds the engine and then hands it
// MIDI and pulls 48 kHz audio through the 3:2 resampler. Bad ROM data met
// after creation (a record read past the image while the engine plays)
// silences the engine for good: it is never run again from a half-done call.
#include "synth/sc88pro/sc88.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "machine/resample/render_3to2.h"
#include "machine/resample/resampler_3to2.h"
#include "synth/sc88pro/fail.h"
#include "synth/sc88pro/midi_decode.h"
#include "synth/sc88pro/rom_image.h"
#include "synth/sc88pro/synth.h"

namespace sc88 {

namespace {

// Written once by a successful creation, before the host marks the module
// ready; never destroyed.
gs88::Synth* synth = nullptr;
audio::Resampler3to2* resampler = nullptr;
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
    auto engine = std::make_unique<gs88::Synth>(
        gs88::RomImage(std::move(roms.control), roms.waves[0], roms.waves[1], roms.waves[2]), 64);
    auto converter = std::make_unique<audio::Resampler3to2>();
    for (sc88::Bytes* bytes : {&roms.control, &roms.waves[0], &roms.waves[1], &roms.waves[2]}) {
      bytes->clear();
      bytes->shrink_to_fit();
    }
    resampler = converter.release();
    synth = engine.release();
    engine_fault.store(false, std::memory_order_release);
    return true;
  } catch (const gs88::EngineFailure& failure) {
    error = failed(failure.message());
    return false;
  } catch (const std::bad_alloc&) {
    error = "not enough memory for the SC-88Pro engine";
    return false;
  }
}

bool running() { return synth != nullptr && !engine_fault.load(std::memory_order_acquire); }

void midi(const uint8_t* bytes, unsigned length) {
  if (!running()) return;
  try {
    gs88::decodeMidiMessage(*synth, bytes, length);
  } catch (const gs88::EngineFailure&) {
    engine_fault.store(true, std::memory_order_release);
  }
}

void render(int16_t* out, int frames) {
  if (!out || frames <= 0) return;
  if (running()) {
    try {
      audio::render3to2(*synth, *resampler, out, frames);
      return;
    } catch (const gs88::EngineFailure&) {
      engine_fault.store(true, std::memory_order_release);
    }
  }
  std::memset(out, 0, sizeof(int16_t) * 2 * size_t(frames));
}

// Runs on the user-interface thread, possibly while `render` runs: the
// panel meets the engine only through its rings and triple buffers.
bool lcd(synth_lcd::Frame& frame) {
  if (!synth) return false;
  gs88::FrontPanel& panel = synth->panel();
  try {
    panel.service();
  } catch (const gs88::EngineFailure&) {
    // A key action that resolved a tone from bad ROM data.
    engine_fault.store(true, std::memory_order_release);
  }
  fillFrame(panel.lcdState(), frame);
  return true;
}

void fillFrame(const gs88::LcdState& state, synth_lcd::Frame& frame) {
  static_assert(sizeof state.text == sizeof frame.text && sizeof state.userChars == sizeof frame.user_chars);
  frame.lit = state.lit;
  std::memcpy(frame.text, state.text, sizeof frame.text);
  // The panel's fields run CHORUS, REVERB; the host's REVERB, CHORUS.
  std::memcpy(frame.text + gs88::kChorusField, state.text + gs88::kReverbField, 3);
  std::memcpy(frame.text + gs88::kReverbField, state.text + gs88::kChorusField, 3);
  std::memcpy(frame.user_chars, state.userChars, sizeof frame.user_chars);
  frame.meter_bitmap = 1;
}

bool ready() { return running(); }

int voice_count() { return synth ? synth->voiceCount() : 0; }

int voices_in_use() { return synth ? synth->voicesInUse() : 0; }

}  // namespace sc88
