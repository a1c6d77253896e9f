// The MU2000 module front: files the ROM images, builds the engine, its
// panel and the 48 kHz resampler once per process, and hands panel
// snapshots to the user-interface thread without locking.
#include "synth/mu2000/mu2000.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "machine/resample/resampler_44_to_48.h"
#include "platform/triple_buffer.h"
#include "synth/mu2000/engine/fx_type_menus.h"
#include "synth/mu2000/engine/native_engine.h"
#include "synth/mu2000/engine/voice_rom.h"
#include "synth/mu2000/lcd_picture.h"
#include "synth/mu2000/output_chunks.h"
#include "synth/mu2000/panel/native_panel.h"

namespace mu2000 {

namespace {

// One module per process. Everything but `engine` is built before the
// engine pointer is published and never changes afterwards.
std::atomic<zar2000::native_engine*> engine{nullptr};
// These are released from their unique_ptrs in create and stay for the rest of the process.
xg::voice_rom* voices = nullptr;
zar2000::native_panel* panel = nullptr;
zar2000::engine_seam* panel_seam = nullptr;
audio::Resampler44to48* resampler = nullptr;
Bytes font;
OutputChunks chunks;
// Set by lcd to ask for a snapshot; render reads and clears it in one exchange and captures a view
// only when it was set.
std::atomic<int> view_wanted{0};
platform::TripleBuffer<zar2000::native_panel::view> views;
// Stays 1 after the first publish, so lcd gives false only before the synth thread's first
// capture.
std::atomic<int> view_ready{0};

// A filled slot refuses a second image, and the bytes then stay with the caller.
bool take_into(Bytes& slot, Bytes&& bytes) {
  if (!slot.empty()) return false;
  slot = std::move(bytes);
  return true;
}

// Returns false so that each check can set the message and leave in one statement.
bool fail(const char*& error, const char* message) {
  error = message;
  return false;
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
        // With the name "ic50_ic49.bin", slot 0 (ic49) is tried first; only when that slot is
        // already filled does slot 1 (ic50) take the image. A null name accepts no wave ROM.
        if (file_name && std::strstr(file_name, WAVE_ROM_NAMES[slot]) && roms.waves[slot].empty()) {
          return take_into(roms.waves[slot], std::move(bytes));
        }
      }
      return false;
    default:
      return false;
  }
}

bool create(Roms&& roms, const char*& error) {
  // Once the engine is published, a later call succeeds without touching `roms`.
  if (engine.load()) return true;
  if (roms.program.empty()) return fail(error, "no mu2000 program rom (mu2000_flash.bin)");
  for (const Bytes& wave : roms.waves) {
    if (wave.empty()) return fail(error, "mu2000 wave roms missing (ic49, ic50, ic53, ic54)");
  }
  if (roms.font.empty()) return fail(error, "no mu2000 lcd font rom (hd44780u_b04.bin)");
  // The globals are assigned only after every allocation and check below has passed, so a throw or
  // a failed check publishes nothing.
  try {
    if (!xg::set_fx_type_rom(roms.program)) return fail(error, "mu2000 program rom not recognised");
    auto built = std::make_unique<zar2000::native_engine>();
    const Bytes* waves[4] = {&roms.waves[0], &roms.waves[1], &roms.waves[2], &roms.waves[3]};
    // The program image moves into the engine; the voice ROM below is built over the engine's
    // `program`.
    if (!built->load(std::move(roms.program), waves)) return fail(error, "mu2000 roms do not fit");
    // Swapping with an empty vector frees the wave images' storage as well as emptying them.
    for (Bytes& wave : roms.waves) Bytes().swap(wave);
    auto built_voices = std::make_unique<xg::voice_rom>(built->program);
    auto built_panel = std::make_unique<zar2000::native_panel>();
    auto built_seam = std::make_unique<zar2000::engine_seam>(*built, *built_voices);
    auto built_resampler = std::make_unique<audio::Resampler44to48>();
    font = std::move(roms.font);
    voices = built_voices.release();
    panel = built_panel.release();
    panel_seam = built_seam.release();
    resampler = built_resampler.release();
    // Published last: a thread that loads a non-null engine sees every global above already set.
    engine.store(built.release(), std::memory_order_seq_cst);
    return true;
  } catch (const std::bad_alloc&) {
    return fail(error, "not enough memory for the mu2000 engine");
  }
}

bool ready() { return engine.load() != nullptr; }

int voices_in_use() { return 0; }

void midi(const uint8_t* bytes, unsigned length) {
  zar2000::native_engine* e = engine.load();
  if (!e) return;
  for (unsigned i = 0; i < length; ++i) e->midi(bytes[i], 0);
}

void render(int16_t* out, int frames) {
  zar2000::native_engine* e = engine.load();
  if (!e) {
    // Two int16 values per frame, left and right.
    if (out && frames > 0) std::memset(out, 0, sizeof(int16_t) * 2 * size_t(frames));
    return;
  }
  if (frames > 0) {
    // Pulls 64-frame engine chunks only as the resampler runs out of input, counting them in
    // `chunks.rendered`.
    chunks.resample(
        *resampler, [e](float* left, float* right, int count) { e->render(left, right, count, nullptr, nullptr); }, out,
        frames);
  }
  // The panel advances by exactly the engine frames rendered in this call, which is 0 when the
  // resampler needed no new chunk.
  panel->tick(*panel_seam, chunks.rendered);
  chunks.rendered = 0;
  if (view_wanted.exchange(0, std::memory_order_acq_rel)) {
    // The capture runs on the synth thread between engine renders and is handed over through the
    // triple buffer.
    views.back() = panel->capture(*panel_seam);
    views.publish();
    view_ready.store(1, std::memory_order_release);
  }
}

bool lcd(Lcd& out) {
  if (!engine.load()) return false;
  // Asks the next render for a capture; this call shows a view that is already published, so the
  // picture trails the request by one render.
  view_wanted.store(1, std::memory_order_release);
  if (!view_ready.load(std::memory_order_acquire)) return false;
  views.take();
  zar2000::native_panel::lcd_frame frame{};
  zar2000::native_panel::compose(views.front(), *voices, frame);
  // setting_13 is passed on as the contrast setting, which draw_lcd stores plus one.
  draw_lcd(frame, font, views.front().setting_13, out);
  return true;
}

}  // namespace mu2000
