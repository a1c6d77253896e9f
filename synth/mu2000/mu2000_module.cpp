/*
 * Implements the MU2000 as one SoundModule object: offered files are sorted into Roms, and build
 * checks them and loads them into the engine, voice ROM, panel and resampler. The flag built_ is
 * set only after every part exists and is cleared first in destroy, and every other call checks
 * plays() before touching a part. render drives the engine and the panel on the synth thread. The
 * user-interface thread asks for views through Views, and render answers by capturing one and
 * publishing it through a triple buffer.
 */
#include "synth/mu2000/mu2000_module.h"

#include <cstring>
#include <new>
#include <utility>

#include "synth/resample/resampler_44_to_48.h"
#include "platform/triple_buffer.h"
#include "synth/mu2000/engine/fx_type_menus.h"
#include "synth/mu2000/engine/native_engine.h"
#include "synth/mu2000/engine/voice_rom.h"
#include "synth/mu2000/lcd_picture.h"
#include "synth/mu2000/panel/native_panel.h"

namespace mu2000 {

namespace {

bool fail(const char*& error, const char* message) {
  error = message;
  return false;
}

}  // namespace

// The panel hand-off: the user interface asks, the synth thread publishes.
struct Module::Views {
  // Set by lcd and cleared by render when it captures.
  std::atomic<int> wanted{0};
  platform::TripleBuffer<zar2000::native_panel::view> buffer;
  // 1 from the first publish onwards; before it, lcd gives false.
  std::atomic<int> ready{0};
};

Module::Module() = default;

Module::~Module() { destroy(); }

// Goes through the front's add_rom, so the same size and name rules apply.
bool Module::offer(const char* file_name, Bytes&& bytes) { return add_rom(offered_, file_name, std::move(bytes)); }

bool Module::build(const synth::FileSource*, const char*& error) {
  // The offers are used up whether the build succeeds or not, so a failed build leaves no offered
  // files for a retry.
  Roms roms = std::move(offered_);
  offered_ = Roms{};
  return create(std::move(roms), error);
}

bool Module::create(Roms&& roms, const char*& error) {
  // Already built: returns true and leaves `roms` untouched.
  if (plays()) return true;
  if (roms.program.empty()) return fail(error, "no mu2000 program rom (mu2000_flash.bin)");
  for (const Bytes& wave : roms.waves) {
    if (wave.empty()) return fail(error, "mu2000 wave roms missing (ic49, ic50, ic53, ic54)");
  }
  if (roms.font.empty()) return fail(error, "no mu2000 lcd font rom (hd44780u_b04.bin)");
  try {
    // The menus are the process's; every program ROM is checked all the same.
    if (!xg::fx_type_rom_looks_right(roms.program) || !xg::set_fx_type_rom(roms.program)) {
      return fail(error, "mu2000 program rom not recognised");
    }
    auto built = std::make_unique<zar2000::native_engine>();
    const Bytes* waves[4] = {&roms.waves[0], &roms.waves[1], &roms.waves[2], &roms.waves[3]};
    if (!built->load(std::move(roms.program), waves)) return fail(error, "mu2000 roms do not fit");
    // Swapping with an empty vector frees the wave images' storage once the engine has loaded
    // them.
    for (Bytes& wave : roms.waves) Bytes().swap(wave);
    auto built_voices = std::make_unique<xg::voice_rom>(built->program);
    auto built_panel = std::make_unique<zar2000::native_panel>();
    auto built_seam = std::make_unique<zar2000::engine_seam>(*built, *built_voices);
    auto built_resampler = std::make_unique<audio::Resampler44to48>();
    auto built_views = std::make_unique<Views>();
    // Members change only after every allocation has succeeded, so a bad_alloc leaves the object
    // as it was.
    font_ = std::move(roms.font);
    engine_ = std::move(built);
    voices_ = std::move(built_voices);
    panel_ = std::move(built_panel);
    panel_seam_ = std::move(built_seam);
    resampler_ = std::move(built_resampler);
    views_ = std::move(built_views);
    // A fresh OutputChunks starts used up (at = 64), so the first render asks the engine for a
    // chunk.
    chunks_ = OutputChunks{};
    // Set last: plays() reading true means every member above is in place.
    built_.store(true, std::memory_order_seq_cst);
    return true;
  } catch (const std::bad_alloc&) {
    return fail(error, "not enough memory for the mu2000 engine");
  }
}

void Module::destroy() {
  // Cleared before anything is freed, so plays() is already false while the parts go.
  built_.store(false, std::memory_order_seq_cst);
  // The seam holds the engine and the voices: it goes first.
  panel_seam_.reset();
  panel_.reset();
  views_.reset();
  resampler_.reset();
  voices_.reset();
  engine_.reset();
  // Releases the font's storage, not just its contents.
  Bytes().swap(font_);
  offered_ = Roms{};
  chunks_ = OutputChunks{};
}

void Module::midi(const uint8_t* bytes, unsigned length) {
  if (!plays()) return;
  for (unsigned i = 0; i < length; ++i) engine_->midi(bytes[i], 0);
}

void Module::render(int16_t* out, int frames) {
  if (!plays()) {
    // Two int16 values per frame, left and right.
    if (out && frames > 0) std::memset(out, 0, sizeof(int16_t) * 2 * size_t(frames));
    return;
  }
  zar2000::native_engine* e = engine_.get();
  if (frames > 0) {
    chunks_.resample(
        *resampler_, [e](float* left, float* right, int count) { e->render(left, right, count, nullptr, nullptr); },
        out, frames);
  }
  // The panel advances by the engine frames rendered in this call, which is 0 when no chunk was
  // needed.
  panel_->tick(*panel_seam_, chunks_.rendered);
  chunks_.rendered = 0;
  // The exchange reads and clears the request together, so one lcd call yields at most one
  // capture.
  if (views_->wanted.exchange(0, std::memory_order_acq_rel)) {
    views_->buffer.back() = panel_->capture(*panel_seam_);
    views_->buffer.publish();
    views_->ready.store(1, std::memory_order_release);
  }
}

bool Module::lcd(Lcd& out) {
  if (!plays()) return false;
  views_->wanted.store(1, std::memory_order_release);
  if (!views_->ready.load(std::memory_order_acquire)) return false;
  views_->buffer.take();
  zar2000::native_panel::lcd_frame frame{};
  zar2000::native_panel::compose(views_->buffer.front(), *voices_, frame);
  draw_lcd(frame, font_, views_->buffer.front().setting_13, out);
  return true;
}

bool Module::panel(synth::PanelPicture& picture, unsigned long) {
  // When lcd gives false, the picture and its tag stay as they were.
  if (!lcd(picture.dots)) return false;
  picture.tag = synth::PanelPicture::Tag::kDots;
  return true;
}

// A new, unbuilt Module that is separate from default_module's object.
std::unique_ptr<synth::SoundModule> make_module() { return std::make_unique<Module>(); }

Module& default_module() {
  // A function-local static: built on the first call and destroyed at exit, when its destructor
  // calls destroy.
  static Module module;
  return module;
}

}  // namespace mu2000
