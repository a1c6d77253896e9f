// The module checks the four ROM images, builds the engine and then hands it
// MIDI and pulls 48 kHz audio through the 3:2 resampler. Bad ROM data met
// after creation (a record read past the image while the engine plays)
// silences the engine for good: it is never run again from a half-done call.
#include "synth/sc88pro/sc88_module.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "synth/resample/render_3to2.h"
#include "synth/resample/resampler_3to2.h"
#include "synth/sc88pro/midi_decode.h"
#include "synth/sc88pro/rom_image.h"
#include "synth/sc88pro/synth.h"

namespace sc88 {

Module::Module() = default;
Module::~Module() = default;

bool Module::offer(const char* file_name, Bytes&& bytes) {
  if (!file_name) return false;
  if (strcasecmp(file_name, "sc88pro_valid.bin") == 0) {
    if (bytes.empty() || bytes.size() > kControlRomSize) return false;
    offered_.control = std::move(bytes);
    return true;
  }
  const int slot = wave_rom_index(file_name);
  // The first file in the folder's order wins a slot.
  if (slot < 0 || !offered_.waves[slot].empty()) return false;
  if (bytes.empty() || bytes.size() > WAVE_ROM_SIZES[slot]) return false;
  offered_.waves[slot] = std::move(bytes);
  return true;
}

bool Module::build(const synth::FileSource*, const char*& error) {
  Roms roms = std::move(offered_);
  offered_ = Roms{};
  return create(std::move(roms), error);
}

bool Module::create(Roms&& roms, const char*& error) {
  if (roms.control.size() != kControlRomSize) {
    error = "sc88pro_valid.bin is missing or has the wrong size";
    return false;
  }
  for (int slot = 0; slot < 3; ++slot) {
    if (roms.waves[slot].size() != WAVE_ROM_SIZES[slot]) {
      std::snprintf(missing_wave_, sizeof missing_wave_,
                    "wave ROM %c (Sample_ROM_%c) is missing or has the wrong size", 'A' + slot, 'A' + slot);
      error = missing_wave_;
      return false;
    }
  }
  // An engine silenced by a fault is freed before its successor is built:
  // the two never need memory at once.
  destroy();
  try {
    // Whatever is built here is released on the way out of a failure.
    auto engine = std::make_unique<gs88::Synth>(
        gs88::RomImage(std::move(roms.control), roms.waves[0], roms.waves[1], roms.waves[2]), 64);
    auto converter = std::make_unique<audio::Resampler3to2>();
    for (Bytes* bytes : {&roms.control, &roms.waves[0], &roms.waves[1], &roms.waves[2]}) {
      bytes->clear();
      bytes->shrink_to_fit();
    }
    resampler_ = std::move(converter);
    synth_ = std::move(engine);
    engine_fault_.store(false, std::memory_order_release);
    return true;
  } catch (const gs88::EngineFailure& failure) {
    std::strncpy(fail_message_, failure.message(), sizeof fail_message_ - 1);
    fail_message_[sizeof fail_message_ - 1] = '\0';
    error = fail_message_;
    return false;
  } catch (const std::bad_alloc&) {
    error = "not enough memory for the SC-88Pro engine";
    return false;
  }
}

void Module::destroy() {
  synth_.reset();
  resampler_.reset();
  offered_ = Roms{};
  engine_fault_.store(false, std::memory_order_release);
}

bool Module::plays() const { return synth_ != nullptr && !engine_fault_.load(std::memory_order_acquire); }

void Module::midi(const uint8_t* bytes, unsigned length) {
  if (!plays()) return;
  try {
    gs88::decodeMidiMessage(*synth_, bytes, length);
  } catch (const gs88::EngineFailure&) {
    engine_fault_.store(true, std::memory_order_release);
  }
}

void Module::render(int16_t* out, int frames) {
  if (!out || frames <= 0) return;
  if (plays()) {
    try {
      audio::render3to2(*synth_, *resampler_, out, frames);
      return;
    } catch (const gs88::EngineFailure&) {
      engine_fault_.store(true, std::memory_order_release);
    }
  }
  std::memset(out, 0, sizeof(int16_t) * 2 * size_t(frames));
}

// Runs on the user-interface thread, possibly while `render` runs: the
// panel meets the engine only through its rings and triple buffers.
bool Module::lcd(synth_lcd::Frame& frame) {
  if (!synth_) return false;
  gs88::FrontPanel& front = synth_->panel();
  try {
    front.service();
  } catch (const gs88::EngineFailure&) {
    // A key action that resolved a tone from bad ROM data.
    engine_fault_.store(true, std::memory_order_release);
  }
  fillFrame(front.lcdState(), frame);
  return true;
}

bool Module::panel(synth::PanelPicture& picture, unsigned long) {
  if (!lcd(picture.text)) return false;
  picture.tag = synth::PanelPicture::Tag::kText;
  return true;
}

int Module::voice_count() const { return synth_ ? synth_->voiceCount() : 0; }

int Module::voices_in_use() const { return synth_ ? synth_->voicesInUse() : 0; }

std::unique_ptr<synth::SoundModule> make_module() { return std::make_unique<Module>(); }

Module& default_module() {
  static Module module;
  return module;
}

}  // namespace sc88
