#include "synth/mu2000/panel/native_panel.h"

#include <algorithm>

#include "synth/mu2000/engine/native_engine.h"

namespace zar2000 {

namespace {

// Master tune, device number, performance channel, ..., contrast (slot 13),
// ..., bank-map select (slot 17).
constexpr int16_t DEFAULT_SETTINGS[native_panel::kSettings] = {0, 16, 0, 0, 60, 38, 100, 0, 0, 0,
                                                               1, 1,  1, 1, 2,  0,  0,   1, 0, 0};

}  // namespace

native_panel::native_panel() { std::copy(std::begin(DEFAULT_SETTINGS), std::end(DEFAULT_SETTINGS), settings); }

void native_panel::tick(native_engine& engine, int) {
  // The panel is the ring's only reader; nothing here acts on a notice yet.
  engine.notice_read = engine.notice_write;
}

void native_panel::apply_settings(native_engine&) {}

native_panel::view native_panel::capture(const native_engine&) const {
  return view{uint8_t(settings[kContrastSetting])};
}

void native_panel::compose(const view&, const ::xg::voice_rom&, lcd_frame&) {}

}  // namespace zar2000
